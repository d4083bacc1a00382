#include "postprocessing/CleanupStages.h"

#include "postprocessing/RegexPatterns.h"
#include "postprocessing/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillmere {

namespace {

// A hesitation sound standing as a word of its own. Part of a hyphenated or
// apostrophe form ("Uh-huh", "UH-60") it is a word, and written in capitals
// ("ER", "UMM") an abbreviation; both stay.
const icu::RegexPattern& fillerPattern() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern(
        "fillerPattern", u"(?<![\\w'\u2019-])(?-i:(?![A-Z]{2}))(?:um+|uh+|er+|ah+)(?![\\w'\u2019-])",
        UREGEX_CASE_INSENSITIVE);
    return pattern;
}

const icu::RegexPattern& spaceBeforePunctPattern() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern("spaceBeforePunctPattern", u" ([.,!?:;])");
    return pattern;
}

// French sets ! ? : ; apart with a space; only . and , close up.
const icu::RegexPattern& spaceBeforeClosingPunctPattern() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern("spaceBeforeClosingPunctPattern", u" ([.,])");
    return pattern;
}

const std::unordered_map<std::string, int>& numberWords() {
    static const std::unordered_map<std::string, int> table{
        {"zero", 0},      {"one", 1},       {"two", 2},       {"three", 3},    {"four", 4},      {"five", 5},
        {"six", 6},       {"seven", 7},     {"eight", 8},     {"nine", 9},     {"ten", 10},      {"eleven", 11},
        {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16},  {"seventeen", 17},
        {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},   {"thirty", 30},  {"forty", 40},    {"fifty", 50},
        {"sixty", 60},    {"seventy", 70},  {"eighty", 80},   {"ninety", 90},  {"hundred", 100}, {"thousand", 1000},
    };
    return table;
}

// Lower-case ASCII form of a piece of text, or nothing when it holds another
// character or is longer than `maxLength`.
std::optional<std::string> asciiLowerCase(const icu::UnicodeString& text, int32_t start, int32_t length,
                                          int32_t maxLength) {
    if (length > maxLength) return std::nullopt;
    std::string lower;
    for (int32_t i = start; i < start + length; ++i) {
        const char16_t c = text.charAt(i);
        if (c >= u'A' && c <= u'Z') {
            lower.push_back(static_cast<char>(c - u'A' + 'a'));
        } else if (c < 0x80) {
            lower.push_back(static_cast<char>(c));
        } else {
            return std::nullopt;
        }
    }
    return lower;
}

// The value of a number word, compared on its lower-case form, or -1. Every key
// is plain ASCII, and the only non-ASCII character whose lower-case form is
// ASCII (the Kelvin sign, lowered to "k") appears in no key, so an ASCII fold suffices.
int numberWordValue(const icu::UnicodeString& text, int32_t start, int32_t length) {
    const auto key = asciiLowerCase(text, start, length, 9);
    if (!key) return -1;
    const auto& table = numberWords();
    auto found = table.find(*key);
    return found == table.end() ? -1 : found->second;
}

// Words that are said twice on purpose: grammatical doubles ("I had had
// enough", "I know that that is true"), emphasis ("very very", "no no") and the
// number words, whose repetitions are digits ("five five five").
const std::unordered_set<std::string>& intendedDoubles() {
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> made{"had", "that", "is",  "do", "very", "really", "so",  "no",
                                             "yes", "yeah", "bye", "ha", "well", "there",  "now", "too"};
        for (const auto& [word, digits] : numberWords()) made.insert(word);
        return made;
    }();
    return words;
}

// A word said twice in a row, when it is not an intended double and does not
// start with a digit.
const icu::RegexPattern& stutterPattern() {
    static const icu::RegexPattern& pattern = []() -> const icu::RegexPattern& {
        std::u16string kept;
        for (const std::string& word : intendedDoubles()) {
            if (!kept.empty()) kept += u'|';
            kept.append(word.begin(), word.end());
        }
        const std::u16string source = u"\\b(?!(?:" + kept + u")\\b)(?!\\p{N})(\\w+)\\s+\\1\\b";
        return compileBuiltInPattern("stutterPattern", source, UREGEX_CASE_INSENSITIVE);
    }();
    return pattern;
}

bool isIntendedDouble(const icu::UnicodeString& text, int32_t start, int32_t length) {
    if (text.charAt(start) >= u'0' && text.charAt(start) <= u'9') return true;
    const auto key = asciiLowerCase(text, start, length, 9);
    return key && intendedDoubles().contains(*key);
}

bool startsWithNumericCharacter(const icu::UnicodeString& text, int32_t start, int32_t length) {
    if (length == 0) return false;
    return u_getIntPropertyValue(text.char32At(start), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// A word of the number formatting: the text between two spaces (or a space
// and a line break), and within it the letters before any sentence or clause
// marks at its end ("two." is the number word "two" and a full stop).
struct Word {
    int32_t start = 0;
    int32_t length = 0;
    int32_t coreLength = 0;
    int value = -1;              // as a number word, or -1
    bool lineEndsAfter = false;  // a line break parts it from the next word
    bool endsWithMark() const { return coreLength < length || lineEndsAfter; }
};

bool isLineBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

struct SpokenNumber {
    int value = 0;
    size_t end = 0;  // one past its last word
};

// Reads numbers as they are said, from a run of number words: "twenty five" is
// 25, "two hundred (and) five" 205, "three thousand two hundred" 3200. A word
// with a mark after it ends the number; units after units ("five six") are
// separate numbers.
class SpokenNumberReader {
public:
    SpokenNumberReader(const icu::UnicodeString& text, const std::vector<Word>& words) : text_(text), words_(words) {}

    // The number whose first word is word `i`, if that is a number word.
    std::optional<SpokenNumber> read(size_t i) const {
        return scaled(i, 1000, [this](size_t k) { return belowThousand(k); });
    }

private:
    int value(size_t i) const { return i < words_.size() ? words_[i].value : -1; }
    bool goesOnAfter(size_t i) const { return !words_[i].endsWithMark() && i + 1 < words_.size(); }

    std::optional<SpokenNumber> belowHundred(size_t i) const {
        const int tens = value(i);
        if (tens < 0 || tens >= 100) return std::nullopt;
        const int units = value(i + 1);
        if (tens >= 20 && tens % 10 == 0 && goesOnAfter(i) && units >= 1 && units <= 9) {
            return SpokenNumber{tens + units, i + 2};
        }
        return SpokenNumber{tens, i + 1};
    }

    std::optional<SpokenNumber> belowThousand(size_t i) const {
        return scaled(i, 100, [this](size_t k) { return belowHundred(k); });
    }

    // A number said with `scale` (hundred or thousand): an optional multiplier
    // read by `smaller` (a bare "hundred" counts one), the scale word, and an
    // optional rest after it, "and" allowed between.
    template <class Smaller>
    std::optional<SpokenNumber> scaled(size_t i, int scale, Smaller smaller) const {
        SpokenNumber number;
        if (value(i) == scale) {
            number = {scale, i + 1};
        } else {
            const auto multiplier = smaller(i);
            if (!multiplier || multiplier->value == 0 || !goesOnAfter(multiplier->end - 1) ||
                value(multiplier->end) != scale) {
                return multiplier;
            }
            number = {multiplier->value * scale, multiplier->end + 1};
        }
        if (!goesOnAfter(number.end - 1)) return number;
        size_t next = number.end;
        if (isAnd(next) && goesOnAfter(next)) ++next;
        if (const auto rest = smaller(next); rest && rest->value > 0) {
            number = {number.value + rest->value, rest->end};
        }
        return number;
    }

    bool isAnd(size_t i) const {
        const Word& word = words_[i];
        return !word.endsWithMark() && asciiLowerCase(text_, word.start, word.length, 3) == "and";
    }

    const icu::UnicodeString& text_;
    const std::vector<Word>& words_;
};

}  // namespace

bool isNumberWord(const icu::UnicodeString& text, int32_t start, int32_t length) {
    return numberWordValue(text, start, length) >= 0;
}

// Each filler goes with the whitespace after it, and the punctuation around it
// is mended so that no stray mark is left: a comma after a filler that opens a
// sentence or follows a comma goes with it ("So, um, yeah" becomes "So, yeah",
// "Um, I think so" becomes "I think so"); a comma before a filler that ends a
// sentence goes too ("I think, um." becomes "I think."); a filler that is a
// whole sentence takes its full stop along. After a word, a comma or full stop
// stays with the word before ("I was uh, thinking" becomes "I was, thinking").
icu::UnicodeString FillerRemovalStage::rewrite(const icu::UnicodeString& text) const {
    const std::vector<RegexMatch> fillers = findAll(fillerPattern(), text);
    if (fillers.empty()) return trimHorizontalWhitespace(text);

    icu::UnicodeString result;
    int32_t copied = 0;
    // Where the text kept so far stops, whitespace aside: the fillers look back
    // from there. Kept up to date as text is added, so no whitespace is scanned twice.
    int32_t solidEnd = 0;
    auto keep = [&](int32_t end) {
        const int32_t base = result.length();
        result.append(text, copied, end - copied);
        for (int32_t i = end; i > copied; --i) {
            if (!isWhitespaceOrLineBreak(text.charAt(i - 1))) {
                solidEnd = base + (i - copied);
                break;
            }
        }
        copied = end;
    };

    for (const RegexMatch& filler : fillers) {
        keep(filler.start);
        const int32_t next = skipSpaceForward(text, filler.end);
        const char16_t follow = next < text.length() ? text.charAt(next) : u'\0';
        const char16_t lead = solidEnd > 0 ? result.charAt(solidEnd - 1) : u'\0';
        // Before the filler: the start of the text or a segment, a sentence
        // end, a clause mark or a word.
        const bool opensSentence = solidEnd == 0 || lead == kSegmentDelimiter || isSentenceEnd(lead);
        const bool followsClauseMark = isClauseMark(lead);
        if (isClauseMark(follow) && (opensSentence || followsClauseMark)) {
            copied = skipSpaceForward(text, next + 1);  // its comma goes with it
        } else if (isSentenceEnd(follow) && opensSentence) {
            copied = skipSpaceForward(text, next + 1);  // a sentence of its own
        } else if (isSentenceEnd(follow) && followsClauseMark) {
            // The comma before it would stand before the sentence end.
            int32_t end = solidEnd - 1;
            while (end > 0 && isWhitespaceOrLineBreak(result.charAt(end - 1))) --end;
            result.truncate(end);
            solidEnd = end;
            copied = next;
        } else if (isClauseMark(follow) || isSentenceEnd(follow)) {
            result.truncate(solidEnd);  // the mark joins the word before
            copied = next;
        } else {
            copied = next;
        }
    }
    keep(text.length());
    return trimHorizontalWhitespace(result);
}

namespace {

// Text of ASCII characters and segment delimiters only, the common case, where
// the cleanup stages can skip ICU's general machinery. Over such text \w is
// [A-Za-z0-9_], \s is tab to carriage return and space (White_Space), case
// folding is ASCII's, and every character is a grapheme cluster of its own
// (CR LF aside, both whitespace).
bool isPlainText(const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    for (int32_t i = 0, length = text.length(); i < length; ++i) {
        if (units[i] >= 0x80 && units[i] != kSegmentDelimiter) return false;
    }
    return true;
}

bool isAsciiWord(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

bool isAsciiSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The stutter pattern over plain text. A match starts at a word start, takes the
// whole word (a shorter one would be followed by a word character, not
// whitespace), all of the whitespace after it (a backreference cannot start on
// whitespace), then the same word in any letter case, ending at a word boundary.
// Searching resumes after each match, as a replace-all does.
icu::UnicodeString removeStuttersInPlainText(const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    const int32_t length = text.length();
    icu::UnicodeString result;
    int32_t copied = 0;
    int32_t i = 0;
    while (i < length) {
        if (!isAsciiWord(units[i]) || (i > 0 && isAsciiWord(units[i - 1]))) {
            ++i;
            continue;
        }
        int32_t wordEnd = i;
        while (wordEnd < length && isAsciiWord(units[wordEnd])) ++wordEnd;
        int32_t repeat = wordEnd;
        while (repeat < length && isAsciiSpace(units[repeat])) ++repeat;
        const int32_t wordLength = wordEnd - i;
        bool stutter = !isIntendedDouble(text, i, wordLength) && repeat > wordEnd && repeat + wordLength <= length &&
                       (repeat + wordLength == length || !isAsciiWord(units[repeat + wordLength]));
        for (int32_t k = 0; stutter && k < wordLength; ++k) {
            stutter = asciiLower(units[i + k]) == asciiLower(units[repeat + k]);
        }
        if (stutter) {
            result.append(text, copied, wordEnd - copied);
            copied = repeat + wordLength;
            i = copied;
        } else {
            i = wordEnd;
        }
    }
    if (copied == 0) return text;
    result.append(text, copied, length - copied);
    return result;
}

}  // namespace

namespace detail {
icu::UnicodeString removeStuttersByPattern(const icu::UnicodeString& text) {
    return replaceAll(stutterPattern(), text, icu::UnicodeString(u"$1"));
}
}  // namespace detail

icu::UnicodeString StutterRemovalStage::rewrite(const icu::UnicodeString& text) const {
    if (isPlainText(text)) return removeStuttersInPlainText(text);
    return detail::removeStuttersByPattern(text);
}

icu::UnicodeString NumberFormattingStage::rewrite(const icu::UnicodeString& text) const {
    // Words are the pieces between single spaces or line breaks; empty pieces
    // count as words.
    std::vector<Word> words;
    int32_t start = 0;
    for (int32_t i = 0; i <= text.length(); ++i) {
        if (i == text.length() || text.charAt(i) == u' ' || isLineBreak(text.charAt(i))) {
            Word word{start, i - start, i - start};
            word.lineEndsAfter = i < text.length() && isLineBreak(text.charAt(i));
            while (word.coreLength > 0 && (isSentenceEnd(text.charAt(start + word.coreLength - 1)) ||
                                           isClauseMark(text.charAt(start + word.coreLength - 1)))) {
                --word.coreLength;
            }
            word.value = numberWordValue(text, word.start, word.coreLength);
            words.push_back(word);
            start = i + 1;
        }
    }
    // A neighbour is numeric when it is a number word itself or starts with a
    // numeric character; a mark between two words ("two, three") parts them.
    auto isNumeric = [&](const Word& word) {
        return word.value >= 0 || startsWithNumericCharacter(text, word.start, word.length);
    };
    auto hasNumericNeighbour = [&](size_t i) {
        return (i > 0 && !words[i - 1].endsWithMark() && isNumeric(words[i - 1])) ||
               (i + 1 < words.size() && !words[i].endsWithMark() && isNumeric(words[i + 1]));
    };
    auto isArticle = [&](size_t i) {
        return !words[i].endsWithMark() && asciiLowerCase(text, words[i].start, words[i].length, 1) == "a";
    };

    const SpokenNumberReader reader(text, words);
    icu::UnicodeString result;
    int32_t copied = 0;
    for (size_t i = 0; i < words.size();) {
        const auto number = reader.read(i);
        if (!number) {
            ++i;
            continue;
        }
        // A number of several words is written as one; a lone number word only
        // next to another number ("five six", "one 2"), so "one of them" and
        // "no one" stay words. A lone "hundred" or "thousand" stays a word ("5
        // hundred" is not "5 100").
        const bool severalWords = number->end - i > 1;
        if (severalWords || (number->value < 100 && hasNumericNeighbour(i))) {
            size_t first = i;
            // "a hundred and fifty" is 150, article and all.
            const bool startsWithScale = words[i].value == 100 || words[i].value == 1000;
            if (severalWords && startsWithScale && i > 0 && isArticle(i - 1)) --first;
            const Word& last = words[number->end - 1];
            result.append(text, copied, words[first].start - copied);
            result.append(icu::UnicodeString::fromUTF8(std::to_string(number->value)));
            copied = last.start + last.coreLength;
        }
        i = number->end;
    }
    if (copied == 0) return text;
    result.append(text, copied, text.length() - copied);
    return result;
}

namespace {

// One character-boundary iterator per thread: break iterators keep iteration
// state and must not be shared.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) {
            std::fprintf(stderr, "quillmere: the character break iterator is unavailable: %s\n", u_errorName(status));
            std::abort();
        }
        return created;
    }();
    return *iterator;
}

bool isLetter(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }

bool isSentenceEndCluster(const icu::UnicodeString& text, int32_t start, int32_t end) {
    return end - start == 1 && isSentenceEnd(text.charAt(start));
}

}  // namespace

namespace {

// Walks the characters that `nextEnd` delimits (it returns the end of the next
// character, or BreakIterator::DONE) and upper-cases the first letter of the
// text and of every sentence.
template <class NextEnd>
icu::UnicodeString capitalizeCharacters(const icu::UnicodeString& text, NextEnd nextEnd) {
    icu::UnicodeString result;
    int32_t copied = 0;
    auto upperCase = [&](int32_t start, int32_t end) {
        // Full case mapping: one character may become several ("ß" becomes "SS").
        icu::UnicodeString character(text, start, end - start);
        character.toUpper(icu::Locale::getRoot());
        if (text.compare(start, end - start, character) == 0) return;
        result.append(text, copied, start - copied);
        result.append(character);
        copied = end;
    };

    int32_t start = 0;
    int32_t end = nextEnd();
    if (isLetter(text.char32At(start))) upperCase(start, end);
    bool capitalizeNext = false;
    for (start = end, end = nextEnd(); end != icu::BreakIterator::DONE; start = end, end = nextEnd()) {
        const UChar32 first = text.char32At(start);
        if (capitalizeNext && isLetter(first)) {
            upperCase(start, end);
            capitalizeNext = false;
        } else if (isSentenceEndCluster(text, start, end)) {
            capitalizeNext = true;
        } else if (u_isUWhiteSpace(first)) {
            // Whitespace and line breaks keep the flag.
        } else {
            capitalizeNext = false;
        }
    }
    if (copied == 0) return text;
    result.append(text, copied, text.length() - copied);
    return result;
}

}  // namespace

namespace detail {
icu::UnicodeString capitalizeGraphemeClusters(const icu::UnicodeString& text) {
    if (text.isEmpty()) return text;
    icu::BreakIterator& characters = characterIterator();
    characters.setText(text);
    characters.first();
    icu::UnicodeString result = capitalizeCharacters(text, [&] { return characters.next(); });
    // The iterator keeps a reference to its text; leave it one that outlives the call.
    static const icu::UnicodeString nothing;
    characters.setText(nothing);
    return result;
}
}  // namespace detail

icu::UnicodeString CapitalizationStage::rewrite(const icu::UnicodeString& text) const {
    if (text.isEmpty()) return text;
    if (!isPlainText(text)) return detail::capitalizeGraphemeClusters(text);
    // Each plain character is a cluster of its own (CR LF is one, but both are
    // whitespace, so walking them one by one decides the same).
    int32_t position = 0;
    const int32_t length = text.length();
    return capitalizeCharacters(text,
                                [&] { return position < length ? ++position : int32_t{icu::BreakIterator::DONE}; });
}

icu::UnicodeString WhitespaceCleanupStage::rewrite(const icu::UnicodeString& text) const {
    return rewriteIn(text, "en");
}

icu::UnicodeString WhitespaceCleanupStage::rewriteIn(const icu::UnicodeString& text, std::string_view language) const {
    const icu::RegexPattern& spaceBefore =
        language == "fr" ? spaceBeforeClosingPunctPattern() : spaceBeforePunctPattern();
    icu::UnicodeString result = replaceAll(spaceBefore, text, icu::UnicodeString(u"$1"));
    result = replaceAll(RegexPatterns::multiSpace(), result, icu::UnicodeString(u" "));
    return trimWhitespaceAndLineBreaks(result);
}

}  // namespace quillmere

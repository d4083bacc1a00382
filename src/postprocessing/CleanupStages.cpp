#include "postprocessing/CleanupStages.h"

#include "postprocessing/RegexPatterns.h"
#include "postprocessing/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

namespace quillmere {

namespace {

const icu::RegexPattern& fillerPattern() {
    static const icu::RegexPattern& pattern =
        compileBuiltInPattern("fillerPattern", u"\\b(um+|uh+|er+|ah+)\\b\\s*", UREGEX_CASE_INSENSITIVE);
    return pattern;
}

const icu::RegexPattern& stutterPattern() {
    static const icu::RegexPattern& pattern =
        compileBuiltInPattern("stutterPattern", u"\\b(\\w+)\\s+\\1\\b", UREGEX_CASE_INSENSITIVE);
    return pattern;
}

const icu::RegexPattern& spaceBeforePunctPattern() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern("spaceBeforePunctPattern", u" ([.,!?:;])");
    return pattern;
}

const std::unordered_map<std::string, std::u16string>& numberWords() {
    static const std::unordered_map<std::string, std::u16string> table{
        {"zero", u"0"},       {"one", u"1"},        {"two", u"2"},       {"three", u"3"},
        {"four", u"4"},       {"five", u"5"},       {"six", u"6"},       {"seven", u"7"},
        {"eight", u"8"},      {"nine", u"9"},       {"ten", u"10"},      {"eleven", u"11"},
        {"twelve", u"12"},    {"thirteen", u"13"},  {"fourteen", u"14"}, {"fifteen", u"15"},
        {"sixteen", u"16"},   {"seventeen", u"17"}, {"eighteen", u"18"}, {"nineteen", u"19"},
        {"twenty", u"20"},    {"thirty", u"30"},    {"forty", u"40"},    {"fifty", u"50"},
        {"sixty", u"60"},     {"seventy", u"70"},   {"eighty", u"80"},   {"ninety", u"90"},
        {"hundred", u"100"},  {"thousand", u"1000"},
    };
    return table;
}

// The digits for a number word, compared on its lower-case form. Every key is
// plain ASCII, and the only non-ASCII character whose lower-case form is ASCII
// (the Kelvin sign, lowered to "k") appears in no key, so an ASCII fold suffices.
const std::u16string* numberWordDigits(const icu::UnicodeString& text, int32_t start, int32_t length) {
    if (length < 3 || length > 9) return nullptr;
    std::string key;
    for (int32_t i = start; i < start + length; ++i) {
        const char16_t c = text.charAt(i);
        if (c >= u'A' && c <= u'Z') {
            key.push_back(static_cast<char>(c - u'A' + 'a'));
        } else if (c >= u'a' && c <= u'z') {
            key.push_back(static_cast<char>(c));
        } else {
            return nullptr;
        }
    }
    const auto& table = numberWords();
    auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

bool startsWithNumericCharacter(const icu::UnicodeString& text, int32_t start, int32_t length) {
    if (length == 0) return false;
    return u_getIntPropertyValue(text.char32At(start), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

struct WordSpan {
    int32_t start;
    int32_t length;
};

}  // namespace

icu::UnicodeString FillerRemovalStage::rewrite(const icu::UnicodeString& text) const {
    return trimHorizontalWhitespace(replaceAll(fillerPattern(), text, icu::UnicodeString()));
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

bool isAsciiSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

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
        bool stutter = repeat > wordEnd && repeat + wordLength <= length &&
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
    // Words are the pieces between single spaces; empty pieces count as words.
    std::vector<WordSpan> words;
    int32_t start = 0;
    for (int32_t i = 0; i <= text.length(); ++i) {
        if (i == text.length() || text.charAt(i) == u' ') {
            words.push_back({start, i - start});
            start = i + 1;
        }
    }
    // A neighbour is numeric when it is a number word itself or starts with a
    // numeric character. A replaced word turns into digits, so its current form
    // is numeric either way.
    auto isNumericNeighbour = [&](const WordSpan& word) {
        return numberWordDigits(text, word.start, word.length) != nullptr ||
               startsWithNumericCharacter(text, word.start, word.length);
    };

    icu::UnicodeString result;
    int32_t copied = 0;
    bool changed = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const WordSpan& word = words[i];
        const std::u16string* digits = numberWordDigits(text, word.start, word.length);
        if (digits == nullptr) continue;
        const bool numericBefore = i > 0 && isNumericNeighbour(words[i - 1]);
        const bool numericAfter = i + 1 < words.size() && isNumericNeighbour(words[i + 1]);
        if (!numericBefore && !numericAfter) continue;
        result.append(text, copied, word.start - copied);
        result.append(icu::UnicodeString(digits->data(), static_cast<int32_t>(digits->size())));
        copied = word.start + word.length;
        changed = true;
    }
    if (!changed) return text;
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
            std::fprintf(stderr, "quillmere: the character break iterator is unavailable: %s\n",
                         u_errorName(status));
            std::abort();
        }
        return created;
    }();
    return *iterator;
}

bool isLetter(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool isSentenceEnd(const icu::UnicodeString& text, int32_t start, int32_t end) {
    if (end - start != 1) return false;
    const char16_t c = text.charAt(start);
    return c == u'.' || c == u'!' || c == u'?';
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
        } else if (isSentenceEnd(text, start, end)) {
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
    return capitalizeCharacters(text, [&] { return position < length ? ++position : int32_t{icu::BreakIterator::DONE}; });
}

icu::UnicodeString WhitespaceCleanupStage::rewrite(const icu::UnicodeString& text) const {
    icu::UnicodeString result = replaceAll(spaceBeforePunctPattern(), text, icu::UnicodeString(u"$1"));
    result = replaceAll(RegexPatterns::multiSpace(), result, icu::UnicodeString(u" "));
    return trimWhitespaceAndLineBreaks(result);
}

}  // namespace quillmere

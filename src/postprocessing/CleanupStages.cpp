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

icu::UnicodeString StutterRemovalStage::rewrite(const icu::UnicodeString& text) const {
    return replaceAll(stutterPattern(), text, icu::UnicodeString(u"$1"));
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

icu::UnicodeString CapitalizationStage::rewrite(const icu::UnicodeString& text) const {
    if (text.isEmpty()) return text;
    icu::BreakIterator& characters = characterIterator();
    characters.setText(text);

    icu::UnicodeString result;
    int32_t copied = 0;
    auto upperCase = [&](int32_t start, int32_t end) {
        // Full case mapping: one character may become several ("ß" becomes "SS").
        icu::UnicodeString character(text, start, end - start);
        character.toUpper(icu::Locale::getRoot());
        if (character == icu::UnicodeString(text, start, end - start)) return;
        result.append(text, copied, start - copied);
        result.append(character);
        copied = end;
    };

    int32_t start = characters.first();
    int32_t end = characters.next();
    if (isLetter(text.char32At(start))) upperCase(start, end);
    bool capitalizeNext = false;
    for (start = end, end = characters.next(); end != icu::BreakIterator::DONE; start = end, end = characters.next()) {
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
    // The iterator keeps a reference to its text; leave it one that outlives the call.
    static const icu::UnicodeString nothing;
    characters.setText(nothing);
    if (copied == 0) return text;
    result.append(text, copied, text.length() - copied);
    return result;
}

icu::UnicodeString WhitespaceCleanupStage::rewrite(const icu::UnicodeString& text) const {
    icu::UnicodeString result = replaceAll(spaceBeforePunctPattern(), text, icu::UnicodeString(u"$1"));
    result = replaceAll(RegexPatterns::multiSpace(), result, icu::UnicodeString(u" "));
    return trimWhitespaceAndLineBreaks(result);
}

}  // namespace quillmere

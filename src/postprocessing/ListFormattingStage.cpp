#include "postprocessing/ListFormattingStage.h"

#include "postprocessing/RegexPatterns.h"
#include "postprocessing/UnicodeText.h"

#include <unicode/locid.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmere {

namespace {

const icu::RegexPattern& bulletPointRegex() {
    static const icu::RegexPattern& pattern =
        compileBuiltInPattern("bulletPointRegex", u"\\bbullet\\s+point\\b", UREGEX_CASE_INSENSITIVE);
    return pattern;
}

const icu::RegexPattern& itemNumberRegex() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern(
        "itemNumberRegex", u"\\bitem\\s+(one|two|three|four|five|six|seven|eight|nine|ten)\\b",
        UREGEX_CASE_INSENSITIVE);
    return pattern;
}

const icu::RegexPattern& ordinalRegex() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern(
        "ordinalRegex", u"\\b(first|second|third|fourth|fifth|sixth|seventh|eighth|ninth|tenth)\\b",
        UREGEX_CASE_INSENSITIVE);
    return pattern;
}

// Position (1-based) of the lower-case form of `word` in `words`.
std::optional<int> lookUp(const icu::UnicodeString& word, std::initializer_list<const char16_t*> words) {
    icu::UnicodeString lower(word);
    lower.toLower(icu::Locale::getRoot());
    int number = 1;
    for (const char16_t* candidate : words) {
        if (lower == icu::UnicodeString(candidate)) return number;
        ++number;
    }
    return std::nullopt;
}

std::optional<int> itemWordToNumber(const icu::UnicodeString& word) {
    return lookUp(word, {u"one", u"two", u"three", u"four", u"five", u"six", u"seven", u"eight", u"nine", u"ten"});
}

std::optional<int> ordinalToNumber(const icu::UnicodeString& word) {
    return lookUp(word, {u"first", u"second", u"third", u"fourth", u"fifth", u"sixth", u"seventh", u"eighth",
                         u"ninth", u"tenth"});
}

// The text before the first match, between neighbouring matches, and after the
// last one; one piece more than there are matches.
std::vector<icu::UnicodeString> splitByMatches(const icu::UnicodeString& text, const std::vector<RegexMatch>& matches) {
    std::vector<icu::UnicodeString> pieces;
    pieces.reserve(matches.size() + 1);
    int32_t start = 0;
    for (const RegexMatch& match : matches) {
        pieces.emplace_back(text, start, match.start - start);
        start = match.end;
    }
    pieces.emplace_back(text, start, text.length() - start);
    return pieces;
}

// The preamble ends with a colon in bullet and ordinal lists.
icu::UnicodeString preambleWithColon(const icu::UnicodeString& piece) {
    icu::UnicodeString preamble = trimHorizontalWhitespace(piece);
    if (!preamble.isEmpty() && !preamble.endsWith(icu::UnicodeString(u":"))) preamble.append(u':');
    return preamble;
}

void appendItem(icu::UnicodeString& result, const icu::UnicodeString& marker, const icu::UnicodeString& piece) {
    const icu::UnicodeString item = trimHorizontalWhitespace(piece);
    if (item.isEmpty()) return;
    result.append(u'\n').append(marker).append(u' ').append(item);
}

icu::UnicodeString numberMarker(int number) {
    icu::UnicodeString marker;
    marker.append(icu::UnicodeString::fromUTF8(std::to_string(number))).append(u'.');
    return marker;
}

icu::UnicodeString formatBulletPointList(const icu::UnicodeString& text, const std::vector<RegexMatch>& matches) {
    const auto pieces = splitByMatches(text, matches);
    if (pieces.size() < 2) return text;
    icu::UnicodeString result = preambleWithColon(pieces[0]);
    for (size_t i = 1; i < pieces.size(); ++i) appendItem(result, icu::UnicodeString(u"-"), pieces[i]);
    return trimHorizontalWhitespace(result);
}

icu::UnicodeString formatItemNumberList(const icu::UnicodeString& text, const std::vector<RegexMatch>& matches) {
    const auto pieces = splitByMatches(text, matches);
    if (pieces.size() < 3) return text;
    icu::UnicodeString result = trimHorizontalWhitespace(pieces[0]);
    for (size_t i = 0; i < matches.size(); ++i) {
        const int number = itemWordToNumber(matches[i].group1).value_or(static_cast<int>(i) + 1);
        appendItem(result, numberMarker(number), pieces[i + 1]);
    }
    return trimHorizontalWhitespace(result);
}

icu::UnicodeString formatOrdinalList(const icu::UnicodeString& text, const std::vector<RegexMatch>& matches) {
    if (matches.size() < 2) return text;
    // Accepted only as first, second, third, ... with no gap, repeat or restart.
    for (size_t i = 0; i < matches.size(); ++i) {
        if (ordinalToNumber(matches[i].group1) != static_cast<int>(i) + 1) return text;
    }
    const auto pieces = splitByMatches(text, matches);
    icu::UnicodeString result = preambleWithColon(pieces[0]);
    for (size_t i = 0; i < matches.size(); ++i) {
        appendItem(result, numberMarker(static_cast<int>(i) + 1), pieces[i + 1]);
    }
    return trimHorizontalWhitespace(result);
}

}  // namespace

icu::UnicodeString ListFormattingStage::rewrite(const icu::UnicodeString& text) const {
    if (text.isEmpty()) return text;
    if (auto bullets = findAll(bulletPointRegex(), text); !bullets.empty()) {
        return formatBulletPointList(text, bullets);
    }
    if (auto items = findAll(itemNumberRegex(), text); items.size() >= 2) {
        return formatItemNumberList(text, items);
    }
    if (auto ordinals = findAll(ordinalRegex(), text); ordinals.size() >= 3) {
        return formatOrdinalList(text, ordinals);
    }
    return text;
}

}  // namespace quillmere

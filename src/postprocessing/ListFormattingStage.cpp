#include "postprocessing/ListFormattingStage.h"

#include "postprocessing/RegexPatterns.h"
#include "postprocessing/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <algorithm>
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
    static const icu::RegexPattern& pattern =
        compileBuiltInPattern("itemNumberRegex", u"\\bitem\\s+(one|two|three|four|five|six|seven|eight|nine|ten)\\b",
                              UREGEX_CASE_INSENSITIVE);
    return pattern;
}

const icu::RegexPattern& ordinalRegex() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern(
        "ordinalRegex", u"\\b(first|second|third|fourth|fifth|sixth|seventh|eighth|ninth|tenth)(?:\\s++of\\s++all)?\\b",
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
    return lookUp(word, {u"first", u"second", u"third", u"fourth", u"fifth", u"sixth", u"seventh", u"eighth", u"ninth",
                         u"tenth"});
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

// A piece between markers without the marks that were spoken around the
// markers: "First, boil water, second" and "First. Boil water. Second" give the
// item "boil water" and "Boil water.", never ", boil water," or ". Boil water.".
// A sentence end at the end stays with its item.
icu::UnicodeString tidyPiece(const icu::UnicodeString& piece) {
    int32_t start = 0;
    int32_t end = piece.length();
    auto isMark = [&](int32_t i) { return isClauseMark(piece.charAt(i)) || isSentenceEnd(piece.charAt(i)); };
    auto isSpace = [&](int32_t i) { return isHorizontalWhitespace(piece.charAt(i)); };
    while (start < end && (isSpace(start) || isMark(start))) ++start;
    while (end > start && (isSpace(end - 1) || isClauseMark(piece.charAt(end - 1)))) --end;
    return icu::UnicodeString(piece, start, end - start);
}

// The preamble ends with a colon in bullet and ordinal lists, unless it ends a
// sentence already; a comma spoken before the first marker becomes the colon.
// The colon goes before any segment delimiters at its end, so that no segment
// starts with it.
icu::UnicodeString preambleWithColon(const icu::UnicodeString& piece) {
    icu::UnicodeString preamble = tidyPiece(piece);
    int32_t end = preamble.length();
    auto isSpace = [&](int32_t i) {
        return preamble.charAt(i) == kSegmentDelimiter || isHorizontalWhitespace(preamble.charAt(i));
    };
    while (end > 0 && isSpace(end - 1)) --end;
    if (end == 0 || isSentenceEnd(preamble.charAt(end - 1))) return preamble;
    if (isClauseMark(preamble.charAt(end - 1))) {
        preamble.setCharAt(end - 1, u':');  // "Groceries, bullet point milk"
    } else {
        preamble.insert(end, u':');
    }
    return preamble;
}

void appendItem(icu::UnicodeString& result, const icu::UnicodeString& marker, const icu::UnicodeString& piece) {
    const icu::UnicodeString item = tidyPiece(piece);
    if (item.isEmpty()) return;
    result.append(u'\n').append(marker).append(u' ').append(item);
}

// Words after which "bullet point" is a noun in a sentence ("the third bullet
// point on slide four"), not a spoken marker.
bool followsDeterminer(const icu::UnicodeString& text, int32_t position) {
    static const char16_t* const determiners[]{
        u"the",   u"a",      u"an",    u"this",   u"that",  u"these", u"those",   u"each",    u"every", u"another",
        u"any",   u"my",     u"your",  u"our",    u"their", u"his",   u"her",     u"its",     u"last",  u"next",
        u"first", u"second", u"third", u"fourth", u"fifth", u"sixth", u"seventh", u"previous"};
    int32_t end = position;
    while (end > 0 && isHorizontalWhitespace(text.charAt(end - 1))) --end;
    int32_t start = end;
    while (start > 0 && u_isalpha(text.charAt(start - 1))) --start;
    if (start == end) return false;
    icu::UnicodeString word(text, start, end - start);
    word.toLower(icu::Locale::getRoot());
    return std::ranges::any_of(determiners,
                               [&](const char16_t* determiner) { return word == icu::UnicodeString(determiner); });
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
    icu::UnicodeString result = tidyPiece(pieces[0]);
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

// Only real dictated lists are formatted: at least two "bullet point" markers
// that are not nouns of a sentence, or ordinals that start sentences or clauses.
// "The third bullet point on slide four", "give me a second" and "about a third
// of the budget" stay prose.
icu::UnicodeString ListFormattingStage::rewrite(const icu::UnicodeString& text) const {
    if (text.isEmpty()) return text;
    auto bullets = findAll(bulletPointRegex(), text);
    std::erase_if(bullets, [&](const RegexMatch& match) { return followsDeterminer(text, match.start); });
    if (bullets.size() >= 2) return formatBulletPointList(text, bullets);
    if (auto items = findAll(itemNumberRegex(), text); items.size() >= 2) {
        return formatItemNumberList(text, items);
    }
    auto ordinals = findAll(ordinalRegex(), text);
    std::erase_if(ordinals, [&](const RegexMatch& match) { return !startsClause(text, match.start); });
    if (ordinals.size() >= 3) return formatOrdinalList(text, ordinals);
    return text;
}

}  // namespace quillmere

#include "postprocessing/SelfCorrectionStage.h"

#include "postprocessing/CleanupStages.h"
#include "postprocessing/RegexPatterns.h"
#include "postprocessing/UnicodeText.h"

#include <unicode/uchar.h>

#include <optional>
#include <string>

namespace quillmere {

namespace {

// Every pattern below runs in linear time: each word is taken whole by an
// atomic group or a possessive quantifier, and no two quantifiers compete for
// the same characters.

// A spoken word with its inner apostrophes and hyphens ("it's", "one-on-one"),
// and the guard that it starts at the beginning of such a word.
const std::u16string kWord = u"\\w+(?:['\u2019-]\\w+)*";
const std::u16string kWordStart = u"(?<![\\w'\u2019-])";
// The end of a clause, after horizontal whitespace: a mark, a line break, a
// segment delimiter or the end of the text.
const std::u16string kClauseEnd = u"(?=\\h*+(?:[.,!?;:\\x{FFFE}]|\\v|\\z))";

const icu::RegexPattern& compile(std::string_view name, const std::u16string& source) {
    return compileBuiltInPattern(name, source, UREGEX_CASE_INSENSITIVE);
}

// A pronoun or discourse word is no word of a correction: after "no," or "I
// mean" it starts a clause of its own ("yeah, no, I think so"; "it's fine, I
// mean it works"; "stop, I mean it"), and before them it is a response.
const std::u16string kNotCorrected =
    u"(?!(?:i|it|that|this|these|those|we|you|they|he|she|there|so|well|like|yeah|yes|no|okay|ok|oh|right|sure|"
    u"and|but)\\b)";

// Rule 1: "X, no, Y"; the match is "X, no, " and Y follows.
const icu::RegexPattern& noCorrection() {
    static const icu::RegexPattern& pattern =
        compile("selfCorrection.no", kWordStart + kNotCorrected + u"(?>" + kWord + u")\\s*+,\\s*+no\\s*+,\\s*+" +
                                         kNotCorrected + u"(?=\\w)");
    return pattern;
}

// Rule 2: "X, I mean Y" with Y of one or of two words and X as many.
std::u16string iMeanSource(const std::u16string& words) {
    return kWordStart + u"(?>" + words + u")\\s*+,\\s*+I\\s++mean\\s++" + kNotCorrected + u"((?>" + words + u"))" +
           kClauseEnd;
}

const icu::RegexPattern& iMeanTwoWords() {
    static const icu::RegexPattern& pattern =
        compile("selfCorrection.iMeanTwoWords", iMeanSource(kWord + u"\\s++" + kWord));
    return pattern;
}

const icu::RegexPattern& iMeanOneWord() {
    static const icu::RegexPattern& pattern = compile("selfCorrection.iMeanOneWord", iMeanSource(kWord));
    return pattern;
}

// Rule 3: "X actually make that Y", "X, actually, change that to Y"; the match
// is everything before Y.
const std::u16string kMakeThat = u"(?:make\\s++that|change\\s++that\\s++to)\\s++(?=\\w)";

const icu::RegexPattern& actuallyMakeThat() {
    static const icu::RegexPattern& pattern =
        compile("selfCorrection.actuallyMakeThat",
                kWordStart + u"(?>" + kWord + u")(?:\\s*+,)?\\s*+actually\\s*+,?\\s*+" + kMakeThat);
    return pattern;
}

// Rule 3 without "actually": "X, make that Y". Group 1 is X.
const icu::RegexPattern& commaMakeThat() {
    static const icu::RegexPattern& pattern =
        compile("selfCorrection.commaMakeThat", kWordStart + u"((?>" + kWord + u"))\\s*+,\\s*+" + kMakeThat);
    return pattern;
}

// Rule 4: "wait, not X but " with X of one or two words (group 1); Y follows.
const icu::RegexPattern& waitNot() {
    static const icu::RegexPattern& pattern =
        compile("selfCorrection.waitNot",
                kWordStart + u"wait\\s*+,?\\s*+not\\s++(" + kWord + u"(?:\\s++" + kWord + u")?)\\s++but\\s++(?=\\w)");
    return pattern;
}

// Rule 5.
const icu::RegexPattern& retractionPhrase() {
    static const icu::RegexPattern& pattern =
        compile("selfCorrection.retraction",
                kWordStart + u"(?:scratch\\s++that|delete\\s++that|never\\s++mind)(?![\\w'\u2019-])");
    return pattern;
}

// A character of a word as \w takes it.
bool isWordCharacter(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 || c == 0x200C || c == 0x200D;
}

int32_t wordEnd(const icu::UnicodeString& text, int32_t start) {
    int32_t end = start;
    while (end < text.length() && isWordCharacter(text.char32At(end))) end = text.moveIndex32(end, 1);
    return end;
}

// Two words alike enough that one can stand for the other after a bare
// "make that": both numbers, or both capitalized (names, days, places).
bool areAlike(const icu::UnicodeString& text, int32_t first, int32_t firstLength, int32_t second) {
    const int32_t secondLength = wordEnd(text, second) - second;
    auto isNumber = [&](int32_t start, int32_t length) {
        return u_isdigit(text.char32At(start)) || isNumberWord(text, start, length);
    };
    if (isNumber(first, firstLength) && isNumber(second, secondLength)) return true;
    return u_isupper(text.char32At(first)) && u_isupper(text.char32At(second));
}

// Deletes the matches of `pattern` that `deletionStart` accepts: for each match
// it gives where the deletion starts (at the match or before it), or nothing.
template <class DeletionStart>
icu::UnicodeString deleteMatches(const icu::UnicodeString& text, const icu::RegexPattern& pattern,
                                 DeletionStart deletionStart) {
    icu::UnicodeString result;
    int32_t copied = 0;
    for (const RegexMatch& match : findAll(pattern, text)) {
        const std::optional<int32_t> start = deletionStart(match, copied);
        if (!start) continue;
        result.append(text, copied, *start - copied);
        copied = match.end;
    }
    if (copied == 0) return text;
    result.append(text, copied, text.length() - copied);
    return result;
}

icu::UnicodeString applyCommaMakeThat(const icu::UnicodeString& text) {
    return deleteMatches(text, commaMakeThat(), [&](const RegexMatch& match, int32_t) -> std::optional<int32_t> {
        if (!areAlike(text, match.start, match.group1.length(), match.end)) return std::nullopt;
        return match.start;
    });
}

// "wait" must start a clause. When the words before the comma ahead of it are
// the retracted ones ("meet Monday, wait, not Monday but Friday"), they go too.
icu::UnicodeString applyWaitNot(const icu::UnicodeString& text) {
    return deleteMatches(text, waitNot(), [&](const RegexMatch& match, int32_t copied) -> std::optional<int32_t> {
        if (!startsClause(text, match.start)) return std::nullopt;
        const int32_t mark = skipSpaceBackward(text, match.start);
        if (mark == 0 || text.charAt(mark - 1) != u',') return match.start;
        const icu::UnicodeString& retracted = match.group1;
        const int32_t end = skipSpaceBackward(text, mark - 1);
        const int32_t start = end - retracted.length();
        const bool repeated = start >= copied &&
                              text.caseCompare(start, retracted.length(), retracted, U_FOLD_CASE_DEFAULT) == 0 &&
                              (start == 0 || !isWordCharacter(text.char32At(start - 1)));
        return repeated ? start : match.start;
    });
}

// Rule 5. A phrase followed by a comma, a sentence end or the end of the text,
// and preceded by a clause mark, retracts the clause back to the mark before
// it; preceded by a sentence end, it retracts the sentence before it. With
// nothing before it, or after a word ("I never mind the noise"), it is ordinary
// speech. No mark is left doubled: "A, B, scratch that. C" becomes "A. C",
// "A. B. Scratch that. C" becomes "A. C".
//
// Each phrase looks back into the text kept so far, so a second "scratch that"
// retracts what the first one left. Everything scanned backwards is deleted,
// so the pass stays linear.
icu::UnicodeString retractClauses(const icu::UnicodeString& text) {
    const std::vector<RegexMatch> phrases = findAll(retractionPhrase(), text);
    if (phrases.empty()) return text;

    icu::UnicodeString result;
    int32_t copied = 0;
    for (const RegexMatch& phrase : phrases) {
        const int32_t after = skipSpaceForward(text, phrase.end);
        const bool atEnd = after == text.length();
        if (!atEnd && !isClauseMark(text.charAt(after)) && !isSentenceEnd(text.charAt(after))) continue;
        const bool endsSentence = atEnd || isSentenceEnd(text.charAt(after));

        result.append(text, copied, phrase.start - copied);
        copied = phrase.start;
        const int32_t lead = skipSpaceBackward(result, result.length());
        if (lead == 0) continue;
        const char16_t mark = result.charAt(lead - 1);
        const bool afterClause = isClauseMark(mark);
        if (!afterClause && !isSentenceEnd(mark)) continue;

        // The retracted clause or sentence starts after the mark before it.
        int32_t start = lead - 1;
        while (start > 0 && !isSentenceEnd(result.charAt(start - 1)) &&
               !(afterClause && isClauseMark(result.charAt(start - 1)))) {
            --start;
        }
        if (skipSpaceBackward(result, lead - 1) <= start) continue;  // nothing said there

        const bool afterClauseMark = start > 0 && isClauseMark(result.charAt(start - 1));
        if (endsSentence && afterClauseMark) {
            // "A, B, scratch that." keeps "A" and the phrase's own sentence end.
            int32_t end = start - 1;
            while (end > 0 && isWhitespaceOrLineBreak(result.charAt(end - 1))) --end;
            result.truncate(end);
            copied = after;
        } else {
            result.truncate(start);
            if (start > 0) result.append(u' ');
            copied = atEnd ? after : skipSpaceForward(text, after + 1);
        }
    }
    if (copied == 0) return text;
    result.append(text, copied, text.length() - copied);
    return result;
}

}  // namespace

icu::UnicodeString SelfCorrectionStage::rewrite(const icu::UnicodeString& text) const {
    icu::UnicodeString result = replaceAll(noCorrection(), text, icu::UnicodeString());
    result = replaceAll(iMeanTwoWords(), result, icu::UnicodeString(u"$1"));
    result = replaceAll(iMeanOneWord(), result, icu::UnicodeString(u"$1"));
    result = replaceAll(actuallyMakeThat(), result, icu::UnicodeString());
    result = applyCommaMakeThat(result);
    result = applyWaitNot(result);
    return retractClauses(result);
}

}  // namespace quillmere

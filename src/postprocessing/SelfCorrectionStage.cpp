#include "postprocessing/SelfCorrectionStage.h"

#include "postprocessing/RegexPatterns.h"
#include "postprocessing/UnicodeText.h"

#include <array>

namespace quillmere {

namespace {

struct Rewrite {
    const icu::RegexPattern& pattern;
    icu::UnicodeString replacementTemplate;
};

// Rule 1, "X, no, Y", is "\b(\w+)\s*,?\s*no\s*,?\s+(\w+)\b". The two
// "\s*,?\s*" parts backtrack quadratically over a long run of whitespace (a
// word and 100,000 spaces take minutes). Written with atomic groups it matches
// exactly the same text: whitespace before a comma or before "no" is always
// taken whole, and after "no" either a comma follows the whole run or the run
// itself is the "\s+".
const icu::RegexPattern& noCorrectionPattern() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern(
        "selfCorrection.no", u"\\b(\\w+)(?>\\s*),?\\s*no(?:(?>\\s*),)?(?>\\s+)(\\w+)\\b", UREGEX_CASE_INSENSITIVE);
    return pattern;
}

const icu::RegexPattern& noCorrectionPatternAsWritten() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern(
        "selfCorrection.noAsWritten", u"\\b(\\w+)\\s*,?\\s*no\\s*,?\\s+(\\w+)\\b", UREGEX_CASE_INSENSITIVE);
    return pattern;
}

// Rules 1 to 4; rule 5 has its own pass (see deleteRetractedSentences).
const std::array<Rewrite, 4>& patterns() {
    static const std::array<Rewrite, 4> rules{{
        {noCorrectionPattern(), icu::UnicodeString(u"$2")},
        {compileBuiltInPattern("selfCorrection.iMean", u"\\b(\\w+(?:\\s+\\w+)?),?\\s*I mean\\s+(\\w+(?:\\s+\\w+)?)",
                               UREGEX_CASE_INSENSITIVE),
         icu::UnicodeString(u"$2")},
        {compileBuiltInPattern("selfCorrection.makeThat", u"\\b(?:actually\\s+)?(?:make that|change that to)\\s+",
                               UREGEX_CASE_INSENSITIVE),
         icu::UnicodeString()},
        {compileBuiltInPattern("selfCorrection.waitNot",
                               u"\\bwait,?\\s*not\\s+(\\w+(?:\\s+\\w+)?)\\s+but\\s+(\\w+(?:\\s+\\w+)?)",
                               UREGEX_CASE_INSENSITIVE),
         icu::UnicodeString(u"$2")},
    }};
    return rules;
}

const icu::RegexPattern& retractionPhrase() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern(
        "selfCorrection.retractionPhrase", u"\\b(?:scratch that|delete that|never mind)\\b", UREGEX_CASE_INSENSITIVE);
    return pattern;
}

const icu::RegexPattern& retractedSentence() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern(
        "selfCorrection.scratchThat", u"[^.!?]*\\b(?:scratch that|delete that|never mind)\\b",
        UREGEX_CASE_INSENSITIVE);
    return pattern;
}

bool isSentenceEnd(char16_t c) {
    return c == u'.' || c == u'!' || c == u'?';
}

}  // namespace

namespace detail {

icu::UnicodeString replaceNoCorrections(const icu::UnicodeString& text) {
    return replaceAll(noCorrectionPattern(), text, icu::UnicodeString(u"$2"));
}

icu::UnicodeString replaceNoCorrectionsAsWritten(const icu::UnicodeString& text) {
    return replaceAll(noCorrectionPatternAsWritten(), text, icu::UnicodeString(u"$2"));
}

icu::UnicodeString deleteRetractedSentencesByPattern(const icu::UnicodeString& text) {
    return replaceAll(retractedSentence(), text, icu::UnicodeString());
}

// The expression matches, from its leftmost possible start, everything from the
// beginning of the sentence (after the last ".", "!" or "?", but not before the
// end of the previous match) up to the end of the LAST phrase in that sentence,
// because "[^.!?]*" is greedy and the phrases contain no sentence end. Phrases
// never overlap (none contains the start of another at a word boundary), so
// finding all of them once and walking the sentence ends gives the same matches.
icu::UnicodeString deleteRetractedSentences(const icu::UnicodeString& text) {
    const std::vector<RegexMatch> phrases = findAll(retractionPhrase(), text);
    if (phrases.empty()) return text;

    auto hasSentenceEnd = [&](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i) {
            if (isSentenceEnd(text.charAt(i))) return true;
        }
        return false;
    };

    icu::UnicodeString result;
    int32_t searchFrom = 0;  // end of the previous match
    size_t i = 0;
    while (i < phrases.size()) {
        // The match starts after the last sentence end before this phrase.
        int32_t start = phrases[i].start;
        while (start > searchFrom && !isSentenceEnd(text.charAt(start - 1))) --start;
        // It ends with the last phrase of the same sentence.
        size_t last = i;
        while (last + 1 < phrases.size() && !hasSentenceEnd(phrases[last].end, phrases[last + 1].start)) ++last;
        result.append(text, searchFrom, start - searchFrom);
        searchFrom = phrases[last].end;
        i = last + 1;
    }
    result.append(text, searchFrom, text.length() - searchFrom);
    return result;
}

}  // namespace detail

icu::UnicodeString SelfCorrectionStage::rewrite(const icu::UnicodeString& text) const {
    icu::UnicodeString result = text;
    for (const Rewrite& rule : patterns()) result = replaceAll(rule.pattern, result, rule.replacementTemplate);
    return detail::deleteRetractedSentences(result);
}

}  // namespace quillmere

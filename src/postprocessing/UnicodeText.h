#pragma once

// Conversions and character classes shared by the text stages. Stages work on
// UTF-16 (icu::UnicodeString) so the regular expressions, grapheme clusters and
// case mapping are ICU's; callers hand in and get back UTF-8.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Decodes UTF-8; every ill-formed sequence becomes U+FFFD, so no stage ever
// sees broken text.
icu::UnicodeString fromUtf8(std::string_view text);
// Encodes as UTF-8 (an unpaired surrogate, which the stages never produce,
// would become U+FFFD).
std::string toUtf8(const icu::UnicodeString& text);

// The tab and every Unicode space separator (general category Zs); line breaks
// are not horizontal whitespace.
bool isHorizontalWhitespace(UChar32 c);
// Whitespace and line breaks: every separator (Zs, Zl, Zp), U+0009 to U+000D
// and U+0085.
bool isWhitespaceOrLineBreak(UChar32 c);

// ".", "!" and "?" end a sentence; ",", ";" and ":" end a clause within one.
bool isSentenceEnd(UChar32 c);
bool isClauseMark(UChar32 c);

// The position just after the last character before `end` that is neither
// whitespace nor a segment delimiter (0 when there is none): where the words
// or punctuation before `end` stop.
int32_t skipSpaceBackward(const icu::UnicodeString& text, int32_t end);
// The first position from `start` on that is not whitespace or a line break.
int32_t skipSpaceForward(const icu::UnicodeString& text, int32_t start);

// Whether a clause may start at `position`: only whitespace and segment
// delimiters lie between it and the start of the text or a sentence or clause mark.
bool startsClause(const icu::UnicodeString& text, int32_t position);

icu::UnicodeString trimHorizontalWhitespace(const icu::UnicodeString& text);
icu::UnicodeString trimWhitespaceAndLineBreaks(const icu::UnicodeString& text);

// Replaces every non-overlapping match of `pattern` in `text`, in one
// left-to-right pass, by `replacementTemplate` ("$1" names capture group 1).
icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacementTemplate);

// A match of a pattern: where it lies, in UTF-16 code units, and its groups.
struct RegexMatch {
    int32_t start = 0;
    int32_t end = 0;
    icu::UnicodeString group1;  // empty when the pattern has no group 1
};

// Every non-overlapping match, left to right.
std::vector<RegexMatch> findAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text);

}  // namespace quillmere

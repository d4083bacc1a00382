#include "postprocessing/UnicodeText.h"

#include "platform/Log.h"
#include "postprocessing/PostProcessingStage.h"

#include <unicode/uchar.h>

#include <memory>

namespace quillmere {

namespace {

const Logger& logger() {
    static const Logger log("PostProcess");
    return log;
}

}  // namespace

icu::UnicodeString fromUtf8(std::string_view text) {
    // fromUTF8 substitutes U+FFFD for every ill-formed sequence.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isHorizontalWhitespace(UChar32 c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isWhitespaceOrLineBreak(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isSentenceEnd(UChar32 c) { return c == u'.' || c == u'!' || c == u'?'; }

bool isClauseMark(UChar32 c) { return c == u',' || c == u';' || c == u':'; }

int32_t skipSpaceBackward(const icu::UnicodeString& text, int32_t end) {
    while (end > 0 && (isWhitespaceOrLineBreak(text.charAt(end - 1)) || text.charAt(end - 1) == kSegmentDelimiter)) {
        --end;
    }
    return end;
}

int32_t skipSpaceForward(const icu::UnicodeString& text, int32_t start) {
    while (start < text.length() && isWhitespaceOrLineBreak(text.charAt(start))) ++start;
    return start;
}

bool startsClause(const icu::UnicodeString& text, int32_t position) {
    const int32_t before = skipSpaceBackward(text, position);
    return before == 0 || isSentenceEnd(text.charAt(before - 1)) || isClauseMark(text.charAt(before - 1));
}

namespace {

template <class Predicate>
icu::UnicodeString trimWhere(const icu::UnicodeString& text, Predicate drop) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end) {
        const UChar32 c = text.char32At(start);
        if (!drop(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!drop(text.char32At(previous))) break;
        end = previous;
    }
    if (start == 0 && end == text.length()) return text;
    return icu::UnicodeString(text, start, end - start);
}

}  // namespace

icu::UnicodeString trimHorizontalWhitespace(const icu::UnicodeString& text) {
    return trimWhere(text, isHorizontalWhitespace);
}

icu::UnicodeString trimWhitespaceAndLineBreaks(const icu::UnicodeString& text) {
    return trimWhere(text, isWhitespaceOrLineBreak);
}

icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacementTemplate) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) {
        logger().error("Could not match \"{}\": {}", toUtf8(pattern.pattern()), u_errorName(status));
        return text;
    }
    icu::UnicodeString result = matcher->replaceAll(replacementTemplate, status);
    if (U_FAILURE(status)) {
        // Stages never fail: a match that runs out of resources leaves the text as it was.
        logger().error("Could not replace \"{}\": {}", toUtf8(pattern.pattern()), u_errorName(status));
        return text;
    }
    return result;
}

std::vector<RegexMatch> findAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    std::vector<RegexMatch> matches;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) {
        logger().error("Could not match \"{}\": {}", toUtf8(pattern.pattern()), u_errorName(status));
        return matches;
    }
    const bool hasGroup = matcher->groupCount() >= 1;
    while (matcher->find(status) && U_SUCCESS(status)) {
        RegexMatch match;
        match.start = matcher->start(status);
        match.end = matcher->end(status);
        if (hasGroup) match.group1 = matcher->group(1, status);
        matches.push_back(std::move(match));
    }
    if (U_FAILURE(status)) {
        logger().error("Could not match \"{}\": {}", toUtf8(pattern.pattern()), u_errorName(status));
        return {};
    }
    return matches;
}

}  // namespace quillmere

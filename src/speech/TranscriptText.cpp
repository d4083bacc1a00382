#include "speech/TranscriptText.h"

#include <memory>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quillmere {
namespace {

// Compiled once per process; a pattern that does not compile is a programming error.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status)) throw std::logic_error(std::string("bad built-in pattern ") + pattern);
    return compiled;
}

struct AnnotationPatterns {
    std::unique_ptr<icu::RegexPattern> brackets = compile("\\[.*?\\]");
    std::unique_ptr<icu::RegexPattern> parentheses = compile("\\(.*?\\)");
    std::unique_ptr<icu::RegexPattern> multiSpace = compile("\\s{2,}");
};

const AnnotationPatterns& patterns() {
    static const AnnotationPatterns instance;
    return instance;
}

icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacement) {
    UErrorCode status = U_ZERO_ERROR;
    // A matcher per call: RegexMatcher is not shareable across threads, the pattern is.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = matcher->replaceAll(replacement, status);
    return U_FAILURE(status) ? text : result;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string trimWhitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string stripAnnotations(std::string_view text) {
    const auto& p = patterns();
    icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    value = replaceAll(*p.brackets, value, icu::UnicodeString());
    value = replaceAll(*p.parentheses, value, icu::UnicodeString());
    value = replaceAll(*p.multiSpace, value, icu::UnicodeString(u" "));
    return trimWhitespace(toUtf8(value));
}

std::string transcriptFromResults(const std::vector<std::string>& results) {
    std::string joined;
    for (size_t i = 0; i < results.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += results[i];
    }
    return stripAnnotations(trimWhitespace(joined));
}

}  // namespace quillmere

/*
 * Cleans recognizer output with ICU regular expressions and a Unicode whitespace trim. Plain text
 * goes through three compiled patterns in a fixed order, then a trim. Word lists are cleaned by
 * marking annotation spans in their joined text and passing what remains of each word through the
 * text clean-up. transcriptOf applies this per segment, and Transcript::text joins the kept
 * segments.
 */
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
    // With no flags, "." does not match a line terminator, which is what keeps a span from
    // crossing a line break; the lazy ".*?" ends it at the nearest closing character.
    std::unique_ptr<icu::RegexPattern> brackets = compile("\\[.*?\\]");
    std::unique_ptr<icu::RegexPattern> parentheses = compile("\\(.*?\\)");
    // Runs of two or more whitespace characters, line breaks included, collapse to one space.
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
    // An ICU failure returns the input unchanged, so the text comes back uncleaned rather than
    // empty.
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
        // Stops at the first invalid UTF-8 sequence (c < 0), so malformed bytes are kept rather
        // than trimmed.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // U8_PREV takes begin as its lower bound, so the backward scan never crosses the front
        // trim; all-whitespace input gives an empty string.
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
    // Worked through: "[BLANK_AUDIO] hello  (music) there" loses its brackets, then its
    // parentheses, leaving " hello   there", which collapses and trims to "hello there".
    value = replaceAll(*p.brackets, value, icu::UnicodeString());
    value = replaceAll(*p.parentheses, value, icu::UnicodeString());
    value = replaceAll(*p.multiSpace, value, icu::UnicodeString(u" "));
    return trimWhitespace(toUtf8(value));
}

std::vector<RecognizedWord> stripAnnotations(const std::vector<RecognizedWord>& words) {
    // The spans are found as the patterns find them ("[" to the nearest "]",
    // then "(" to the nearest ")", never across a line break) in the joined
    // text, so an annotation spread over several words goes as a whole.
    std::string joined;
    // starts[w] is the byte offset of word w in joined: "[BLANK" and "_AUDIO]" become "[BLANK
    // _AUDIO]" with starts 0 and 7.
    std::vector<size_t> starts;
    for (const auto& word : words) {
        if (!joined.empty()) joined += ' ';
        starts.push_back(joined.size());
        joined += word.text;
    }
    std::vector<bool> removed(joined.size(), false);
    auto removeSpans = [&](char open, char close) {
        size_t at = 0;
        while (at < joined.size()) {
            // Bytes already removed are skipped, so the parentheses pass never opens inside a
            // bracket span.
            if (removed[at] || joined[at] != open) {
                ++at;
                continue;
            }
            size_t end = at + 1;
            while (end < joined.size() && (removed[end] || (joined[end] != close && joined[end] != '\n'))) ++end;
            // Without a closing character before the end or a line break, the opening character is
            // kept and the scan moves past it.
            if (end >= joined.size() || joined[end] == '\n') {
                ++at;
                continue;
            }
            // The whole span is marked, including the joining spaces, so every word it touches
            // loses that part.
            for (size_t i = at; i <= end; ++i) removed[i] = true;
            at = end + 1;
        }
    };
    removeSpans('[', ']');
    removeSpans('(', ')');

    std::vector<RecognizedWord> kept;
    for (size_t w = 0; w < words.size(); ++w) {
        std::string rest;
        for (size_t i = 0; i < words[w].text.size(); ++i) {
            if (!removed[starts[w] + i]) rest += words[w].text[i];
        }
        // The rest goes through the text clean-up as well, which trims it; in the example above
        // both "[BLANK" and "_AUDIO]" end up empty and are dropped.
        std::string text = stripAnnotations(rest);
        if (!text.empty()) kept.push_back({std::move(text), words[w].span});
    }
    return kept;
}

Transcript transcriptOf(const std::vector<RecognizedSegment>& results) {
    Transcript transcript;
    for (const auto& result : results) {
        // The transcript's language comes from the first result, even if that segment is later
        // dropped as empty.
        if (transcript.language.empty()) transcript.language = result.language;
        RecognizedSegment segment;
        segment.span = result.span;
        segment.language = result.language;
        if (result.words.empty()) {
            segment.text = stripAnnotations(result.text);
        } else {
            segment.words = stripAnnotations(result.words);
            for (const auto& word : segment.words) {
                if (!segment.text.empty()) segment.text += ' ';
                segment.text += word.text;
            }
        }
        if (!segment.text.empty()) transcript.segments.push_back(std::move(segment));
    }
    return transcript;
}

std::string transcriptFromResults(const std::vector<RecognizedSegment>& results) {
    return transcriptOf(results).text();
}

std::string Transcript::text() const {
    std::string joined;
    for (const auto& segment : segments) {
        if (!joined.empty()) joined += ' ';
        joined += segment.text;
    }
    return joined;
}

}  // namespace quillmere

#pragma once

// Byte-level UTF-8 helpers for the transcript format: strict validation (the
// readers reject what is not UTF-8), repair for text we write, the trims the
// format relies on, and the split of transcript text into words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

struct Utf8Check {
    bool valid = false;
    // Invalid only because the last sequence is cut off by the end of the
    // bytes (a read that stopped inside a character).
    bool truncatedAtEnd = false;
    size_t validPrefix = 0;  // bytes before the first problem
};

// Rejects overlong forms, surrogates and code points above U+10FFFF.
Utf8Check checkUtf8(std::string_view bytes);
inline bool isValidUtf8(std::string_view bytes) { return checkUtf8(bytes).valid; }

// Replaces every invalid sequence by U+FFFD; valid text is returned unchanged.
std::string toValidUtf8(std::string_view bytes);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos`.
char32_t decodeUtf8(std::string_view text, size_t& pos);
void appendUtf8(std::string& out, char32_t codePoint);

// Spaces and tabs only; carriage returns and other white space stay.
std::string_view trimSpacesAndTabs(std::string_view text);
// Unicode white space and line breaks (space separators, tab, LF, VT, FF, CR,
// NEL, U+2028, U+2029) at both ends of valid UTF-8.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// The words of `text` between single spaces (U+0020), empty ones left out.
// Tabs, line breaks and other white space stay inside words, as do
// punctuation and every multi-byte character: transcript text separates its
// words with plain spaces, and a space byte never occurs inside a UTF-8
// sequence.
std::vector<std::string_view> splitOnSpaces(std::string_view text);

// A decimal integer with an optional sign, ASCII digits only, that fits in 64
// bits; anything else (spaces, empty, overflow) is nullopt.
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace quillmere

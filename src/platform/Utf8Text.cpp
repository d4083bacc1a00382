#include "platform/Utf8Text.h"

#include <unicode/uchar.h>

#include <limits>

namespace quillmere {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts and the allowed range of its
// second byte (which rules out overlongs, surrogates and values past U+10FFFF).
struct LeadInfo {
    int length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
};

LeadInfo leadInfo(unsigned char byte) {
    if (byte < 0x80) return {1};
    if (byte >= 0xC2 && byte <= 0xDF) return {2};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {3};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {0};
}

// Length of the valid sequence at `pos`; 0 when invalid. Sets `cutOff` when
// the bytes present are a valid beginning that the end of input interrupts.
size_t validSequenceAt(std::string_view bytes, size_t pos, bool& cutOff) {
    cutOff = false;
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    const LeadInfo info = leadInfo(lead);
    if (info.length == 0) return 0;
    for (int i = 1; i < info.length; ++i) {
        if (pos + i >= bytes.size()) {
            cutOff = true;
            return 0;
        }
        const auto byte = static_cast<unsigned char>(bytes[pos + i]);
        if (i == 1 ? (byte < info.secondLow || byte > info.secondHigh) : !isContinuation(byte)) return 0;
    }
    return static_cast<size_t>(info.length);
}

bool isWhitespaceOrNewline(char32_t c) {
    if (c == U'\t' || (c >= U'\n' && c <= U'\r') || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Utf8Check checkUtf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        bool cutOff = false;
        const size_t length = validSequenceAt(bytes, pos, cutOff);
        if (length == 0) return Utf8Check{false, cutOff, pos};
        pos += length;
    }
    return Utf8Check{true, false, bytes.size()};
}

std::string toValidUtf8(std::string_view bytes) {
    const Utf8Check check = checkUtf8(bytes);
    if (check.valid) return std::string(bytes);
    std::string out(bytes.substr(0, check.validPrefix));
    size_t pos = check.validPrefix;
    while (pos < bytes.size()) {
        bool cutOff = false;
        size_t length = static_cast<unsigned char>(bytes[pos]) < 0x80 ? 1 : validSequenceAt(bytes, pos, cutOff);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
            // A broken sequence's continuation bytes belong to one replacement.
            while (pos < bytes.size() && isContinuation(static_cast<unsigned char>(bytes[pos]))) ++pos;
            continue;
        }
        out.append(bytes.substr(pos, length));
        pos += length;
    }
    return out;
}

char32_t decodeUtf8(std::string_view text, size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const int length = leadInfo(lead).length;
    if (length <= 1 || pos + static_cast<size_t>(length) > text.size()) {
        ++pos;
        return length == 1 ? lead : 0xFFFD;
    }
    char32_t value = lead & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    pos += static_cast<size_t>(length);
    return value;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && isSpaceOrTab(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpaceOrTab(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> splitOnSpaces(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at <= text.size()) {
        size_t space = text.find(' ', at);
        if (space == std::string_view::npos) space = text.size();
        if (space > at) words.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    return words;
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    while (!text.empty()) {
        size_t pos = 0;
        if (!isWhitespaceOrNewline(decodeUtf8(text, pos))) break;
        text.remove_prefix(pos);
    }
    while (!text.empty()) {
        size_t start = text.size() - 1;
        while (start > 0 && isContinuation(static_cast<unsigned char>(text[start]))) --start;
        size_t pos = start;
        if (!isWhitespaceOrNewline(decodeUtf8(text, pos))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate negatively so that the most negative value fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kMin) return std::nullopt;
        return -value;
    }
    return value;
}

}  // namespace quillmere

/*
 * Turns strings into YAML front-matter scalars and reads back the tagged form. Each value is
 * written one of three ways: plain, double-quoted as it stands, or as a "!!str"-tagged
 * double-quoted scalar whose body escapeDoubleQuoted builds on one line. That body never holds
 * "---" or the caller's key literally, because both are broken up with \x escapes.
 * decodeTaggedFrontMatterValue undoes only the tagged form, accepting YAML's double-quoted
 * escapes, and returns nullopt for anything else.
 */
#include "transcripts/FrontMatterValue.h"

#include "platform/Utf8Text.h"

#include <array>
#include <cstdio>

namespace quillmere {

namespace {

constexpr std::string_view kTag = "!!str";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Code points YAML does not allow raw in a scalar or treats as line breaks.
bool needsEscape(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

bool hasCharacterNeedingEscape(std::string_view value) {
    // decodeUtf8 moves pos past each code point it reads, so the loop advances without an
    // increment of its own.
    for (size_t pos = 0; pos < value.size();) {
        if (needsEscape(decodeUtf8(value, pos))) return true;
    }
    return false;
}

// The body of a YAML double-quoted scalar, on one line, without "---" and
// without `key` (both broken up with \x escapes).
std::string escapeDoubleQuoted(std::string_view value, std::string_view key) {
    std::string out;
    out.reserve(value.size() + 8);
    // The key minus its last character. Once the output ends with this stem, the key's last
    // character is escaped. For key "title:", a ':' that follows "title" is written as \x3A.
    const std::string_view keyStem = key.empty() ? std::string_view() : key.substr(0, key.size() - 1);
    for (size_t pos = 0; pos < value.size();) {
        const char32_t c = decodeUtf8(value, pos);
        char escaped[16];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x100 && needsEscape(c)) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            out += escaped;
        } else if (needsEscape(c)) {
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        } else if (c == '-' && endsWith(out, "--")) {
            out += "\\x2D";
        } else if (!key.empty() && c == static_cast<char32_t>(key.back()) && endsWith(out, keyStem)) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            out += escaped;
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

// Built by appending: GCC 12 reports a false -Wrestrict for "\"" + string at -O3.
std::string quoted(std::string_view prefix, std::string_view body) {
    std::string out;
    out.reserve(prefix.size() + body.size() + 2);
    out.append(prefix);
    out += '"';
    out.append(body);
    out += '"';
    return out;
}

std::string tagged(std::string_view value, std::string_view key) {
    return quoted("!!str ", escapeDoubleQuoted(value, key));
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Whether YAML reads `value` as a plain (unquoted) scalar back as the same
// string. Deliberately strict: anything unusual takes the tagged form.
bool isPlainSafe(std::string_view value) {
    if (value.empty()) return false;
    const auto first = static_cast<unsigned char>(value.front());
    // A value must start with an ASCII letter or a non-ASCII byte. This keeps out digits and YAML
    // indicator characters such as - [ { & * ! | > ' " % @, which would change how the value is
    // read.
    if (!isAsciiLetter(first) && first < 0x80) return false;
    // A trailing blank would be trimmed by the reader, and a trailing ':' makes the value read as
    // a mapping key.
    if (isBlank(value.back()) || value.back() == ':') return false;
    // ": " starts a mapping and " #" starts a comment, anywhere in a plain scalar.
    if (value.find(": ") != std::string_view::npos || value.find(" #") != std::string_view::npos) return false;
    if (value.find("---") != std::string_view::npos) return false;
    if (hasCharacterNeedingEscape(value)) return false;
    // Words that YAML 1.1 readers turn into booleans or null.
    static constexpr std::array<std::string_view, 10> kSpecialWords{"null", "true", "false", "yes", "no",
                                                                    "on",   "off",  "y",     "n",   "~"};
    // The words are compared in lowercase, so "True" and "YES" are caught as well.
    const std::string lower = asciiLower(value);
    for (auto word : kSpecialWords) {
        if (lower == word) return false;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<char32_t> readHex(std::string_view text, size_t& pos, size_t digits) {
    // On any failure pos is left unmoved. At most 8 hex digits are read, which fits in a char32_t;
    // values above 0x10FFFF are rejected by the caller.
    if (pos + digits > text.size()) return std::nullopt;
    char32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int digit = hexDigit(text[pos + i]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    pos += digits;
    return value;
}

}  // namespace

std::string quotedFrontMatterValue(std::string_view value, std::string_view key) {
    // A value is written between quotes without escaping only when nothing in it needs escaping:
    // no quote, no backslash, no "---", no key, no blank at either end and no control character.
    // Anything else takes the tagged form.
    const bool plain =
        value.find('"') == std::string_view::npos && value.find('\\') == std::string_view::npos &&
        value.find("---") == std::string_view::npos && (key.empty() || value.find(key) == std::string_view::npos) &&
        (value.empty() || (!isBlank(value.front()) && !isBlank(value.back()))) && !hasCharacterNeedingEscape(value);
    if (plain) return quoted({}, value);
    return tagged(value, key);
}

std::string attendeeFrontMatterValue(std::string_view name) {
    // Names that fail isPlainSafe are tagged with no key to break up.
    if (isPlainSafe(name)) return std::string(name);
    return tagged(name, {});
}

std::string tagFrontMatterValue(std::string_view tag) {
    // Besides the plain-scalar checks, tags must not contain ",[]{}", which YAML treats as flow
    // indicators.
    if (isPlainSafe(tag) && tag.find_first_of(",[]{}") == std::string_view::npos) return std::string(tag);
    // Tags are never read back, so an ordinary quoted string does.
    return quoted({}, escapeDoubleQuoted(tag, {}));
}

std::optional<std::string> decodeTaggedFrontMatterValue(std::string_view text) {
    // Removes a CR left over from a CRLF line ending.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.substr(0, kTag.size()) != kTag) return std::nullopt;
    text.remove_prefix(kTag.size());
    // The tag must be followed by a space or tab, as in !!str "a"; "!!strx" is rejected.
    if (text.empty() || !isBlank(text.front())) return std::nullopt;
    text = trimSpacesAndTabs(text);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    const std::string_view body = text.substr(1, text.size() - 2);

    std::string out;
    out.reserve(body.size());
    for (size_t pos = 0; pos < body.size();) {
        const char c = body[pos];
        if (c == '"') return std::nullopt;  // an unescaped quote ends the string early
        // Ordinary bytes are copied through one by one, so multibyte UTF-8 passes through
        // unchanged and is validated once at the end.
        if (c != '\\') {
            out += c;
            ++pos;
            continue;
        }
        if (++pos >= body.size()) return std::nullopt;
        const char e = body[pos++];
        std::optional<char32_t> codePoint;
        switch (e) {
        case '0': codePoint = 0; break;
        case 'a': codePoint = 0x07; break;
        case 'b': codePoint = 0x08; break;
        case 't':
        // A backslash followed by a literal tab is read as a tab, just like \t.
        case '\t': codePoint = 0x09; break;
        case 'n': codePoint = 0x0A; break;
        case 'v': codePoint = 0x0B; break;
        case 'f': codePoint = 0x0C; break;
        case 'r': codePoint = 0x0D; break;
        case 'e': codePoint = 0x1B; break;
        case ' ': codePoint = 0x20; break;
        case '"': codePoint = 0x22; break;
        case '/': codePoint = 0x2F; break;
        case '\\': codePoint = 0x5C; break;
        case 'N': codePoint = 0x85; break;
        case '_': codePoint = 0xA0; break;
        case 'L': codePoint = 0x2028; break;
        case 'P': codePoint = 0x2029; break;
        case 'x': codePoint = readHex(body, pos, 2); break;
        case 'u': codePoint = readHex(body, pos, 4); break;
        case 'U': codePoint = readHex(body, pos, 8); break;
        default: return std::nullopt;
        }
        // Rejects unreadable hex, code points beyond Unicode's range and UTF-16 surrogates, none
        // of which appendUtf8 could encode validly.
        if (!codePoint || *codePoint > 0x10FFFF || (*codePoint >= 0xD800 && *codePoint <= 0xDFFF)) return std::nullopt;
        appendUtf8(out, *codePoint);
    }
    // The copied raw bytes may not form valid UTF-8 even when every escape was valid, so the whole
    // result is checked.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

}  // namespace quillmere

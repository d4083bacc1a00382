/*
 * Turns typed search text into an FTS5 expression in two passes. termsOf splits the text into
 * quoted phrases and bare words. ftsQuery then keeps each term that holds a word character, up to
 * kMaxSearchTerms of them, wraps it in double quotes and adds a trailing star for prefix terms.
 * The input goes through toValidUtf8 before it is split.
 */
#include "search/SearchQuery.h"

#include "platform/Utf8Text.h"

#include <unicode/uchar.h>

#include <vector>

namespace quillmere {
namespace {

struct Term {
    std::string text;
    bool prefix = false;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whether the index's tokenizer would find a word in `text`: a letter, a
// digit or a private-use character, as its token characters are.
bool hasWordCharacter(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<UChar32>(decodeUtf8(text, pos));
        if (u_isalnum(c) || u_charType(c) == U_PRIVATE_USE_CHAR) return true;
    }
    return false;
}

std::vector<Term> termsOf(std::string_view input) {
    std::vector<Term> terms;
    size_t i = 0;
    while (i < input.size()) {
        if (isBlank(input[i])) {
            ++i;
            continue;
        }
        // A phrase runs to the next quote, or to the end when none follows, and keeps its inner
        // blanks: say "hi there gives the terms say and hi there. A phrase is never a prefix.
        if (input[i] == '"') {
            const size_t close = input.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? input.size() : close;
            terms.push_back(Term{std::string(input.substr(i + 1, end - i - 1)), false});
            i = close == std::string_view::npos ? input.size() : close + 1;
            continue;
        }
        size_t end = i;
        while (end < input.size() && !isBlank(input[end]) && input[end] != '"') ++end;
        std::string_view word = input.substr(i, end - i);
        Term term;
        // Every trailing star is stripped: budg** gives budg as a prefix. A lone * leaves empty
        // text, which ftsQuery then drops.
        while (!word.empty() && word.back() == '*') {
            word.remove_suffix(1);
            term.prefix = true;
        }
        term.text = std::string(word);
        terms.push_back(std::move(term));
        i = end;
    }
    return terms;
}

}  // namespace

std::optional<std::string> ftsQuery(std::string_view input) {
    const std::string text = toValidUtf8(input);
    std::string query;
    size_t kept = 0;
    for (const Term& term : termsOf(text)) {
        // Only written terms count, so skipped punctuation-only terms do not use up the limit.
        if (kept == kMaxSearchTerms) break;
        if (!hasWordCharacter(term.text)) continue;
        if (!query.empty()) query += ' ';
        query += '"';
        for (char c : term.text) {
            if (c == '"') query += '"';
            query += c;
        }
        query += '"';
        // The star goes after the closing quote, as in "budg"*.
        if (term.prefix) query += '*';
        ++kept;
    }
    // For example, empty input or "!! ?" keeps no term.
    if (query.empty()) return std::nullopt;
    return query;
}

}  // namespace quillmere

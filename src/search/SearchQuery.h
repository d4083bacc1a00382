#pragma once

// What a user types into a search field, made into an FTS5 query. The input
// is only ever text: every word and every "quoted phrase" becomes a quoted
// FTS string, so operators, brackets, column filters and stray quotes typed
// by the user match as the words they contain and can never make the query
// fail. A word that ends in "*" matches as a prefix (budg* finds budget).
// A quote left open runs to the end of the input.

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The terms a query keeps; words after these are ignored (the query is
// already narrow enough, and each term costs a scan of its posting list).
inline constexpr size_t kMaxSearchTerms = 32;

// The FTS5 expression, every term required; nullopt when the input holds no
// word to look for (empty, blanks, punctuation only).
std::optional<std::string> ftsQuery(std::string_view input);

}  // namespace quillmere

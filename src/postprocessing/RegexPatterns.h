#pragma once

// Regular expressions that are part of the program. Each is compiled once per
// process, on first use (safe under concurrent first use), and shared by every
// thread: ICU patterns are immutable, and each use makes its own matcher.

#include <unicode/regex.h>

#include <cstdint>
#include <string_view>

namespace quillmere {

// Compiles a built-in pattern and keeps it for the rest of the process. One that
// does not compile is a programming error: the process stops with a message
// naming the pattern.
const icu::RegexPattern& compileBuiltInPattern(std::string_view name, std::u16string_view pattern, uint32_t flags = 0);

// Patterns shared by the speech engine and the text stages, compiled without options.
struct RegexPatterns {
    static const icu::RegexPattern& brackets();     // \[.*?\]
    static const icu::RegexPattern& parentheses();  // \(.*?\)
    static const icu::RegexPattern& multiSpace();   // \s{2,}
};

}  // namespace quillmere

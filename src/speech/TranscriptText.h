#pragma once

// Text clean-up of recognizer output.

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Removes the recognizer's non-speech annotations such as "[BLANK_AUDIO]" or
// "(music)": bracketed and parenthesised spans (shortest match, not across a
// line break), then runs of whitespace become one space, then both ends are
// trimmed. Invalid UTF-8 comes out as U+FFFD.
std::string stripAnnotations(std::string_view text);

// Trims Unicode whitespace and line breaks from both ends.
std::string trimWhitespace(std::string_view text);

// The text of one transcription: the result texts joined with single spaces,
// trimmed, annotations stripped.
std::string transcriptFromResults(const std::vector<std::string>& results);

}  // namespace quillmere

#pragma once

// Text clean-up of recognizer output.

#include "speech/RecognizedSpeech.h"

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

// The same for words: the annotations are found in the words' text joined
// with single spaces, what is left of each word is trimmed, and words left
// empty are dropped. The others keep their times.
std::vector<RecognizedWord> stripAnnotations(const std::vector<RecognizedWord>& words);

// An engine's results, cleaned: a segment with words takes its text from its
// cleaned words, one without from its own cleaned text; segments left empty
// are dropped.
Transcript transcriptOf(const std::vector<RecognizedSegment>& results);

// The text of one transcription: the cleaned segments joined with single spaces.
std::string transcriptFromResults(const std::vector<RecognizedSegment>& results);

}  // namespace quillmere

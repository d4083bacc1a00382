#pragma once

// One place a search found: the meeting, the field, a snippet of the text
// around the match, and where in the transcript it was said.

#include "model/Meeting.h"
#include "search/SearchDocument.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// A snippet of the matched text: pieces in order, the matched words marked.
struct SnippetPart {
    std::string text;
    bool match = false;
    bool operator==(const SnippetPart&) const = default;
};

struct SearchHit {
    std::filesystem::path file;  // the meeting's transcript file
    std::string title;
    DateTime date{};
    SearchField field = SearchField::title;
    std::vector<SnippetPart> snippet;
    // Transcript hits: the segment's place among the meeting's segments, its
    // time in seconds from the start and its speaker.
    std::optional<int> segment;
    std::optional<double> time;
    std::optional<std::string> speaker;
};

// The snippet as one text with each match between `open` and `close`.
std::string markedSnippet(const std::vector<SnippetPart>& snippet, std::string_view open, std::string_view close);

}  // namespace quillmere

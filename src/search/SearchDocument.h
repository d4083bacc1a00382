#pragma once

// What the index keeps of one meeting file: its title and date for the
// results, and the pieces of text a search can land on, each with the field
// it came from. A transcript segment keeps its time and speaker, so a hit
// can open the meeting at that point.

#include "model/Meeting.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

enum class SearchField { title, attendees, tags, notes, summary, transcript };

// "title", "attendees", "tags", "notes", "summary", "transcript".
std::string_view toString(SearchField field);
std::optional<SearchField> searchFieldFromString(std::string_view name);

struct SearchEntry {
    SearchField field = SearchField::title;
    std::string text;
    // Transcript segments only: the segment's place among the meeting's
    // segments (0 first), its time in seconds from the start, its speaker.
    std::optional<int> segment;
    std::optional<double> time;
    std::optional<std::string> speaker;
};

struct SearchDocument {
    std::string title;
    DateTime date{};
    std::vector<SearchEntry> entries;
};

// The document of a file whose whole text is `text` (any bytes: what is not
// UTF-8 is repaired first). A file without front matter is a plain note: its
// name is the title and all its text the notes. `now` dates a file without a
// readable date.
SearchDocument searchDocument(std::string_view text, const std::filesystem::path& file, DateTime now);

}  // namespace quillmere

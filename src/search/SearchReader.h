#pragma once

// Searches the index the writer (SearchIndex) keeps, on a read-only
// connection of its own: many readers and the one writer work side by side
// (write-ahead logging). A reader belongs to one thread at a time.

#include "model/Meeting.h"
#include "platform/Result.h"
#include "search/SearchDocument.h"
#include "search/SearchError.h"
#include "search/Sqlite.h"

#include <sys/types.h>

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

class SearchReader {
public:
    // At most this many hits per query, whatever is asked.
    static constexpr size_t kMaxLimit = 500;

    explicit SearchReader(std::filesystem::path indexFile);

    // The best hits first (bm25). Input is plain text (see ftsQuery): input
    // with nothing to look for gives no hits. Fails only when there is no
    // index to read yet or it cannot be read.
    Result<std::vector<SearchHit>, SearchError> search(std::string_view input, size_t limit);

private:
    Result<void, SearchError> ensureOpen();

    std::filesystem::path file_;
    std::optional<SqliteConnection> connection_;
    // The file the connection reads: a writer that made the index anew
    // replaced it, and the reader follows.
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace quillmere

#pragma once

// Searches the index the writer (SearchIndex) keeps, on a read-only
// connection of its own: many readers and the one writer work side by side
// (write-ahead logging). A reader belongs to one thread at a time.

#include "platform/Result.h"
#include "search/SearchError.h"
#include "search/SearchHit.h"
#include "search/Sqlite.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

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

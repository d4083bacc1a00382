#pragma once

// The full-text index of the transcript folder, written. The Markdown files
// stay the only truth: the index is a cache of them in its own SQLite file
// (FTS5, WAL) in the data folder, checked against each file's size and
// modification time (reconcile), kept current one file at a time (update,
// remove), and made anew whenever the file is missing, damaged, unwritable or
// of another schema. Nothing here ever writes into the transcript folder.
//
// One writer: every call comes from the same thread (the file worker), one
// at a time. Readers (SearchReader) use connections of their own.

#include "platform/Result.h"
#include "search/SearchError.h"
#include "search/Sqlite.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

struct ReconcileReport {
    size_t unchanged = 0;
    size_t indexed = 0;  // new or changed files read again
    size_t removed = 0;  // files gone from the folder
    size_t failed = 0;   // files that could not be read (tried again next time)
    bool finished = true;
};

class SearchIndex {
public:
    // The layout of the tables and what an entry holds; an index of another
    // version is made anew. 2: notes and summaries are kept as text, not Markdown.
    static constexpr int kSchemaVersion = 2;
    // What is read of one file: the rest of a bigger one is left out.
    static constexpr size_t kMaxIndexedBytes = 16 * 1024 * 1024;

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit SearchIndex(std::filesystem::path file, Clock now = std::chrono::system_clock::now);
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Opens the index, making it anew when it must; every other call opens it
    // first when it is not open. Fails only when not even a new one can be
    // made (a folder that cannot be written).
    Result<void, SearchError> open();
    bool isOpen() const { return connection_.has_value(); }
    const std::filesystem::path& file() const { return file_; }

    // The file's entries as it is now: read again, or removed when it is
    // gone, unreadable as a file of ours (a folder, a symbolic link) or hidden.
    Result<void, SearchError> update(const std::filesystem::path& file);
    Result<void, SearchError> remove(const std::filesystem::path& file);

    // Makes the index hold exactly the Markdown files directly in `folder`
    // (hidden files and symbolic links left out): files whose size or time
    // changed are read again, files gone are removed, and everything indexed
    // from any other folder goes.
    Result<ReconcileReport, SearchError> reconcile(const std::filesystem::path& folder);
    // The same in steps, so other file work can run in between: begin plans
    // from the folder as it is now, each next step reads at most `maxFiles`.
    Result<ReconcileReport, SearchError> beginReconcile(const std::filesystem::path& folder);
    Result<ReconcileReport, SearchError> continueReconcile(size_t maxFiles);

    // Markdown files without front matter (notes of other tools in the
    // folder) are searchable only when asked for; off by default. A change
    // has every file read again at the next reconcile.
    void setIncludeOtherMarkdown(bool include);

    // How many files the index holds.
    Result<std::size_t, SearchError> fileCount();

private:
    struct Stamp {
        std::int64_t size = 0;
        std::int64_t modified = 0;  // nanoseconds since the epoch
    };

    Result<void, SearchError> openExisting();
    Result<void, SearchError> makeAnew();
    Result<void, SearchError> createSchema();
    void close();
    // A damaged file is replaced, then the caller's work is lost: the next
    // reconcile fills the new index.
    SearchError failed(const SqliteError& error, std::string_view doing);

    // Runs `work` in one transaction, committed when it succeeds.
    Result<void, SearchError> inTransaction(const std::function<Result<void, SearchError>()>& work);
    // Fail only when the index does; a file that cannot be read is left
    // out and told in `unreadable`.
    Result<void, SearchError> write(const std::filesystem::path& file, std::optional<SearchError>& unreadable);
    Result<void, SearchError> erase(const std::filesystem::path& file);

    std::filesystem::path file_;
    Clock now_;
    bool includeOtherMarkdown_ = false;
    std::optional<SqliteConnection> connection_;
    // Counts closes: work that sees it change knows its connection went.
    unsigned generation_ = 0;

    struct Plan {
        std::vector<std::filesystem::path> toIndex;
        std::vector<std::filesystem::path> toRemove;
        ReconcileReport report;
    };
    Plan plan_;
};

}  // namespace quillmere

/*
 * Keeps an SQLite full-text index of a folder's Markdown files in step with the disk. open reopens
 * the database, or deletes and recreates it when it is unusable or has another schema version.
 * update and remove change one file, each inside one immediate transaction. beginReconcile
 * compares the folder listing with each stored size and modification time and plans which files to
 * index or drop; continueReconcile then works through that plan in batches, each its own
 * transaction. A file's entries take rowids derived from its files row id. Damage, read-only and
 * I/O errors go through failed, which rebuilds the index and bumps generation_, so a running
 * transaction notices the swap.
 */
#include "search/SearchIndex.h"

#include "platform/Directory.h"
#include "platform/FileDescriptor.h"
#include "platform/Log.h"
#include "platform/Utf8Text.h"
#include "search/SearchDocument.h"
#include "search/SearchSchema.h"
#include "transcripts/TranscriptMarkdown.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_map>

namespace quillmere {
namespace {

const Logger log("SearchIndex");

// path is a BLOB of the path's native bytes, so names that are not UTF-8 still match. size and
// modified (in nanoseconds) detect changes, and date holds seconds since the epoch. In entries
// only text is indexed. The unicode61 tokenizer with remove_diacritics 2 lets accented and
// unaccented letters match.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  path BLOB NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  title TEXT NOT NULL,
  date INTEGER NOT NULL
);
CREATE VIRTUAL TABLE entries USING fts5(
  text, field UNINDEXED, segment UNINDEXED, time UNINDEXED, speaker UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 2'
);
)sql";

std::int64_t nanoseconds(const struct timespec& time) {
    // Seconds times 10^9 plus the nanosecond part: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::string_view bytesOf(const std::filesystem::path& path) { return path.native(); }

// What the folder walk and update() index: visible ".md" files.
bool isIndexedName(std::string_view name) {
    // Hidden names, which start with a dot, are skipped. The part after the last dot must be
    // exactly "md", so "notes.MD" and "notes.md.bak" are not indexed.
    if (name.empty() || name.front() == '.') return false;
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

// The snippet markers of the reader must not occur in the text itself.
std::string withoutMarkers(std::string text) {
    // Each marker byte becomes a space, so the text keeps its length and all its other bytes.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == kMatchStart || c == kMatchEnd; }, ' ');
    return text;
}

struct ReadFile {
    std::string text;
    std::int64_t size = 0;
    std::int64_t modified = 0;
};

// The file's first bytes (all of a file up to the limit), never through a
// symbolic link; errno on failure.
std::optional<ReadFile> readIndexedFile(const std::filesystem::path& path, size_t limit, int& error) {
    // O_NOFOLLOW makes opening a symbolic link fail, and O_NONBLOCK keeps a FIFO from blocking the
    // open. The type is then checked on the open descriptor itself, so the file that is read is
    // the file that was checked.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        error = errno;
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        error = errno;
        return std::nullopt;
    }
    // EINVAL marks a file that is not regular, which write treats the same as a missing file.
    if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
        return std::nullopt;
    }
    ReadFile read;
    // size and modified describe the whole file even when only limit bytes are read, so the stored
    // stamp matches what the folder walk sees.
    read.size = info.st_size;
    read.modified = nanoseconds(info.st_mtim);
    read.text.resize(std::min(limit, static_cast<size_t>(info.st_size)));
    size_t filled = 0;
    // Reads until the buffer is full, retrying on EINTR. A file that shrank since fstat ends early
    // with a count of 0, and the text is cut to what arrived.
    while (filled < read.text.size()) {
        const ssize_t count = ::read(file.get(), read.text.data() + filled, read.text.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return std::nullopt;
        }
        if (count == 0) break;
        filled += static_cast<size_t>(count);
    }
    read.text.resize(filled);
    return read;
}

}  // namespace

SearchIndex::SearchIndex(std::filesystem::path file, Clock now) : file_(std::move(file)), now_(std::move(now)) {}

Result<void, SearchError> SearchIndex::open() {
    // Already open means nothing to do. Any failure to open the existing file, a schema mismatch
    // included, falls back to deleting and recreating it.
    if (connection_) return {};
    auto opened = openExisting();
    if (opened) return {};
    log.info("Making the search index anew: {}", opened.error());
    return makeAnew();
}

Result<void, SearchError> SearchIndex::openExisting() {
    std::error_code ignored;
    std::filesystem::create_directories(file_.parent_path(), ignored);
    auto connection = SqliteConnection::open(file_, SqliteConnection::Mode::readWrite);
    if (!connection) return fail(SearchError{connection.error().message});
    // A database opened read-only would fail every write, so it counts as unusable and gets
    // remade.
    if (sqlite3_db_readonly(connection->get(), "main") == 1) return fail(SearchError{"the index file is read-only"});
    auto version = connection->integer("PRAGMA user_version");
    if (!version) return fail(SearchError{version.error().message});
    auto tables = connection->integer("SELECT count(*) FROM sqlite_schema");
    if (!tables) return fail(SearchError{tables.error().message});
    // A database with no tables gets the schema. One that has tables but another user_version is
    // refused, which makes open rebuild it.
    if (*tables != 0 && *version != kSchemaVersion) {
        return fail(SearchError{"the index has schema " + std::to_string(*version)});
    }
    {
        auto mode = connection->prepare("PRAGMA journal_mode = WAL");
        if (!mode) return fail(SearchError{mode.error().message});
        auto step = mode->step();
        if (!step || *step != SqliteStatement::Step::row || mode->text(0) != "wal") {
            return fail(SearchError{"the index cannot use write-ahead logging"});
        }
    }
    if (auto sync = connection->execute("PRAGMA synchronous = NORMAL"); !sync)
        return fail(SearchError{sync.error().message});
    // The connection is stored before createSchema and the probe below, because both use
    // connection_ and call close when they fail.
    connection_ = std::move(*connection);
    if (*tables == 0) return createSchema();
    // Reads the tables' first pages: a damaged or cut file fails here.
    auto files = connection_->integer("SELECT count(*) FROM files");
    // The entries count runs only when the files count succeeded; otherwise the error from files
    // is kept. It asks for negative rowids, so it returns no rows but still reads the FTS5 table.
    auto entries = files ? connection_->integer("SELECT count(*) FROM entries WHERE rowid < 0") : files;
    if (!entries) {
        close();
        return fail(SearchError{entries.error().message});
    }
    return {};
}

Result<void, SearchError> SearchIndex::createSchema() {
    // The tables and user_version are set in one transaction. A file therefore either gets the
    // whole schema with its version or stays empty and is set up at the next open.
    auto created = connection_->execute("BEGIN IMMEDIATE;" + std::string(kSchema) +
                                        "PRAGMA user_version = " + std::to_string(kSchemaVersion) + "; COMMIT;");
    if (!created) {
        const SearchError error{"cannot make the search index: " + created.error().message};
        close();
        return fail(error);
    }
    return {};
}

Result<void, SearchError> SearchIndex::makeAnew() {
    // The connection and any pending reconcile plan are dropped first, since both refer to the
    // file about to be deleted.
    close();
    plan_ = {};
    // The database and its WAL, shared-memory and journal files are all unlinked, so no part of
    // the old index remains beside the new one. A file that is already absent (ENOENT) is not an
    // error.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path part = file_;
        part += suffix;
        if (::unlink(part.c_str()) != 0 && errno != ENOENT) {
            const SearchError error{"cannot replace " + part.string() + ": " + std::strerror(errno)};
            log.error("The search index is unavailable: {}", error);
            return fail(error);
        }
    }
    auto opened = openExisting();
    if (!opened) {
        log.error("The search index is unavailable: {}", opened.error());
        return opened;
    }
    return {};
}

void SearchIndex::close() {
    // generation_ changes on every close, including the one inside makeAnew, so inTransaction can
    // tell that its connection was replaced during the work.
    connection_.reset();
    ++generation_;
}

SearchError SearchIndex::failed(const SqliteError& error, std::string_view doing) {
    SearchError result{std::string(doing) + ": " + error.message};
    // The low byte of an extended result code is its primary code, so SQLITE_IOERR_READ gives
    // SQLITE_IOERR.
    const int primary = error.code & 0xff;
    // Damage, read-only and I/O errors delete and rebuild the index, whose files must then be
    // indexed again. Other errors roll back the current transaction, and the result of the
    // rollback is ignored.
    if (error.isCorruption() || primary == SQLITE_READONLY || primary == SQLITE_IOERR) {
        log.error("The search index failed ({}); making it anew", result);
        (void)makeAnew();
    } else if (connection_) {
        (void)connection_->execute("ROLLBACK");
    }
    return result;
}

Result<void, SearchError> SearchIndex::update(const std::filesystem::path& file) {
    return inTransaction([&]() -> Result<void, SearchError> {
        std::optional<SearchError> unreadable;
        auto written = write(file, unreadable);
        // A database error aborts the work. An unreadable file still commits, because its old
        // entries were erased, and the error is reported only after the commit.
        if (!written) return written;
        if (unreadable) return fail(*unreadable);
        return {};
    });
}

Result<void, SearchError> SearchIndex::remove(const std::filesystem::path& file) {
    return inTransaction([&] { return erase(file); });
}

Result<void, SearchError> SearchIndex::inTransaction(const std::function<Result<void, SearchError>()>& work) {
    if (auto opened = open(); !opened) return opened;
    // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here, before any work
    // is done.
    if (auto begun = connection_->execute("BEGIN IMMEDIATE"); !begun) return fail(failed(begun.error(), "update"));
    // Remembered so that a close or rebuild during the work can be detected.
    const unsigned generation = generation_;
    auto result = work();
    // A failed statement already rolled back, or replaced the damaged index.
    if (generation != generation_ || !connection_ || sqlite3_get_autocommit(connection_->get()) != 0) return result;
    if (auto done = connection_->execute("COMMIT"); !done) return fail(failed(done.error(), "update"));
    return result;
}

Result<void, SearchError> SearchIndex::erase(const std::filesystem::path& file) {
    auto find = connection_->prepare("SELECT id FROM files WHERE path = ?1");
    if (!find) return fail(failed(find.error(), "remove"));
    find->bindBlob(1, bytesOf(file));
    auto step = find->step();
    if (!step) return fail(failed(step.error(), "remove"));
    // No row means the file was never indexed, so there is nothing to delete.
    if (*step == SqliteStatement::Step::done) return {};
    const std::int64_t id = find->integer(0);
    auto entries = connection_->prepare("DELETE FROM entries WHERE rowid BETWEEN ?1 AND ?2");
    auto row = connection_->prepare("DELETE FROM files WHERE id = ?1");
    if (!entries) return fail(failed(entries.error(), "remove"));
    if (!row) return fail(failed(row.error(), "remove"));
    // A file's entries have rowids of the form id << kEntryBits | n, so this one range covers
    // every entry of that file and none of another file's.
    entries->bind(1, id << kEntryBits).bind(2, (id << kEntryBits) | kEntryMask);
    if (auto done = entries->run(); !done) return fail(failed(done.error(), "remove"));
    row->bind(1, id);
    if (auto done = row->run(); !done) return fail(failed(done.error(), "remove"));
    return {};
}

Result<void, SearchError> SearchIndex::write(const std::filesystem::path& file,
                                             std::optional<SearchError>& unreadable) {
    // A name outside the indexed set is only erased, which clears any rows stored for it.
    if (!isIndexedName(file.filename().native())) return erase(file);
    int error = 0;
    auto read = readIndexedFile(file, kMaxIndexedBytes, error);
    // Old rows are erased before anything is inserted, whether or not the read worked, so a
    // changed or vanished file never keeps stale entries.
    if (auto erased = erase(file); !erased) return erased;
    if (!read) {
        // Gone, or not a file of ours: nothing to index. Unreadable: tried again later.
        if (error != ENOENT && error != ENOTDIR && error != ELOOP && error != EINVAL) {
            unreadable = SearchError{"cannot read " + file.string() + ": " + std::strerror(error)};
        }
        return {};
    }
    // read->size is the whole file, while read->text holds at most kMaxIndexedBytes. Both are
    // logged in MB by shifting right 20 bits.
    if (static_cast<size_t>(read->size) > kMaxIndexedBytes) {
        log.info("Only the first {} MB of a {} MB file are searchable", kMaxIndexedBytes >> 20, read->size >> 20);
    }
    // Only the first kMetadataPrefixBytes decide whether the file is a meeting.
    const std::string head = toValidUtf8(std::string_view(read->text).substr(0, kMetadataPrefixBytes));
    const bool isMeeting = parseMetadataText(head, file, now_()).has_value();
    const SearchDocument document = searchDocument(read->text, file, now_());
    // The raw text is freed before the inserts; the document already holds its own strings.
    read->text = {};

    auto row = connection_->prepare(
        "INSERT INTO files(path, size, modified, title, date) VALUES(?1, ?2, ?3, ?4, ?5) RETURNING id");
    if (!row) return fail(failed(row.error(), "update"));
    row->bindBlob(1, bytesOf(file))
        .bind(2, read->size)
        .bind(3, read->modified)
        .bind(4, document.title)
        .bind(5, static_cast<std::int64_t>(
                     std::chrono::duration_cast<std::chrono::seconds>(document.date.time_since_epoch()).count()));
    auto step = row->step();
    if (!step) return fail(failed(step.error(), "update"));
    const std::int64_t id = row->integer(0);
    if (auto done = row->run(); !done) return fail(failed(done.error(), "update"));

    // A file that is not a meeting is remembered (so it is not read again
    // until it changes) without its words.
    if (!isMeeting && !includeOtherMarkdown_) return {};
    auto insert = connection_->prepare(
        "INSERT INTO entries(rowid, text, field, segment, time, speaker) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return fail(failed(insert.error(), "update"));
    // Entries are numbered from 0 within the file. Any past kEntryMask are dropped, since their
    // rowids would fall into the next id's range.
    std::int64_t number = 0;
    for (const SearchEntry& entry : document.entries) {
        if (number > kEntryMask) break;
        insert->bind(1, (id << kEntryBits) | number++)
            .bind(2, withoutMarkers(entry.text))
            .bind(3, toString(entry.field));
        if (entry.segment) insert->bind(4, static_cast<std::int64_t>(*entry.segment));
        if (entry.time) insert->bind(5, *entry.time);
        if (entry.speaker) insert->bind(6, *entry.speaker);
        if (auto done = insert->run(); !done) return fail(failed(done.error(), "update"));
    }
    return {};
}

Result<ReconcileReport, SearchError> SearchIndex::reconcile(const std::filesystem::path& folder) {
    auto report = beginReconcile(folder);
    while (report && !report->finished) report = continueReconcile(256);
    return report;
}

Result<ReconcileReport, SearchError> SearchIndex::beginReconcile(const std::filesystem::path& folder) {
    if (auto opened = open(); !opened) return fail(opened.error());
    // Any earlier plan is dropped; the listing below builds the new one.
    plan_ = {};
    std::unordered_map<std::string, Stamp> onDisk;
    // A folder that is missing or not a directory lists as empty, so every stored file is planned
    // for removal. Other listing errors fail and leave the plan empty.
    if (auto directory = Directory::open(folder)) {
        while (const auto name = directory->next()) {
            if (!isIndexedName(*name)) continue;
            struct stat info {};
            const std::string entry(*name);
            // AT_SYMLINK_NOFOLLOW stats a link itself, so a symbolic link is not a regular file
            // and is skipped, as readIndexedFile would reject it.
            if (::fstatat(directory->fd(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISREG(info.st_mode)) continue;
            // The keys are native path bytes, the same bytes stored in files.path, so rows and
            // listing compare directly.
            onDisk.emplace((folder / entry).native(), Stamp{info.st_size, nanoseconds(info.st_mtim)});
        }
        if (directory->readError() != 0) {
            return fail(SearchError{"cannot list " + folder.string() + ": " + std::strerror(directory->readError())});
        }
    } else if (directory.error().code != ENOENT && directory.error().code != ENOTDIR) {
        return fail(SearchError{"cannot list " + folder.string() + ": " + std::strerror(directory.error().code)});
    }

    auto rows = connection_->prepare("SELECT path, size, modified FROM files");
    if (!rows) return fail(failed(rows.error(), "reconcile"));
    for (;;) {
        auto step = rows->step();
        if (!step) return fail(failed(step.error(), "reconcile"));
        if (*step == SqliteStatement::Step::done) break;
        std::string path = rows->blob(0);
        auto found = onDisk.find(path);
        // A stored path missing from disk is removed. One whose size and modified time both match
        // is unchanged and leaves the map. One that differs stays in the map and is indexed again.
        if (found == onDisk.end()) {
            plan_.toRemove.emplace_back(std::move(path));
        } else if (found->second.size == rows->integer(1) && found->second.modified == rows->integer(2)) {
            ++plan_.report.unchanged;
            onDisk.erase(found);
        }
    }
    // What remains in the map is either new or changed.
    for (auto& [path, stamp] : onDisk) plan_.toIndex.emplace_back(path);
    // The list is sorted and batches take from its back, so files are indexed in descending path
    // order.
    std::sort(plan_.toIndex.begin(), plan_.toIndex.end());
    // When there is nothing to do, the report is finished at once.
    plan_.report.finished = plan_.toIndex.empty() && plan_.toRemove.empty();
    return plan_.report;
}

Result<ReconcileReport, SearchError> SearchIndex::continueReconcile(size_t maxFiles) {
    if (plan_.report.finished) return plan_.report;
    if (auto opened = open(); !opened) return fail(opened.error());
    // The batch works on a copy of the plan, and only a batch that commits replaces plan_.
    Plan step = plan_;
    auto stepped = inTransaction([&]() -> Result<void, SearchError> {
        size_t done = 0;
        // Removals come first and each counts against maxFiles; indexing then uses whatever budget
        // is left. With maxFiles 256 and 300 removals, this batch removes 256 files. The next
        // removes 44 and then indexes up to 212.
        while (!step.toRemove.empty() && done < maxFiles) {
            if (auto erased = erase(step.toRemove.back()); !erased) return erased;
            step.toRemove.pop_back();
            ++step.report.removed;
            ++done;
        }
        while (!step.toIndex.empty() && done < maxFiles) {
            std::optional<SearchError> unreadable;
            if (auto written = write(step.toIndex.back(), unreadable); !written) return written;
            // An unreadable file is counted as failed but does not stop the batch, and its erase
            // is still committed.
            if (unreadable) {
                log.info("Not searchable: {}", *unreadable);
                ++step.report.failed;
            } else {
                ++step.report.indexed;
            }
            step.toIndex.pop_back();
            ++done;
        }
        return {};
    });
    if (!stepped) {
        // Any error drops the whole plan, so a new beginReconcile is needed.
        plan_ = {};
        return fail(stepped.error());
    }
    plan_ = std::move(step);
    plan_.report.finished = plan_.toIndex.empty() && plan_.toRemove.empty();
    return plan_.report;
}

void SearchIndex::setIncludeOtherMarkdown(bool include) {
    // When the setting is unchanged nothing happens, so the index is not emptied.
    if (include == includeOtherMarkdown_) return;
    includeOtherMarkdown_ = include;
    // Emptying files makes the next reconcile see every file as new. If the index cannot be
    // opened, only the flag changes.
    plan_ = {};
    if (!open()) return;
    // Every file is read again with the new rule.
    if (auto cleared = connection_->execute("BEGIN IMMEDIATE; DELETE FROM entries; DELETE FROM files; COMMIT");
        !cleared) {
        (void)failed(cleared.error(), "clear");
    }
}

Result<std::size_t, SearchError> SearchIndex::fileCount() {
    if (auto opened = open(); !opened) return fail(opened.error());
    // Counts files rows, which include files remembered without entries because they are not
    // meetings.
    auto count = connection_->integer("SELECT count(*) FROM files");
    if (!count) return fail(failed(count.error(), "count"));
    return static_cast<std::size_t>(*count);
}

}  // namespace quillmere

#include "search/SearchReader.h"

#include "search/SearchQuery.h"
#include "search/SearchSchema.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillmere {
namespace {

constexpr std::string_view kQuery = R"sql(
SELECT f.path, f.title, f.date, e.field, e.segment, e.time, e.speaker, e.snippet
FROM (
  SELECT rowid, field, segment, time, speaker, rank,
         snippet(entries, 0, char(1), char(2), '…', 24) AS snippet
  FROM entries WHERE entries MATCH ?1 ORDER BY rank LIMIT ?2
) AS e
JOIN files AS f ON f.id = (e.rowid >> 20)
ORDER BY e.rank
)sql";

std::vector<SnippetPart> snippetParts(std::string_view text) {
    std::vector<SnippetPart> parts;
    bool match = false;
    size_t start = 0;
    auto flush = [&](size_t end) {
        if (end > start) {
            if (!parts.empty() && parts.back().match == match) {
                parts.back().text.append(text.substr(start, end - start));
            } else {
                parts.push_back(SnippetPart{std::string(text.substr(start, end - start)), match});
            }
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != kMatchStart && text[i] != kMatchEnd) continue;
        flush(i);
        match = text[i] == kMatchStart;
        start = i + 1;
    }
    flush(text.size());
    return parts;
}

}  // namespace

std::string markedSnippet(const std::vector<SnippetPart>& snippet, std::string_view open, std::string_view close) {
    std::string text;
    for (const auto& part : snippet) {
        if (part.match) text += open;
        text += part.text;
        if (part.match) text += close;
    }
    return text;
}

SearchReader::SearchReader(std::filesystem::path indexFile) : file_(std::move(indexFile)) {}

Result<void, SearchError> SearchReader::ensureOpen() {
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) {
        connection_.reset();
        if (errno == ENOENT) return fail(SearchError{"The search index is not ready yet."});
        return fail(SearchError{"The search index cannot be read: " + std::string(std::strerror(errno))});
    }
    if (connection_ && info.st_dev == device_ && info.st_ino == inode_) return {};
    connection_.reset();
    auto connection = SqliteConnection::open(file_, SqliteConnection::Mode::readOnly);
    if (!connection) return fail(SearchError{"The search index cannot be read: " + connection.error().message});
    // A query walks the matches' postings and sizes: a larger page cache
    // than the default (a mapped file would count its whole size as memory).
    (void)connection->execute("PRAGMA cache_size = -16384");
    connection_ = std::move(*connection);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return {};
}

Result<std::vector<SearchHit>, SearchError> SearchReader::search(std::string_view input, size_t limit) {
    const std::optional<std::string> query = ftsQuery(input);
    if (!query || limit == 0) return std::vector<SearchHit>{};
    if (auto opened = ensureOpen(); !opened) return fail(opened.error());
    auto statement = connection_->prepare(kQuery);
    if (!statement) {
        connection_.reset();
        // Being made anew right now: the tables are not there yet.
        return fail(SearchError{"The search index is not ready yet: " + statement.error().message});
    }
    statement->bind(1, *query).bind(2, static_cast<std::int64_t>(std::min(limit, kMaxLimit)));
    std::vector<SearchHit> hits;
    for (;;) {
        auto step = statement->step();
        if (!step) {
            connection_.reset();
            return fail(SearchError{"The search index cannot be read: " + step.error().message});
        }
        if (*step == SqliteStatement::Step::done) break;
        SearchHit hit;
        hit.file = statement->blob(0);
        hit.title = statement->text(1);
        hit.date = DateTime(std::chrono::seconds(statement->integer(2)));
        hit.field = searchFieldFromString(statement->text(3)).value_or(SearchField::notes);
        if (!statement->isNull(4)) hit.segment = static_cast<int>(statement->integer(4));
        if (!statement->isNull(5)) hit.time = statement->real(5);
        if (!statement->isNull(6)) hit.speaker = statement->text(6);
        hit.snippet = snippetParts(statement->text(7));
        hits.push_back(std::move(hit));
    }
    return hits;
}

}  // namespace quillmere

#include "search/SearchReader.h"

#include "search/SearchQuery.h"
#include "search/SearchSchema.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace quillmere {
namespace {

// A word said in half the meetings matches millions of entries, and ranking
// all of them takes seconds. The latest matches are ranked instead (a file
// written later has a larger id, so the newest meetings' entries come first):
// as many as this, a bound on the work of any query.
constexpr std::int64_t kRankedCandidates = 2000;

constexpr std::string_view kCandidates = R"sql(
SELECT rowid, bm25(entries) FROM entries WHERE entries MATCH ?1 ORDER BY rowid DESC LIMIT ?2
)sql";

constexpr std::string_view kHit = R"sql(
SELECT f.path, f.title, f.date, entries.field, entries.segment, entries.time, entries.speaker,
       snippet(entries, 0, char(1), char(2), '…', 24)
FROM entries JOIN files AS f ON f.id = (entries.rowid >> 20)
WHERE entries MATCH ?1 AND entries.rowid = ?2
)sql";

struct Candidate {
    std::int64_t entry = 0;
    double score = 0.0;  // bm25: lower is better
};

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
    auto unreadable = [this](const SqliteError& error) {
        connection_.reset();
        return SearchError{"The search index cannot be read: " + error.message};
    };
    auto candidates = connection_->prepare(kCandidates);
    auto hit = connection_->prepare(kHit);
    if (!candidates || !hit) {
        const std::string message = !candidates ? candidates.error().message : hit.error().message;
        connection_.reset();
        // Being made anew right now: the tables are not there yet.
        return fail(SearchError{"The search index is not ready yet: " + message});
    }
    // One snapshot for both steps: a file the writer replaces meanwhile may
    // give its id to another.
    if (auto begun = connection_->execute("BEGIN"); !begun) return fail(unreadable(begun.error()));
    candidates->bind(1, *query).bind(2, kRankedCandidates);
    std::vector<Candidate> ranked;
    for (;;) {
        auto step = candidates->step();
        if (!step) return fail(unreadable(step.error()));
        if (*step == SqliteStatement::Step::done) break;
        ranked.push_back(Candidate{candidates->integer(0), candidates->real(1)});
    }
    // The best first; of equals, the newer.
    const size_t kept = std::min({limit, kMaxLimit, ranked.size()});
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(),
                      [](const Candidate& a, const Candidate& b) {
                          return a.score != b.score ? a.score < b.score : a.entry > b.entry;
                      });
    ranked.resize(kept);

    std::vector<SearchHit> hits;
    hits.reserve(kept);
    for (const Candidate& candidate : ranked) {
        hit->reset();
        hit->bind(1, *query).bind(2, candidate.entry);
        auto step = hit->step();
        if (!step) return fail(unreadable(step.error()));
        if (*step == SqliteStatement::Step::done) continue;  // removed by the writer meanwhile
        SearchHit found;
        found.file = hit->blob(0);
        found.title = hit->text(1);
        found.date = DateTime(std::chrono::seconds(hit->integer(2)));
        found.field = searchFieldFromString(hit->text(3)).value_or(SearchField::notes);
        if (!hit->isNull(4)) found.segment = static_cast<int>(hit->integer(4));
        if (!hit->isNull(5)) found.time = hit->real(5);
        if (!hit->isNull(6)) found.speaker = hit->text(6);
        found.snippet = snippetParts(hit->text(7));
        hits.push_back(std::move(found));
    }
    candidates->reset();
    hit->reset();
    if (auto ended = connection_->execute("COMMIT"); !ended) return fail(unreadable(ended.error()));
    return hits;
}

}  // namespace quillmere

#pragma once

// The search index as the application uses it: one writer on the file
// worker, kept current by reconcile (at start and when the folder changes),
// update and remove (a file written, renamed or deleted), and a reader of
// its own on the main loop for queries.
//
// A folder watcher connects with a call per event:
//     created/changed/moved in  -> update(path)
//     deleted/moved out         -> remove(path)    (update(path) also removes a file that is gone)
//     overflow, folder changed  -> reconcile(folder)
//
// Main loop only. The index is never a reason to fail: when it cannot be
// opened or made, searches answer an error and everything else carries on.

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "platform/Subscription.h"
#include "platform/WorkerPool.h"
#include "search/SearchError.h"
#include "search/SearchIndex.h"
#include "search/SearchReader.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace quillmere {

// Where the index lives: in the data folder, never the transcript folder.
inline std::filesystem::path searchIndexFile(const std::filesystem::path& dataDir) {
    return dataDir / "search-index.sqlite";
}

class SearchService {
public:
    struct Services {
        MainLoop& loop;
        // The index file, in the data folder.
        std::filesystem::path indexFile;
        // Runs the writer's work one job at a time, in order, off the main
        // loop (the file worker); empty: on the loop.
        Executor fileWork = {};
    };
    // Files read in one step of a reconcile before other file work gets its turn.
    static constexpr size_t kFilesPerStep = 32;

    explicit SearchService(Services services);
    ~SearchService();
    SearchService(const SearchService&) = delete;
    SearchService& operator=(const SearchService&) = delete;

    // A later reconcile replaces one still running.
    void reconcile(std::filesystem::path folder);
    void update(std::filesystem::path file);
    void remove(std::filesystem::path file);
    // "Include other Markdown files": notes without front matter searchable
    // too; the folder is then read again (see SearchIndex).
    void setIncludeOtherMarkdown(bool include, std::filesystem::path folder);

    // True once a reconcile has finished: the index matches the folder.
    bool isCurrent() const { return current_; }
    // Told on the main loop after the index changed.
    Subscription observe(std::function<void(const bool&)> observer) {
        return observers_.subscribe(std::move(observer));
    }

    Result<std::vector<SearchHit>, SearchError> search(std::string_view query, size_t limit);

private:
    struct Writer;
    void submit(std::function<void(Writer&)> job);
    void changed(bool finishedReconcile);

    Services services_;
    std::shared_ptr<Writer> writer_;
    SearchReader reader_;
    bool current_ = false;
    ObserverList<bool> observers_;
    Lifetime lifetime_;
};

}  // namespace quillmere

#pragma once

// Watches the transcript folder for what other programs change there (a sync
// tool, an editor, a file manager) and tells of it a burst at a time: events
// that come close together are gathered until the folder has been quiet for
// kQuiet, or for at most kLongestWait after the first, so 500 files written
// at once make one notice, and a change shows well within a second.
//
// Only meeting files count: visible ".md" files directly in the folder (the
// autosave copy and the temporary files of an atomic write do not). When
// events were lost, the folder changed or its watch had to start again, the
// notice says "everything": whoever keeps something per file reads the
// folder again. A folder that cannot be watched (missing, refused) is tried
// again every kRetry; it counts as everything changed once watched.
//
// Main loop only; the platform watcher's thread only posts to the loop.

#include "platform/DirectoryWatcher.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace quillmere {

struct FolderChange {
    // Anything in the folder may have changed: read all of it again.
    bool everything = false;
    // Otherwise the meeting files that changed (created, rewritten, removed
    // or renamed in or out), each once, in name order.
    std::vector<std::filesystem::path> files;
};

class TranscriptFolderWatch {
public:
    static constexpr std::chrono::milliseconds kQuiet{150};
    static constexpr std::chrono::milliseconds kLongestWait{600};
    static constexpr std::chrono::seconds kRetry{2};

    struct Services {
        MainLoop& loop;
        DirectoryWatcher& watcher;
    };

    TranscriptFolderWatch(Services services, std::function<void(const FolderChange&)> changed);
    ~TranscriptFolderWatch();
    TranscriptFolderWatch(const TranscriptFolderWatch&) = delete;
    TranscriptFolderWatch& operator=(const TranscriptFolderWatch&) = delete;

    // Watches `folder` from now on (the previous folder no more). Tells
    // nothing by itself: the caller lists a new folder anyway.
    void setFolder(const std::filesystem::path& folder);
    bool isWatching() const { return watch_ != nullptr; }

private:
    void startWatch(bool announce);
    void received(std::uint64_t generation, const DirectoryChanges& changes);
    void scheduleFlush();
    void flush();

    Services services_;
    std::function<void(const FolderChange&)> changed_;
    std::filesystem::path folder_;
    std::unique_ptr<DirectoryWatch> watch_;
    // Told to each watch, so that events of a folder no longer watched are dropped.
    std::uint64_t generation_ = 0;
    bool pendingEverything_ = false;
    std::set<std::filesystem::path> pendingFiles_;
    std::optional<MonotonicClock::time_point> firstPending_;
    MonotonicClock::time_point lastEvent_{};
    ScopedTimer flushTimer_;
    ScopedTimer retryTimer_;
    Lifetime lifetime_;
};

}  // namespace quillmere

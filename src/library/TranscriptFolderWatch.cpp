#include "library/TranscriptFolderWatch.h"

#include "platform/Log.h"

#include <algorithm>

namespace quillmere {
namespace {

const Logger log("Storage");

bool isMeetingFileName(std::string_view name) {
    constexpr std::string_view extension = ".md";
    return name.size() > extension.size() && name.front() != '.' &&
           name.substr(name.size() - extension.size()) == extension;
}

}  // namespace

TranscriptFolderWatch::TranscriptFolderWatch(Services services, std::function<void(const FolderChange&)> changed)
    : services_(services), changed_(std::move(changed)) {}

TranscriptFolderWatch::~TranscriptFolderWatch() {
    lifetime_.end();
    watch_.reset();  // joins the watcher's thread
}

void TranscriptFolderWatch::setFolder(const std::filesystem::path& folder) {
    folder_ = folder;
    pendingEverything_ = false;
    pendingFiles_.clear();
    firstPending_.reset();
    flushTimer_.reset();
    startWatch(/*announce=*/false);
}

void TranscriptFolderWatch::startWatch(bool announce) {
    retryTimer_.reset();
    watch_.reset();
    const std::uint64_t generation = ++generation_;
    auto handle = lifetime_.handle();
    auto watch = services_.watcher.watch(
        folder_, [&loop = services_.loop, this, handle, generation](const DirectoryChanges& changes) {
            // On the watcher's thread: only the loop may look at this object.
            loop.post([this, handle, generation, changes] {
                if (handle.alive()) received(generation, changes);
            });
        });
    if (!watch) {
        log.info("The transcript folder {} is not watched ({}); trying again in {} s", folder_.string(),
                 watch.error().description(), static_cast<std::int64_t>(kRetry.count()));
        retryTimer_ =
            ScopedTimer(services_.loop,
                        services_.loop.postDelayed(kRetry, lifetime_.guard([this] { startWatch(/*announce=*/true); })));
        return;
    }
    watch_ = std::move(*watch);
    if (announce) {
        // What changed while nothing watched is unknown.
        pendingEverything_ = true;
        lastEvent_ = services_.loop.now();
        scheduleFlush();
    }
}

void TranscriptFolderWatch::received(std::uint64_t generation, const DirectoryChanges& changes) {
    if (generation != generation_) return;
    bool relevant = changes.overflowed || changes.folderGone;
    if (changes.overflowed) pendingEverything_ = true;
    for (const auto& name : changes.names) {
        if (!isMeetingFileName(name)) continue;
        pendingFiles_.insert(folder_ / name);
        relevant = true;
    }
    if (changes.folderGone) {
        // Removed or moved away: the list empties, and the folder is watched again once it is back.
        log.info("The transcript folder {} went away", folder_.string());
        pendingEverything_ = true;
        watch_.reset();
        retryTimer_ =
            ScopedTimer(services_.loop,
                        services_.loop.postDelayed(kRetry, lifetime_.guard([this] { startWatch(/*announce=*/true); })));
    }
    if (!relevant) return;
    lastEvent_ = services_.loop.now();
    scheduleFlush();
}

void TranscriptFolderWatch::scheduleFlush() {
    const auto now = services_.loop.now();
    if (!firstPending_) firstPending_ = now;
    if (flushTimer_.active()) return;
    flushTimer_ = ScopedTimer(services_.loop, services_.loop.postDelayed(kQuiet, lifetime_.guard([this] {
        flushTimer_ = {};
        flush();
    })));
}

void TranscriptFolderWatch::flush() {
    const auto now = services_.loop.now();
    const auto quietFor = now - lastEvent_;
    if (quietFor < kQuiet && firstPending_ && now - *firstPending_ < kLongestWait) {
        // Still busy: wait for a pause, but not past the longest wait.
        const auto untilQuiet = std::chrono::duration_cast<Duration>(kQuiet - quietFor);
        const auto untilLongest = std::chrono::duration_cast<Duration>(kLongestWait - (now - *firstPending_));
        flushTimer_ = ScopedTimer(
            services_.loop, services_.loop.postDelayed(std::min(untilQuiet, untilLongest), lifetime_.guard([this] {
                flushTimer_ = {};
                flush();
            })));
        return;
    }
    FolderChange change;
    change.everything = pendingEverything_;
    if (!change.everything) change.files.assign(pendingFiles_.begin(), pendingFiles_.end());
    pendingEverything_ = false;
    pendingFiles_.clear();
    firstPending_.reset();
    changed_(change);
}

}  // namespace quillmere

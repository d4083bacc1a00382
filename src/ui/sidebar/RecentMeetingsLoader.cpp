/*
 * Loads the recent meetings once per application state. loadIfNeeded marks them as loaded, lists
 * the configured folder on a worker, and posts the result back to the main loop. There a guarded
 * completion clears loading_ and hands the list to AppState. Both stages log how long they took.
 */
#include "ui/sidebar/RecentMeetingsLoader.h"

#include "app/AppState.h"
#include "platform/Log.h"
#include "settings/MeetingConfiguration.h"
#include "transcripts/TranscriptStorageService.h"

#include <chrono>

namespace quillmere {
namespace {

const Logger& storageLog() {
    static const Logger log("Storage");
    return log;
}

}  // namespace

RecentMeetingsLoader::RecentMeetingsLoader(Services services) : services_(services) {}

// The lifetime that guards the completion ends here, before the worker or any other member is
// destroyed.
RecentMeetingsLoader::~RecentMeetingsLoader() { lifetime_.end(); }

void RecentMeetingsLoader::loadIfNeeded() {
    if (services_.state.hasMeetingsBeenLoaded() || loading_) return;
    // Marked as loaded before the work starts, so a later call returns early even while the
    // listing still runs.
    services_.state.setHasMeetingsBeenLoaded(true);
    loading_ = true;
    // The folder is copied for the worker, while storage and loop are captured by reference and
    // must outlive it.
    const auto folder = services_.config.outputDirectory.get();
    const TranscriptStorageService& storage = services_.storage;
    MainLoop& loop = services_.loop;
    worker_.submit([&loop, &storage, folder, done = lifetime_.guard([this](std::vector<Meeting> meetings) {
        loading_ = false;
        // The observers (the sidebar) build their rows right here, on the loop.
        const auto started = std::chrono::steady_clock::now();
        // The measured time includes the observers' work inside setRecentMeetings.
        const auto count = static_cast<std::int64_t>(meetings.size());
        services_.state.setRecentMeetings(std::move(meetings));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        storageLog().info("Showed {} meetings in {} ms", count, static_cast<std::int64_t>(took.count()));
    })]() mutable {
        const auto started = std::chrono::steady_clock::now();
        auto meetings = storage.loadRecentMeetings(folder);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        storageLog().info("Listed {} meetings in {} ms", static_cast<std::int64_t>(meetings.size()),
                          static_cast<std::int64_t>(took.count()));
        loop.post([done = std::move(done), meetings = std::move(meetings)]() mutable { done(std::move(meetings)); });
    });
}

}  // namespace quillmere

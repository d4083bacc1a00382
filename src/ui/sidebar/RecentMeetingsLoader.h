#pragma once

// Lists the transcript folder on a worker thread the first time the window
// asks, and hands the result to the application state on the main loop: a
// folder of ten thousand meetings never freezes the window.

#include "platform/Lifetime.h"
#include "platform/WorkerPool.h"

#include <functional>

namespace quillmere {

class AppState;
class MainLoop;
class MeetingConfiguration;
class TranscriptStorageService;

class RecentMeetingsLoader {
public:
    struct Services {
        AppState& state;  // receives the list
        MainLoop& loop;
        const MeetingConfiguration& config;  // the transcript folder
        const TranscriptStorageService& storage;
    };

    explicit RecentMeetingsLoader(Services services);
    ~RecentMeetingsLoader();

    // Starts the listing unless the list was loaded (or is loading) already.
    void loadIfNeeded();
    bool isLoading() const { return loading_; }

private:
    Services services_;
    bool loading_ = false;
    Lifetime lifetime_;
    WorkerPool worker_{1, "listing"};
};

}  // namespace quillmere

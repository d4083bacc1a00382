#pragma once

// A recording survives the computer's sleep, and a meeting being saved
// survives sleep and shutdown:
// - while a recording runs, a delay lock gives the time to pause it when the
//   system is about to sleep; paused, the lock goes and the system sleeps;
// - after waking, a recording paused for the sleep resumes, with a line in
//   the meeting's notes saying where the gap is;
// - while a meeting is finalised or exported, a delay lock holds sleep and
//   shutdown back until its file is written (as long as the system allows).
//
// Main loop only.

#include "platform/Subscription.h"
#include "platform/SystemPower.h"

#include <memory>
#include <string>

namespace quillmere {

class AppState;
class RecordingCoordinator;

class SleepGuard {
public:
    static constexpr const char* kSleepNote = "[paused while the computer slept]";

    // They must outlive the guard.
    struct Services {
        AppState& state;
        SystemPower& power;
        RecordingCoordinator& coordinator;
    };

    explicit SleepGuard(Services services);
    ~SleepGuard();
    SleepGuard(const SleepGuard&) = delete;
    SleepGuard& operator=(const SleepGuard&) = delete;

    bool holdsLock() const { return lock_ != nullptr; }

private:
    void updateLock();
    void sleeping(bool asleep);

    Services services_;
    std::unique_ptr<PowerInhibition> lock_;
    std::string lockReason_;
    bool asleep_ = false;
    bool pausedForSleep_ = false;
    Subscription stateWatch_;
};

}  // namespace quillmere

#pragma once

// The workspace: which known applications run, and when one launches or
// terminates. ProcessWorkspace is the Linux one; tests use a fake.

#include "platform/Subscription.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmere {

struct RunningApplication {
    std::string appId;
    pid_t processId = 0;  // the application's oldest process
    // Every process of the application, ascending (its audio may run in a
    // helper rather than in the oldest process).
    std::vector<pid_t> processIds;

    bool operator==(const RunningApplication&) const = default;
};

class Workspace {
public:
    using Observer = std::function<void(const RunningApplication&)>;

    virtual ~Workspace() = default;

    // The running applications, oldest first.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // Launches and terminations, on the main loop, until the subscription is
    // destroyed.
    virtual Subscription observeLaunches(Observer observer) = 0;
    virtual Subscription observeTerminations(Observer observer) = 0;
};

}  // namespace quillmere

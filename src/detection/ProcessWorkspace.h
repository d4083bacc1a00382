#pragma once

// The workspace of a Linux desktop, from the process table. Every process is
// mapped to the known application it belongs to (MeetingApp.h); an
// application runs while at least one of its processes does, so a client
// with many helper processes launches once and terminates once.
//
// Only the user's own processes count: a meeting client or a dictation
// application that another user runs on the same machine is not ours to
// detect, and a process whose user cannot be read is left out. Our own
// processes (any `quillmere`, the command line's batch jobs included) are
// never an application of the workspace.
//
// While anyone observes launches or terminations, the table is scanned every
// `scanInterval` and compared with the previous scan; the differences are
// reported on the main loop. Observing starts with one scan at once, so that
// runningApplications() is current from the start; without observers nothing
// is scanned until runningApplications() asks.
//
// Reading /proc can block on a process that is stuck in the kernel, so the
// periodic scans run on a thread of their own unless `scanInBackground` is
// off (tests in virtual time).

#include "detection/Workspace.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/ProcessTable.h"

#include <chrono>
#include <memory>
#include <optional>
#include <unistd.h>

namespace quillmere {

class WorkerPool;

struct ProcessWorkspaceOptions {
    Duration scanInterval = std::chrono::seconds(2);
    bool scanInBackground = true;
    // This process is no application of the workspace: detection must not
    // take our own process for a dictation application.
    bool excludeOwnProcess = true;
    // The user whose processes count (their real user id).
    uid_t user = ::getuid();
};

class ProcessWorkspace final : public Workspace {
public:
    ProcessWorkspace(MainLoop& loop, std::shared_ptr<ProcessSource> source, ProcessWorkspaceOptions options = {});
    ~ProcessWorkspace() override;
    ProcessWorkspace(const ProcessWorkspace&) = delete;
    ProcessWorkspace& operator=(const ProcessWorkspace&) = delete;

    std::vector<RunningApplication> runningApplications() override;
    Subscription observeLaunches(Observer observer) override;
    Subscription observeTerminations(Observer observer) override;

    bool isScanning() const { return timer_.active(); }

    // The applications among the processes of `user`, oldest first;
    // `excluded` and our own program's processes are left out.
    static std::vector<RunningApplication> applicationsOf(const std::vector<ProcessInfo>& processes, uid_t user,
                                                          std::optional<pid_t> excluded);

private:
    struct Shared;

    Subscription subscribe(ObserverList<RunningApplication>& list, Observer observer);
    void observersChanged();
    void tick();
    void apply(const std::vector<ProcessInfo>& processes);

    MainLoop& loop_;
    ProcessWorkspaceOptions options_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<WorkerPool> pool_;
    ObserverList<RunningApplication> launched_;
    ObserverList<RunningApplication> terminated_;
    std::vector<RunningApplication> snapshot_;
    ScopedTimer timer_;
    bool scanInFlight_ = false;
    std::uint64_t generation_ = 0;
    Lifetime lifetime_;
};

}  // namespace quillmere

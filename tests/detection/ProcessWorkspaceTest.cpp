/*
 * Tests ProcessWorkspace, which reads a ProcessSource's process list on a VirtualMainLoop timer,
 * groups the processes into running applications and tells observers of launches and terminations.
 * FakeProcessTable holds the processes the tests start and end between scans and counts scans
 * under a mutex, because the background configuration calls scan() from a worker thread. In the
 * options list the first value is the scan interval, and the second, when true, moves periodic
 * scans off the loop while reports still arrive on it. The tests cover grouping, which processes
 * count as applications, scanning only while observed, cancelling inside a callback, and
 * lifetimes.
 */
#include "detection/ProcessWorkspace.h"

#include "platform/VirtualMainLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <unistd.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A process table the test edits between scans.
class FakeProcessTable final : public ProcessSource {
public:
    // Returns a copy taken under the lock and counts every call, including the one-off scans made
    // to answer a query.
    std::vector<ProcessInfo> scan() override {
        std::lock_guard lock(mutex_);
        ++scans_;
        return processes_;
    }
    // A process of this user; `uid` another user's, nullopt one whose user is unknown.
    void start(pid_t pid, const std::string& executable, std::optional<uid_t> uid = ::getuid()) {
        // Locked because a background scan may read the table while the test thread adds to it.
        std::lock_guard lock(mutex_);
        ProcessInfo process;
        process.pid = pid;
        process.executableName = executable;
        // Mirrors the 15-character limit on a Linux process's command name.
        process.commandName = executable.substr(0, 15);
        process.argumentName = executable;
        // Defaults to the test's own user. nullopt stands for a process whose owner cannot be
        // read.
        process.realUid = uid;
        processes_.push_back(std::move(process));
    }
    void exit(pid_t pid) {
        std::lock_guard lock(mutex_);
        // Removes every entry with that pid.
        std::erase_if(processes_, [pid](const ProcessInfo& p) { return p.pid == pid; });
    }
    int scans() const {
        std::lock_guard lock(mutex_);
        return scans_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ProcessInfo> processes_;
    // Lets tests see how many times the workspace read the table.
    int scans_ = 0;
};

class ProcessWorkspaceTest : public ::testing::Test {
protected:
    // Two system processes present from the start. They map to no application, so they never
    // appear in events or in runningApplications.
    ProcessWorkspaceTest() {
        table->start(1, "systemd");
        table->start(300, "bash");
    }

    // Observes both kinds of events into `events`.
    void observe() {
        // The returned subscriptions are kept in members; cancelling them ends observation.
        launches = workspace.observeLaunches([this](const RunningApplication& app) {
            events.push_back("launched " + app.appId + " " + std::to_string(app.processId));
        });
        terminations = workspace.observeTerminations([this](const RunningApplication& app) {
            events.push_back("terminated " + app.appId + " " + std::to_string(app.processId));
        });
    }
    // Advances exactly one 2 s interval, so one periodic scan runs.
    void scan() { loop.advance(2s); }

    VirtualMainLoop loop;
    std::shared_ptr<FakeProcessTable> table = std::make_shared<FakeProcessTable>();
    // Built after `loop` and `table` by declaration order, since it takes both.
    ProcessWorkspace workspace{loop, table, {2s, false, true}};
    Subscription launches, terminations;
    std::vector<std::string> events;
};

TEST_F(ProcessWorkspaceTest, ReportsLaunchesAndTerminationsFromTheNextScan) {
    observe();
    // A process that starts causes no event until the next scan reads the table.
    table->start(500, "zoom");
    EXPECT_THAT(events, IsEmpty());
    scan();
    EXPECT_THAT(events, ElementsAre("launched us.zoom.xos 500"));

    table->exit(500);
    scan();
    EXPECT_THAT(events, ElementsAre("launched us.zoom.xos 500", "terminated us.zoom.xos 500"));
}

// Processes sharing an executable form one application. It launches once, under pid 600, and a
// change in its helpers while one process remains raises nothing. It is then listed under 601 with
// both remaining pids, and it terminates under 601, its pid at that moment.
TEST_F(ProcessWorkspaceTest, AnApplicationWithManyProcessesLaunchesAndTerminatesOnce) {
    observe();
    table->start(600, "teams-for-linux");
    table->start(601, "teams-for-linux");
    scan();
    table->start(602, "teams-for-linux");
    table->exit(600);  // a helper goes, the client stays
    scan();
    EXPECT_THAT(events, ElementsAre("launched com.microsoft.teams2 600"));
    EXPECT_THAT(workspace.runningApplications(),
                ElementsAre(RunningApplication{"com.microsoft.teams2", 601, {601, 602}}))
        << "every process of the application is known, the helper that records too";

    table->exit(601);
    table->exit(602);
    scan();
    EXPECT_THAT(events, ElementsAre("launched com.microsoft.teams2 600", "terminated com.microsoft.teams2 601"));
}

// The first scan, made as soon as observing starts, sets the baseline, so these applications are
// running but never reported as launched. The list is ordered by pid, 350 before 400.
TEST_F(ProcessWorkspaceTest, ApplicationsRunningBeforeObservingAreRunningButNotLaunched) {
    table->start(400, "slack");
    table->start(350, "zoom");
    observe();
    scan();
    EXPECT_THAT(events, IsEmpty());
    EXPECT_THAT(workspace.runningApplications(),
                ElementsAre(RunningApplication{"us.zoom.xos", 350, {350}},
                            RunningApplication{"com.tinyspeck.slackmacgap", 400, {400}}));
}

// Each case builds its own workspace over a one-process table. Only processes of the current user
// count. An unreadable owner does not count, and the quillmere executable never counts, whoever
// owns it.
TEST_F(ProcessWorkspaceTest, OnlyTheUsersOwnProcessesOfOtherProgramsAreApplications) {
    const uid_t me = ::getuid();
    const uid_t someoneElse = me + 1;
    struct Case {
        const char* name;
        const char* executable;
        std::optional<uid_t> uid;
        bool counts;
    };
    const Case cases[] = {
        {"our meeting client", "zoom", me, true},
        {"our dictation application", "brightwhorl", me, true},
        {"another user's meeting client", "zoom", someoneElse, false},
        {"another user's dictation application", "brightwhorl", someoneElse, false},
        {"a client whose user cannot be read", "zoom", std::nullopt, false},
        {"our `quillmere transcribe` batch", "quillmere", me, false},
        {"another user's quillmere", "quillmere", someoneElse, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto processes = std::make_shared<FakeProcessTable>();
        processes->start(700, c.executable, c.uid);
        ProcessWorkspace alone{loop, processes, {2s, false, true}};
        EXPECT_EQ(alone.runningApplications().size(), c.counts ? 1u : 0u);
    }
}

// This process, other quillmere instances and another user's brightwhorl are all left out, so only
// pid 800 is listed.
TEST_F(ProcessWorkspaceTest, OurOwnProcessesAreNoApplication) {
    table->start(::getpid(), "quillmere");
    table->start(700, "quillmere");  // `quillmere transcribe` in a terminal
    table->start(710, "quillmere");  // another instance
    table->start(800, "brightwhorl");
    table->start(900, "brightwhorl", ::getuid() + 1);  // somebody else's, logged in too
    EXPECT_THAT(workspace.runningApplications(), ElementsAre(RunningApplication{"com.brightwhorl.app", 800, {800}}));
}

// Unobserved, a minute passes with no scan. Observing scans at once (1), and 10 s at 2 s intervals
// adds five more (6). Scanning continues while either kind is observed. Once idle,
// runningApplications scans once to answer (7).
TEST_F(ProcessWorkspaceTest, ScansOnlyWhileObserved) {
    EXPECT_FALSE(workspace.isScanning());
    loop.advance(1min);
    EXPECT_EQ(table->scans(), 0);

    observe();
    EXPECT_TRUE(workspace.isScanning());
    EXPECT_EQ(table->scans(), 1) << "a first scan at once";
    loop.advance(10s);
    EXPECT_EQ(table->scans(), 6);

    launches.cancel();
    EXPECT_TRUE(workspace.isScanning()) << "terminations are still observed";
    terminations.cancel();
    EXPECT_FALSE(workspace.isScanning());
    loop.advance(1min);
    EXPECT_EQ(table->scans(), 6);

    // Asked while idle, it scans once to answer.
    table->start(800, "zoom");
    EXPECT_THAT(workspace.runningApplications(), ElementsAre(RunningApplication{"us.zoom.xos", 800, {800}}));
    EXPECT_EQ(table->scans(), 7);
}

TEST_F(ProcessWorkspaceTest, AnObserverMayStopObservingWhileBeingTold) {
    // The observer cancels its own subscription from inside the callback. Two applications launch
    // in one scan, yet only one event is recorded, and with no observer left scanning stops.
    launches = workspace.observeLaunches([this](const RunningApplication&) {
        events.push_back("launched");
        launches.cancel();
    });
    table->start(500, "zoom");
    table->start(501, "slack");
    scan();
    EXPECT_THAT(events, ElementsAre("launched"));
    EXPECT_FALSE(workspace.isScanning());
}

// Passes by not crashing: cancelling after the workspace is gone, and later timer ticks, must not
// reach it.
TEST(ProcessWorkspaceLifetime, SubscriptionsMayOutliveTheWorkspace) {
    VirtualMainLoop loop;
    auto table = std::make_shared<FakeProcessTable>();
    Subscription subscription;
    {
        ProcessWorkspace workspace(loop, table, {2s, false, true});
        subscription = workspace.observeLaunches([](const RunningApplication&) {});
    }
    subscription.cancel();
    loop.advance(10s);
}

// The periodic scans run on a thread of their own and report on the main loop.
TEST(ProcessWorkspaceBackground, ScansOffTheLoopAndReportsOnIt) {
    VirtualMainLoop loop;
    auto table = std::make_shared<FakeProcessTable>();
    // The second option is true, so periodic scans run on a worker.
    ProcessWorkspace workspace(loop, table, {2s, true, true});
    std::vector<std::string> events;
    std::thread::id reportedOn;
    auto subscription = workspace.observeLaunches([&](const RunningApplication& app) {
        events.push_back(app.appId);
        reportedOn = std::this_thread::get_id();
    });
    table->start(900, "slack");
    loop.advance(2s);  // hands the scan to the worker

    // The report is posted back to the loop, so the test keeps running pending loop work for up to
    // 10 s until it arrives.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (events.empty() && std::chrono::steady_clock::now() < deadline) {
        loop.runPending();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_THAT(events, ElementsAre("com.tinyspeck.slackmacgap"));
    // The callback ran on the thread that runs the loop, not on the worker.
    EXPECT_EQ(reportedOn, std::this_thread::get_id());
}

// The subscription outlives the workspace, so only the workspace's own check can keep a late
// result from reaching the observer.
TEST(ProcessWorkspaceBackground, AScanStillUnderWayWhenTheWorkspaceGoesIsDropped) {
    VirtualMainLoop loop;
    auto table = std::make_shared<FakeProcessTable>();
    // Kept beyond the workspace, so a late report would still find an observer.
    Subscription subscription;
    bool workspaceGone = false;
    {
        ProcessWorkspace workspace(loop, table, {2s, true, true});
        subscription = workspace.observeLaunches([&](const RunningApplication&) {
            if (workspaceGone) ADD_FAILURE() << "reported after destruction";
        });
        table->start(900, "slack");
        loop.advance(2s);  // the scan may even finish and report in here: that is fine
    }
    // Set only after destruction, so a report delivered during advance() is allowed but one from
    // runPending() fails the test.
    workspaceGone = true;
    // The worker finished (the pool joins it); its result is posted and must be ignored.
    loop.runPending();
}

}  // namespace
}  // namespace quillmere

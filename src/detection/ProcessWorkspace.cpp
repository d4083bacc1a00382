#include "detection/ProcessWorkspace.h"

#include "detection/MeetingApp.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unistd.h>

namespace quillmere {

// What a background scan needs, kept alive by the scan itself.
struct ProcessWorkspace::Shared {
    std::mutex mutex;  // one scan at a time: the source keeps a cache
    std::shared_ptr<ProcessSource> source;
    std::optional<pid_t> excluded;
    uid_t user = 0;

    std::vector<ProcessInfo> scan() {
        std::lock_guard lock(mutex);
        return source->scan();
    }
};

ProcessWorkspace::ProcessWorkspace(MainLoop& loop, std::shared_ptr<ProcessSource> source,
                                   ProcessWorkspaceOptions options)
    : loop_(loop), options_(options), shared_(std::make_shared<Shared>()) {
    shared_->source = std::move(source);
    if (options_.excludeOwnProcess) shared_->excluded = ::getpid();
    shared_->user = options_.user;
    if (options_.scanInBackground) pool_ = std::make_unique<WorkerPool>(1, "workspace-scan");
}

ProcessWorkspace::~ProcessWorkspace() = default;

namespace {

// Any process of this program: the tray, the command line's subcommands.
bool isOurProgram(const ProcessInfo& process) {
    constexpr std::string_view program = "quillmere";
    return process.executableName == program || process.argumentName == program || process.commandName == program;
}

}  // namespace

std::vector<RunningApplication> ProcessWorkspace::applicationsOf(const std::vector<ProcessInfo>& processes, uid_t user,
                                                                 std::optional<pid_t> excluded) {
    std::map<std::string, std::vector<pid_t>> processesOf;
    for (const auto& process : processes) {
        if (excluded && process.pid == *excluded) continue;
        if (!process.realUid || *process.realUid != user) continue;
        if (isOurProgram(process)) continue;
        auto identifier = appIdOfProcess(process);
        if (!identifier) continue;
        processesOf[std::move(*identifier)].push_back(process.pid);
    }
    std::vector<RunningApplication> applications;
    applications.reserve(processesOf.size());
    for (auto& [identifier, pids] : processesOf) {
        std::sort(pids.begin(), pids.end());
        applications.push_back({identifier, pids.front(), std::move(pids)});
    }
    std::sort(applications.begin(), applications.end(),
              [](const RunningApplication& a, const RunningApplication& b) { return a.processId < b.processId; });
    return applications;
}

std::vector<RunningApplication> ProcessWorkspace::runningApplications() {
    if (isScanning()) return snapshot_;
    return applicationsOf(shared_->scan(), shared_->user, shared_->excluded);
}

Subscription ProcessWorkspace::observeLaunches(Observer observer) { return subscribe(launched_, std::move(observer)); }

Subscription ProcessWorkspace::observeTerminations(Observer observer) {
    return subscribe(terminated_, std::move(observer));
}

Subscription ProcessWorkspace::subscribe(ObserverList<RunningApplication>& list, Observer observer) {
    auto inner = std::make_shared<Subscription>(list.subscribe(std::move(observer)));
    observersChanged();
    return Subscription([this, inner, lifetime = lifetime_.handle()] {
        inner->cancel();
        if (lifetime.alive()) observersChanged();
    });
}

void ProcessWorkspace::observersChanged() {
    const bool wanted = launched_.size() + terminated_.size() > 0;
    if (wanted == isScanning()) return;
    ++generation_;  // a scan still under way belongs to the previous period
    if (!wanted) {
        timer_.reset();
        return;
    }
    snapshot_ = applicationsOf(shared_->scan(), shared_->user, shared_->excluded);
    timer_ = ScopedTimer(loop_, loop_.startRepeating(options_.scanInterval, [this] { tick(); }));
}

void ProcessWorkspace::tick() {
    if (!pool_) {
        apply(shared_->scan());
        return;
    }
    if (scanInFlight_) return;  // a slow /proc: skip rather than pile up
    scanInFlight_ = true;
    runInBackground(
        *pool_, loop_, [shared = shared_] { return shared->scan(); },
        [this, lifetime = lifetime_.handle(), generation = generation_](std::vector<ProcessInfo> processes) {
            if (!lifetime.alive()) return;
            scanInFlight_ = false;
            if (generation == generation_) apply(processes);
        });
}

void ProcessWorkspace::apply(const std::vector<ProcessInfo>& processes) {
    std::vector<RunningApplication> current = applicationsOf(processes, shared_->user, shared_->excluded);
    auto contains = [](const std::vector<RunningApplication>& list, const std::string& identifier) {
        return std::any_of(list.begin(), list.end(),
                           [&](const RunningApplication& app) { return app.appId == identifier; });
    };
    std::vector<RunningApplication> gone, started;
    for (const auto& app : snapshot_) {
        if (!contains(current, app.appId)) gone.push_back(app);
    }
    for (const auto& app : current) {
        if (!contains(snapshot_, app.appId)) started.push_back(app);
    }
    snapshot_ = std::move(current);
    const Lifetime::Handle lifetime = lifetime_.handle();
    for (const auto& app : gone) {
        if (!lifetime.alive()) return;
        terminated_.notify(app);
    }
    for (const auto& app : started) {
        if (!lifetime.alive()) return;
        launched_.notify(app);
    }
}

}  // namespace quillmere

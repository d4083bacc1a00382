// What watching for meeting clients costs: one scan of the process table with
// about 500 processes, resolved for the first time (cold) and as the periodic
// scan sees it (warm: only the stat line of known processes is read), plus the
// mapping of processes to applications. At one scan every 2 s, an hour of idle
// watching costs 1800 warm scans.
//
//   build/<dir>/benchmarks/quillmere_integration_benchmarks

#include "detection/ProcessWorkspace.h"
#include "platform/ProcessTable.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmere {
namespace {

namespace fs = std::filesystem;

constexpr int kProcesses = 500;
constexpr double kScansPerHour = 3600.0 / 2.0;

// Enough sleeping children that /proc lists about kProcesses processes.
class SleepingChildren {
public:
    SleepingChildren() {
        const int existing = static_cast<int>(ProcessScanner().scan().size());
        std::string program = "sleep";
        std::string seconds = "3600";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        for (int i = existing; i < kProcesses; ++i) {
            pid_t pid = -1;
            if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) children_.push_back(pid);
        }
    }
    ~SleepingChildren() {
        for (pid_t pid : children_) ::kill(pid, SIGKILL);
        for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> children_;
};

SleepingChildren& children() {
    static SleepingChildren instance;
    return instance;
}

// A /proc tree of kProcesses entries as the kernel shows a desktop session.
class FakeProcTree {
public:
    FakeProcTree() {
        root_ = fs::temp_directory_path() / ("quillmere-bench-proc-" + std::to_string(::getpid()));
        for (int pid = 1; pid <= kProcesses; ++pid) {
            const fs::path dir = root_ / std::to_string(pid);
            fs::create_directories(dir);
            const std::string name = pid % 50 == 0 ? "slack" : "worker" + std::to_string(pid % 7);
            std::ofstream(dir / "stat") << pid << " (" << name << ") S 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 "
                                        << 1000 + pid << " 1000000 100 18446744073709551615\n";
            std::ofstream(dir / "cmdline", std::ios::binary) << "/usr/bin/" << name << '\0' << "--flag" << '\0';
            std::ofstream(dir / "cgroup") << "0::/user.slice/user-1000.slice/session-2.scope\n";
            // Ours, as a session's processes are: detection counts only its own user's.
            std::ofstream(dir / "status") << "Name:\t" << name << "\nUid:\t" << ::getuid() << '\t' << ::getuid() << '\t'
                                          << ::getuid() << '\t' << ::getuid() << "\n";
            std::ofstream(dir / "environ", std::ios::binary)
                << "HOME=/home/user" << '\0' << "LANG=en_US.UTF-8" << '\0' << "PATH=/usr/bin:/bin" << '\0';
            fs::create_symlink("/usr/bin/" + name, dir / "exe");
        }
    }
    ~FakeProcTree() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

const FakeProcTree& fakeTree() {
    static FakeProcTree tree;
    return tree;
}

void reportPerHour(benchmark::State& state, size_t processes) {
    state.counters["processes"] = static_cast<double>(processes);
    // CPU seconds per iteration, times the scans of an hour, in milliseconds.
    state.counters["cpu_ms_per_hour"] = benchmark::Counter(
        1.0 / (kScansPerHour * 1000.0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ProcScanWarm(benchmark::State& state) {
    children();
    ProcessScanner scanner;
    size_t processes = scanner.scan().size();
    for (auto _ : state) {
        auto list = scanner.scan();
        processes = list.size();
        benchmark::DoNotOptimize(ProcessWorkspace::applicationsOf(list, ::getuid(), ::getpid()));
    }
    reportPerHour(state, processes);
}
BENCHMARK(BM_ProcScanWarm)->Unit(benchmark::kMicrosecond);

void BM_ProcScanCold(benchmark::State& state) {
    children();
    size_t processes = 0;
    for (auto _ : state) {
        ProcessScanner scanner;
        auto list = scanner.scan();
        processes = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcScanCold)->Unit(benchmark::kMicrosecond);

void BM_FakeProcScanWarm(benchmark::State& state) {
    ProcessScanner scanner(fakeTree().root());
    size_t processes = scanner.scan().size();
    for (auto _ : state) {
        auto list = scanner.scan();
        processes = list.size();
        benchmark::DoNotOptimize(ProcessWorkspace::applicationsOf(list, ::getuid(), std::nullopt));
    }
    reportPerHour(state, processes);
}
BENCHMARK(BM_FakeProcScanWarm)->Unit(benchmark::kMicrosecond);

void BM_FakeProcScanCold(benchmark::State& state) {
    size_t processes = 0;
    for (auto _ : state) {
        ProcessScanner scanner(fakeTree().root());
        auto list = scanner.scan();
        processes = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_FakeProcScanCold)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmere

BENCHMARK_MAIN();

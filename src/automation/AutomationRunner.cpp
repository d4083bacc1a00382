#include "automation/AutomationRunner.h"

#include "model/DateTimeText.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/ProcessGroup.h"
#include "platform/Utf8Text.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere {
namespace {

const Logger log("Automations");

constexpr const char* kVariables[] = {"MEETING_TITLE", "TRANSCRIPT_PATH", "MEETING_DURATION", "MEETING_START"};

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

std::string displayName(const Automation& automation) { return automation.name.empty() ? "Untitled" : automation.name; }

}  // namespace

struct AutomationRunner::Running {
    AutomationOutcome outcome;
    pid_t pid = -1;
    FileDescriptor output;  // read by the supervising thread
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<bool> stopRequested{false};
};

AutomationRunner::AutomationRunner(AutomationRunnerOptions options) : options_(std::move(options)) {}

AutomationRunner::~AutomationRunner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& running : running_) running->stopRequested = true;
    }
    joinFinished(true);
}

std::vector<std::pair<std::string, std::string>> AutomationRunner::meetingEnvironment(const Meeting& meeting) {
    long long seconds = 0;
    if (meeting.endTime) {
        seconds = std::chrono::duration_cast<std::chrono::seconds>(*meeting.endTime - meeting.startTime).count();
        if (seconds < 0) seconds = 0;
    }
    return {{kVariables[0], meeting.title},
            {kVariables[1], meeting.outputPath ? meeting.outputPath->string() : std::string()},
            {kVariables[2], std::to_string(seconds)},
            {kVariables[3], formatISO8601(meeting.startTime)}};
}

void AutomationRunner::setObserver(std::function<void(const AutomationOutcome&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void AutomationRunner::run(AutomationTrigger trigger, const Meeting& meeting,
                           const std::vector<Automation>& automations, const std::filesystem::path& transcriptFolder) {
    joinFinished(false);
    const std::filesystem::path folder = meeting.outputPath ? meeting.outputPath->parent_path() : transcriptFolder;
    // Before the first export of a new install the transcript folder does not
    // exist yet; the recording is about to write into it anyway.
    if (!meeting.outputPath) ensureDirectoryExists(folder);

    // The process environment without our names, then the meeting's values.
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool ours = false;
        for (const char* name : kVariables) {
            const std::string_view prefix(name);
            if (text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix && text[prefix.size()] == '=') {
                ours = true;
            }
        }
        if (!ours) environment.emplace_back(text);
    }
    for (const auto& [name, value] : meetingEnvironment(meeting)) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    for (const auto& automation : automations) {
        if (!automation.isEnabled || automation.trigger != trigger) continue;
        auto running = std::make_shared<Running>();
        running->outcome.name = displayName(automation);
        log.info("Running automation '{}' ({})", running->outcome.name, rawValue(trigger));

        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            running->outcome.startError = std::strerror(errno);
        } else {
            FileDescriptor readEnd(pipeFds[0]);
            FileDescriptor writeEnd(pipeFds[1]);
            SpawnSetup setup;
            ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            ::posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
            ::posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDERR_FILENO);
            ::posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
            // A group of its own, so the time limit reaches its children too;
            // default signal handling and no blocked signals, whatever ours are.
            sigset_t none;
            sigset_t defaults;
            sigemptyset(&none);
            sigfillset(&defaults);
            sigdelset(&defaults, SIGKILL);
            sigdelset(&defaults, SIGSTOP);
            ::posix_spawnattr_setpgroup(&setup.attributes, 0);
            ::posix_spawnattr_setsigmask(&setup.attributes, &none);
            ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
            ::posix_spawnattr_setflags(&setup.attributes,
                                       POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
            std::string shell = options_.shell;
            std::string dashC = "-c";
            std::string command = automation.command;
            char* argv[] = {shell.data(), dashC.data(), command.data(), nullptr};
            pid_t pid = -1;
            const int error = ::posix_spawn(&pid, shell.c_str(), &setup.actions, &setup.attributes, argv, envp.data());
            if (error != 0) {
                running->outcome.startError = std::string(std::strerror(error)) + " (in " + folder.string() + ")";
            } else {
                running->pid = pid;
                writeEnd.close();  // EOF once the automation and its children are done writing
                ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
                running->output = std::move(readEnd);
            }
        }

        std::lock_guard lock(mutex_);
        if (stopping_) running->stopRequested = true;
        running_.push_back(running);
        running->thread = std::thread([this, running] { supervise(running); });
    }
}

void AutomationRunner::supervise(const std::shared_ptr<Running>& running) {
    auto& outcome = running->outcome;
    if (running->pid > 0) {
        const pid_t group = running->pid;  // the shell leads a group of its own
        const auto deadline = std::chrono::steady_clock::now() + options_.timeLimit;
        FileDescriptor output = std::move(running->output);
        char buffer[4096];
        auto drain = [&] {
            for (;;) {
                if (output.get() < 0) return;
                const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
                if (n > 0) {
                    const size_t room = options_.outputLimit - std::min(options_.outputLimit, outcome.output.size());
                    const size_t kept = std::min(room, static_cast<size_t>(n));
                    outcome.output.append(buffer, kept);
                    outcome.droppedOutputBytes += static_cast<size_t>(n) - kept;
                    continue;
                }
                if (n == 0) output.close();
                return;  // EOF, EAGAIN or an error
            }
        };
        auto waitForOutput = [&](std::chrono::milliseconds longest) {
            const auto untilDeadline =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const auto wait =
                std::max<std::chrono::milliseconds>(std::min(untilDeadline, longest), std::chrono::milliseconds(0));
            pollfd ready{output.get(), POLLIN, 0};
            ::poll(&ready, output.get() >= 0 ? 1 : 0, static_cast<int>(wait.count()));
            drain();
        };
        auto limitReached = [&] {
            return std::chrono::steady_clock::now() >= deadline || running->stopRequested.load();
        };
        // The exited shell is left unreaped until its group is done: its pid,
        // which names the group, can then not be reused, so the kill at the
        // limit never reaches anybody else.
        siginfo_t shell{};
        auto shellExited = [&] {
            shell = siginfo_t{};
            return ::waitid(P_PID, static_cast<id_t>(running->pid), &shell, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   shell.si_pid == running->pid;
        };

        bool exited = false;
        while (!exited && !limitReached()) {
            waitForOutput(std::chrono::milliseconds(50));
            exited = shellExited();
        }
        // Children the shell left behind (`cmd &`) run on in its group.
        auto pause = std::chrono::milliseconds(10);
        std::vector<ProcessGroupMember> left = liveProcessesInGroup(group);
        while (exited && !left.empty() && !limitReached()) {
            waitForOutput(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(500));
            left = liveProcessesInGroup(group);
        }
        if (!exited || !left.empty()) {
            outcome.timedOut = !running->stopRequested.load();
            for (const auto& member : left) {
                outcome.endedProcesses.push_back(std::to_string(member.pid) + " " + member.commandName);
            }
            ::kill(-group, SIGKILL);
        }
        drain();
        int status = 0;
        while (::waitpid(running->pid, &status, 0) < 0 && errno == EINTR) {}
        if (WIFEXITED(status)) {
            // The shell's own verdict, unless it was still running when it was stopped.
            if (exited || (!outcome.timedOut && !running->stopRequested)) outcome.exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            outcome.signal = WTERMSIG(status);
        }
    }

    const std::string& name = outcome.name;
    const long limitSeconds = static_cast<long>(std::chrono::ceil<std::chrono::seconds>(options_.timeLimit).count());
    if (outcome.startError) {
        log.error("Automation '{}' could not start: {}", name, *outcome.startError);
    } else if (outcome.timedOut && !outcome.exitStatus) {
        log.error("Automation '{}' ran longer than {} s and was stopped", name, limitSeconds);
    } else if (outcome.exitStatus == 0) {
        log.info("Automation '{}' exited with status 0", name);
    } else if (outcome.exitStatus) {
        log.error("Automation '{}' exited with status {}", name, static_cast<long>(*outcome.exitStatus));
    } else if (outcome.signal) {
        log.error("Automation '{}' was ended by signal {}", name, static_cast<long>(*outcome.signal));
    }
    if (!outcome.endedProcesses.empty()) {
        std::string list;
        for (const auto& process : outcome.endedProcesses) list += (list.empty() ? "" : ", ") + process;
        if (outcome.timedOut) {
            log.error("Automation '{}': processes still running after {} s were ended: {}", name, limitSeconds, list);
        } else {
            log.info("Automation '{}': processes still running at shutdown were ended: {}", name, list);
        }
    }
    if (!outcome.output.empty()) {
        std::string text = toValidUtf8(outcome.output);
        if (outcome.droppedOutputBytes > 0) text += "… (" + std::to_string(outcome.droppedOutputBytes) + " more bytes)";
        log.info("Automation '{}' output: {}", name, text);
    }

    std::function<void(const AutomationOutcome&)> observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer) observer(outcome);
    running->finished = true;
}

void AutomationRunner::joinFinished(bool all) {
    std::vector<std::shared_ptr<Running>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = running_.begin(); it != running_.end();) {
            if (all || (*it)->finished) {
                done.push_back(*it);
                it = running_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& running : done) {
        if (running->thread.joinable()) running->thread.join();
    }
}

void AutomationRunner::waitUntilIdle() { joinFinished(true); }

}  // namespace quillmere

#pragma once

// Runs the user's automations: each enabled automation of a trigger is one
// `/bin/sh -c COMMAND` in the transcript folder, with the meeting's values in
// its environment (MEETING_TITLE, TRANSCRIPT_PATH, MEETING_DURATION,
// MEETING_START), never spliced into the command text. Each runs in a process
// group of its own and is killed with its children once it exceeds the time
// limit; its output (bounded) and how it ended are logged under
// "Automations". An automation has finished when its whole process group has:
// children the shell put in the background count, and they too end at the
// limit. Nothing here blocks the caller, and a failing automation
// affects neither the recording nor its file.
//
// The start-up code calls run(meetingStarted, ...) when a recording begins and
// run(meetingCompleted, ...) once the markdown file has been written.

#include "automation/Automation.h"
#include "model/Meeting.h"
#include "platform/MainLoop.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {

struct AutomationRunnerOptions {
    Duration timeLimit = std::chrono::seconds(60);
    // Output kept for the log, per automation; the rest is counted and dropped.
    std::size_t outputLimit = 16 * 1024;
    std::string shell = "/bin/sh";
};

struct AutomationOutcome {
    std::string name;               // "Untitled" for an automation without a name
    std::optional<int> exitStatus;  // when it exited by itself
    std::optional<int> signal;      // when a signal ended it
    bool timedOut = false;          // processes of it were killed at the time limit
    // "PID NAME" of each process of its group that was killed (at the time
    // limit, or because the runner was destroyed).
    std::vector<std::string> endedProcesses;
    std::optional<std::string> startError;
    std::string output;  // standard output and error, at most outputLimit bytes
    std::size_t droppedOutputBytes = 0;
};

class AutomationRunner {
public:
    explicit AutomationRunner(AutomationRunnerOptions options = {});
    // Kills what still runs and waits for it.
    ~AutomationRunner();
    AutomationRunner(const AutomationRunner&) = delete;
    AutomationRunner& operator=(const AutomationRunner&) = delete;

    // Starts every enabled automation of `trigger` among `automations` for
    // `meeting` and returns at once. The working folder is the folder of the
    // meeting's file, else `transcriptFolder`.
    void run(AutomationTrigger trigger, const Meeting& meeting, const std::vector<Automation>& automations,
             const std::filesystem::path& transcriptFolder);

    // Called on a runner thread when an automation has ended (tests, diagnostics).
    void setObserver(std::function<void(const AutomationOutcome&)> observer);
    // Blocks until every started automation has ended (tests, shutdown).
    void waitUntilIdle();

    // The environment values an automation sees for `meeting`.
    static std::vector<std::pair<std::string, std::string>> meetingEnvironment(const Meeting& meeting);

private:
    struct Running;
    void supervise(const std::shared_ptr<Running>& running);
    void joinFinished(bool all);

    const AutomationRunnerOptions options_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Running>> running_;
    std::function<void(const AutomationOutcome&)> observer_;
    bool stopping_ = false;
};

}  // namespace quillmere

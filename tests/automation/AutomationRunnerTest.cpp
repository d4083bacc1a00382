// Automations as real child processes of /bin/sh.

#include "automation/AutomationRunner.h"

#include "api/HTTPAPITestSupport.h"
#include "detection/DetectionTestSupport.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

Automation automation(std::string name, std::string command,
                      AutomationTrigger trigger = AutomationTrigger::meetingCompleted, bool enabled = true) {
    Automation a;
    a.name = std::move(name);
    a.command = std::move(command);
    a.trigger = trigger;
    a.isEnabled = enabled;
    return a;
}

class AutomationRunnerTest : public ::testing::Test {
protected:
    AutomationRunnerTest() {
        meeting_.title = "Q3 \"plan\"; it's $(touch pwned) `touch pwned2` $HOME\nsecond line";
        meeting_.startTime = testing::utc(1714572202);
        meeting_.endTime = meeting_.startTime + std::chrono::seconds(4501) + std::chrono::milliseconds(900);
        meeting_.outputPath = folder_.path() / "Q3 plan 2024-05-01 1403.md";
    }

    std::vector<AutomationOutcome> runAll(AutomationRunner& runner, AutomationTrigger trigger,
                                          const std::vector<Automation>& automations) {
        std::mutex mutex;
        std::vector<AutomationOutcome> outcomes;
        runner.setObserver([&](const AutomationOutcome& outcome) {
            std::lock_guard lock(mutex);
            outcomes.push_back(outcome);
        });
        runner.run(trigger, meeting_, automations, folder_.path() / "unused");
        runner.waitUntilIdle();
        runner.setObserver(nullptr);
        return outcomes;
    }

    std::string fileText(const std::string& name) {
        return readFile(folder_.path() / name).valueOr(std::string("<missing>"));
    }

    testing::TemporaryFolder folder_;
    Meeting meeting_;
};

TEST_F(AutomationRunnerTest, MeetingValuesReachTheCommandAsDataInTheTranscriptFolder) {
    AutomationRunner runner;
    const auto outcomes = runAll(runner, AutomationTrigger::meetingCompleted,
                                 {automation("Export", R"(printf '%s|%s|%s|%s' "$MEETING_TITLE" "$TRANSCRIPT_PATH" )"
                                                       R"("$MEETING_DURATION" "$MEETING_START" > values.txt)")});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].exitStatus, 0);
    EXPECT_EQ(fileText("values.txt"),
              meeting_.title + "|" + meeting_.outputPath->string() + "|4501|2024-05-01T14:03:22Z");
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "pwned2"));

    // At the start there is no file yet: the transcript folder, no path, no duration.
    Meeting started = meeting_;
    started.outputPath.reset();
    started.endTime.reset();
    runner.run(AutomationTrigger::meetingStarted, started,
               {automation("", R"(printf '%s|%s' "$TRANSCRIPT_PATH" "$MEETING_DURATION" > started.txt)",
                           AutomationTrigger::meetingStarted)},
               folder_.path());
    runner.waitUntilIdle();
    EXPECT_EQ(fileText("started.txt"), "|0");
}

TEST_F(AutomationRunnerTest, OnlyEnabledAutomationsOfTheTriggerRun) {
    AutomationRunner runner;
    const auto outcomes = runAll(
        runner, AutomationTrigger::meetingCompleted,
        {automation("on", "touch on"), automation("off", "touch off", AutomationTrigger::meetingCompleted, false),
         automation("start", "touch start", AutomationTrigger::meetingStarted), automation("also", "touch also")});
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "on"));
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "also"));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "off"));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "start"));
}

TEST_F(AutomationRunnerTest, OutputAndExitStatusAreLoggedWithinBounds) {
    ScopedLogCapture capture;
    AutomationRunnerOptions options;
    options.outputLimit = 1024;
    AutomationRunner runner(options);
    const auto outcomes =
        runAll(runner, AutomationTrigger::meetingCompleted,
               {automation("Fails", "echo hello; echo oops >&2; exit 3"),
                automation("Chatty", "head -c 100000 /dev/zero | tr '\\0' x"), automation("", "kill -TERM $$")});
    ASSERT_EQ(outcomes.size(), 3u);
    const auto messages = capture.sink().messages("Automations");
    EXPECT_THAT(messages, ::testing::Contains("Automation 'Fails' exited with status 3"));
    EXPECT_THAT(messages, ::testing::Contains("Automation 'Fails' output: hello\noops\n"));
    EXPECT_THAT(messages, ::testing::Contains("Automation 'Chatty' exited with status 0"));
    EXPECT_THAT(messages,
                ::testing::Contains("Automation 'Chatty' output: " + std::string(1024, 'x') + "… (98976 more bytes)"));
    EXPECT_THAT(messages, ::testing::Contains("Automation 'Untitled' was ended by signal 15"));
}

// Gone, or a zombie waiting for init.
bool processIsGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    return text.empty() || text.find(") Z ") != std::string::npos;
}

bool becomesGone(pid_t pid) {
    // SIGKILL is delivered asynchronously: give the kernel a moment to finish it.
    for (int i = 0; i < 200 && !processIsGone(pid); ++i) std::this_thread::sleep_for(10ms);
    return processIsGone(pid);
}

TEST_F(AutomationRunnerTest, HangingAutomationIsKilledWithItsChildrenAtTheLimit) {
    ScopedLogCapture capture;
    AutomationRunnerOptions options;
    options.timeLimit = 300ms;
    AutomationRunner runner(options);
    const auto began = std::chrono::steady_clock::now();
    const auto outcomes = runAll(runner, AutomationTrigger::meetingCompleted,
                                 {automation("Hangs", "sleep 30 & echo $! > child.pid; wait")});
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].timedOut);
    EXPECT_FALSE(outcomes[0].exitStatus.has_value());
    EXPECT_TRUE(capture.sink().contains("Automations", "Automation 'Hangs' ran longer than 1 s and was stopped"));

    // The background child went with the group.
    const std::string child = fileText("child.pid");
    ASSERT_NE(child, "<missing>");
    EXPECT_TRUE(becomesGone(static_cast<pid_t>(std::stol(child))));
}

TEST_F(AutomationRunnerTest, BackgroundChildrenOfAShellThatExitedEndAtTheLimit) {
    ScopedLogCapture capture;
    AutomationRunnerOptions options;
    options.timeLimit = 300ms;
    AutomationRunner runner(options);
    const auto outcomes = runAll(runner, AutomationTrigger::meetingCompleted,
                                 {automation("Detaches", "sleep 30 >/dev/null 2>&1 & echo $! > child.pid; exit 4")});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].exitStatus, 4) << "the shell's own status is kept";
    EXPECT_TRUE(outcomes[0].timedOut);
    const std::string child = fileText("child.pid");
    ASSERT_NE(child, "<missing>");
    const pid_t pid = static_cast<pid_t>(std::stol(child));
    EXPECT_THAT(outcomes[0].endedProcesses, ::testing::ElementsAre(std::to_string(pid) + " sleep"));
    EXPECT_TRUE(
        capture.sink().contains("Automations", "Automation 'Detaches': processes still running after 1 s were ended: " +
                                                   child.substr(0, child.size() - 1) + " sleep"));
    EXPECT_TRUE(becomesGone(pid));
}

TEST_F(AutomationRunnerTest, AnAutomationEndsWhenItsBackgroundChildrenHaveEnded) {
    AutomationRunner runner;
    const auto outcomes = runAll(runner, AutomationTrigger::meetingCompleted,
                                 {automation("Later", "(sleep 0.2; touch later) >/dev/null 2>&1 &")});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "later")) << "reported only once the child was done";
    EXPECT_EQ(outcomes[0].exitStatus, 0);
    EXPECT_FALSE(outcomes[0].timedOut);
    EXPECT_TRUE(outcomes[0].endedProcesses.empty());
}

TEST_F(AutomationRunnerTest, AFolderThatIsGoneIsReportedNotFatal) {
    ScopedLogCapture capture;
    AutomationRunner runner;
    meeting_.outputPath = folder_.path() / "missing" / "m.md";
    const auto outcomes = runAll(runner, AutomationTrigger::meetingCompleted, {automation("Nowhere", "true")});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].startError.has_value());
    EXPECT_THAT(capture.sink().messages("Automations").back(), HasSubstr("Automation 'Nowhere' could not start: "));
}

TEST_F(AutomationRunnerTest, AtTheFirstStartTheTranscriptFolderIsMade) {
    AutomationRunner runner;
    Meeting started = meeting_;
    started.outputPath.reset();
    const auto transcripts = folder_.path() / "not yet" / "transcripts";
    runner.run(AutomationTrigger::meetingStarted, started,
               {automation("Begin", "pwd > began.txt", AutomationTrigger::meetingStarted)}, transcripts);
    runner.waitUntilIdle();
    EXPECT_EQ(readFile(transcripts / "began.txt").valueOr(std::string("<missing>")), transcripts.string() + "\n");
}

TEST_F(AutomationRunnerTest, DestroyingTheRunnerStopsWhatStillRuns) {
    ScopedLogCapture capture;
    const auto began = std::chrono::steady_clock::now();
    {
        AutomationRunner runner;
        runner.run(AutomationTrigger::meetingCompleted, meeting_,
                   {automation("Long", "sleep 30"),
                    automation("Left behind", "echo $$ > shell.pid; sleep 30 >/dev/null 2>&1 & echo $! > child.pid")},
                   folder_.path());
        // The second shell has exited and left its child running.
        for (int i = 0; i < 500 && fileText("child.pid").find('\n') == std::string::npos; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // Its child is named after the program it runs only once it has
        // started it; a loaded machine can still show the forked shell, or
        // the shell itself not yet gone.
        const std::string shell = fileText("shell.pid");
        if (shell.find('\n') != std::string::npos) becomesGone(static_cast<pid_t>(std::stol(shell)));
        const std::string pid = fileText("child.pid");
        if (pid.find('\n') != std::string::npos) {
            const auto comm = std::filesystem::path("/proc") / pid.substr(0, pid.size() - 1) / "comm";
            for (int i = 0; i < 500 && readFile(comm).valueOr(std::string()) != "sleep\n"; ++i) {
                std::this_thread::sleep_for(10ms);
            }
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    const std::string child = fileText("child.pid");
    ASSERT_NE(child, "<missing>");
    EXPECT_TRUE(becomesGone(static_cast<pid_t>(std::stol(child))));
    EXPECT_TRUE(capture.sink().contains("Automations",
                                        "Automation 'Left behind': processes still running at shutdown were ended: " +
                                            child.substr(0, child.size() - 1) + " sleep"));
}

}  // namespace
}  // namespace quillmere

#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace quillmere {
namespace {

TEST(ChildProcessTest, FeedsStandardInputAndCollectsBothOutputs) {
    SpawningProcessRunner runner;
    // More than a pipe holds, both ways at once: a runner that wrote all the
    // input before reading would wait for ever.
    std::string input;
    for (int i = 0; input.size() < 3'000'000; ++i) input += "line " + std::to_string(i) + " of what was said\n";
    auto echoed = runner.run("/bin/sh", {"-c", "cat; echo done >&2; exit 3"}, input);
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(echoed->out, input);
    EXPECT_EQ(echoed->err, "done\n");
    EXPECT_EQ(echoed->exitCode, 3);
    EXPECT_FALSE(echoed->succeeded());

    // Arguments reach the program as they are: no shell reads them.
    auto literal = runner.run("/bin/echo", {"$HOME; rm -rf /", "`id`"}, "");
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->out, "$HOME; rm -rf / `id`\n");
    EXPECT_TRUE(literal->succeeded());
}

TEST(ChildProcessTest, AChildThatStopsReadingOrDiesIsReportedNotFatal) {
    SpawningProcessRunner runner;
    const std::string input(4'000'000, 'x');
    auto stopped = runner.run("/bin/sh", {"-c", "head -c 10 >/dev/null; echo refused >&2; exit 6"}, input);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->exitCode, 6);
    EXPECT_EQ(stopped->err, "refused\n");

    auto killed = runner.run("/bin/sh", {"-c", "kill -SEGV $$"}, "");
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->signal, SIGSEGV);
    EXPECT_EQ(killed->exitCode, -1);
}

TEST(ChildProcessTest, AMissingProgramIsAnError) {
    SpawningProcessRunner runner;
    auto missing = runner.run("/nonexistent/quillmere-summarizer", {}, "text");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("/nonexistent/quillmere-summarizer"), std::string::npos);
}

TEST(ChildProcessTest, CancellingStopsTheChild) {
    SpawningProcessRunner runner;
    // Cancelled (the user pressed Cancel, a recording started) before the
    // child, which would run for ten minutes, got far.
    std::atomic<bool> cancel{true};
    auto outcome = runner.run("/bin/sleep", {"600"}, "", &cancel);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->signal, SIGTERM);
}

// The process state letter of `pid` from /proc ('T' while stopped); 0 when gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
}

// Waits for `condition` while the machine is slow (a minute at most); a
// condition never met fails the test that asked.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ChildProcessTest, APausedChildHoldsStillAndGoesOnWhereItWas) {
    SpawningProcessRunner runner;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quillmere-pause-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto pidFile = folder / "pid";
    const auto go = folder / "go";
    // It says who it is, then works until told to finish.
    const std::string script = "echo $$ > '" + pidFile.string() + "'; echo started; while [ ! -e '" + go.string() +
                               "' ]; do sleep 0.01; done; echo finished";
    std::atomic<bool> pause{false};
    std::atomic<bool> returned{false};
    Result<ChildOutcome, std::string> outcome = fail(std::string("not run"));
    std::thread running([&] {
        outcome = runner.runPausable("/bin/sh", {"-c", script}, "", nullptr, &pause);
        returned = true;
    });
    pid_t pid = 0;
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(pidFile);
        return static_cast<bool>(in >> pid) && pid > 0;
    }));
    pause = true;  // a recording starts
    EXPECT_TRUE(eventually([&] { return processState(pid) == 'T'; }));
    std::ofstream(go).put('\n');
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned) << "a stopped child does not run on";
    EXPECT_EQ(processState(pid), 'T');
    pause = false;  // the recording ended
    running.join();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->out, "started\nfinished\n");
    EXPECT_TRUE(outcome->succeeded());
    std::filesystem::remove_all(folder);

    // Cancelled while paused: it is woken to hear the cancel, not left stopped.
    std::atomic<bool> cancel{true};
    pause = true;
    auto cancelled = runner.runPausable("/bin/sleep", {"600"}, "", &cancel, &pause);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->signal, SIGTERM);
}

}  // namespace
}  // namespace quillmere

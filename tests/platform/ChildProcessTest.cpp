#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>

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

}  // namespace
}  // namespace quillmere

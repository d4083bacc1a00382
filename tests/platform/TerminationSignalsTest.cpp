// SIGTERM and SIGINT reach the main loop as jobs instead of killing the process.

#include "platform/TerminationSignals.h"

#include "platform/PlainMainLoop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace quillmere {
namespace {

bool isBlocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

TEST(TerminationSignals, DeliversEachSignalOnTheLoopAndRestoresTheMask) {
    ASSERT_FALSE(isBlocked(SIGTERM));
    PlainMainLoop loop;
    std::vector<int> received;
    bool onLoopThread = true;
    {
        auto signals = TerminationSignals::start(loop, [&](int signal) {
            received.push_back(signal);
            onLoopThread = onLoopThread && loop.isLoopThread();
            if (received.size() == 1) {
                ::kill(::getpid(), SIGINT);  // a second one while handling the first
            } else {
                loop.quit(7);
            }
        });
        ASSERT_TRUE(signals) << signals.error().description();
        EXPECT_TRUE(isBlocked(SIGTERM));
        ::kill(::getpid(), SIGTERM);
        EXPECT_EQ(loop.run(), 7);
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
    EXPECT_TRUE(onLoopThread);
    EXPECT_FALSE(isBlocked(SIGTERM));
}

// Without a free file descriptor there is no signalfd: the failure says why,
// and the signals are left as they were rather than blocked with no listener.
TEST(TerminationSignals, FailsWithTheReasonAndLeavesTheMaskWhenNoSignalfdCanBeMade) {
    PlainMainLoop loop;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit noNewFiles{0, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &noNewFiles), 0);
    auto signals = TerminationSignals::start(loop, [](int) {});
    ::setrlimit(RLIMIT_NOFILE, &limit);

    ASSERT_FALSE(signals);
    EXPECT_EQ(signals.error().code, EMFILE);
    EXPECT_EQ(signals.error().description(), "Too many open files");
    EXPECT_FALSE(isBlocked(SIGTERM));
}

}  // namespace
}  // namespace quillmere

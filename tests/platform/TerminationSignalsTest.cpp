// SIGTERM and SIGINT reach the main loop as jobs instead of killing the process.

#include "platform/TerminationSignals.h"

#include "platform/PlainMainLoop.h"

#include <gtest/gtest.h>

#include <pthread.h>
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
        TerminationSignals signals(loop, [&](int signal) {
            received.push_back(signal);
            onLoopThread = onLoopThread && loop.isLoopThread();
            if (received.size() == 1) {
                ::kill(::getpid(), SIGINT);  // a second one while handling the first
            } else {
                loop.quit(7);
            }
        });
        ASSERT_TRUE(signals.listening());
        EXPECT_TRUE(isBlocked(SIGTERM));
        ::kill(::getpid(), SIGTERM);
        EXPECT_EQ(loop.run(), 7);
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
    EXPECT_TRUE(onLoopThread);
    EXPECT_FALSE(isBlocked(SIGTERM));
}

}  // namespace
}  // namespace quillmere

#pragma once

// Turns SIGINT, SIGTERM and SIGHUP into a job on the main loop, so that
// headless mode can stop a recording, write its file and exit cleanly
// instead of dying in the middle of it.
//
// Create it before any other thread: it blocks those signals in the calling
// thread, threads started later inherit that, and one thread of its own
// receives them through a signalfd. A second signal while the first is being
// handled reaches the handler again (it decides whether to hurry).

#include "platform/MainLoop.h"

#include <csignal>
#include <functional>
#include <thread>

namespace quillmere {

class TerminationSignals {
public:
    // `handler` runs on `loop` with the signal number.
    TerminationSignals(MainLoop& loop, std::function<void(int signal)> handler);
    // Stops listening and restores the signal mask of the creating thread.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the signalfd could not be made; signals then act as before.
    bool listening() const { return signalFd_ >= 0; }

private:
    void listen();

    MainLoop& loop_;
    std::function<void(int)> handler_;
    sigset_t previousMask_{};
    int signalFd_ = -1;
    int stopFd_ = -1;
    std::thread listener_;
};

}  // namespace quillmere

#pragma once

// Turns SIGINT, SIGTERM and SIGHUP into a job on the main loop, so that
// headless mode can stop a recording, write its file and exit cleanly
// instead of dying in the middle of it.
//
// Create it before any other thread: it blocks those signals in the calling
// thread, threads started later inherit that, and one thread of its own
// receives them through a signalfd. A second signal while the first is being
// handled reaches the handler again (it decides whether to hurry).

#include "platform/FileDescriptor.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "platform/SystemError.h"

#include <csignal>
#include <functional>
#include <memory>
#include <thread>

namespace quillmere {

class TerminationSignals {
public:
    // Starts listening; `handler` runs on `loop` with the signal number. When
    // the signalfd cannot be made, signals act as before and the mask is as it was.
    static Result<std::unique_ptr<TerminationSignals>, SystemError> start(MainLoop& loop,
                                                                          std::function<void(int signal)> handler);
    // Stops listening and restores the signal mask of the creating thread.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    TerminationSignals(MainLoop& loop, std::function<void(int signal)> handler);
    void listen();

    MainLoop& loop_;
    std::function<void(int)> handler_;
    sigset_t previousMask_{};
    FileDescriptor signalFd_;
    FileDescriptor stopFd_;
    std::thread listener_;
};

}  // namespace quillmere

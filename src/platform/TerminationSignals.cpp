#include "platform/TerminationSignals.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quillmere {
namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

Result<std::unique_ptr<TerminationSignals>, SystemError> TerminationSignals::start(MainLoop& loop,
                                                                                   std::function<void(int)> handler) {
    std::unique_ptr<TerminationSignals> signals(new TerminationSignals(loop, std::move(handler)));
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, &signals->previousMask_);
    signals->signalFd_ = FileDescriptor(::signalfd(-1, &set, SFD_CLOEXEC));
    if (!signals->signalFd_.isOpen()) return fail(SystemError{errno});  // the destructor restores the mask
    signals->stopFd_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC));
    if (!signals->stopFd_.isOpen()) return fail(SystemError{errno});
    signals->listener_ = std::thread([listening = signals.get()] { listening->listen(); });
    return signals;
}

TerminationSignals::TerminationSignals(MainLoop& loop, std::function<void(int)> handler)
    : loop_(loop), handler_(std::move(handler)) {}

TerminationSignals::~TerminationSignals() {
    if (listener_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stopFd_.get(), &one, sizeof one);
        listener_.join();
    }
    signalFd_.close();
    stopFd_.close();
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void TerminationSignals::listen() {
    pollfd fds[2] = {{signalFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        signalfd_siginfo info{};
        if (::read(signalFd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        const int signal = static_cast<int>(info.ssi_signo);
        loop_.post([handler = handler_, signal] { handler(signal); });
    }
}

}  // namespace quillmere

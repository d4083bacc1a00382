/*
 * Starts a program with posix_spawn, feeds the given input to its stdin over a one-way socket, and
 * collects its stdout and stderr through pipes in one poll loop. runPausable creates the three
 * channels, lets the child inherit only its ends, and closes the parent's copies so that
 * end-of-file on the output pipes can end the loop. Each turn polls for up to 100 ms, applies the
 * pause and cancel flags, then moves data. Once both output pipes are closed, it reaps the child
 * and records the exit code or the signal.
 */
#include "platform/ChildProcess.h"

#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

// The parent's environment, passed unchanged to the child.
extern char** environ;

namespace quillmere {

namespace {

// Owns one posix_spawn file-actions object, so every return path of runPausable destroys it;
// copying is deleted because two copies would destroy the same object.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t actions;
};

// Two owned descriptors, closed with the Pipe unless closed earlier; for the input channel they
// are socket ends.
struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

bool makePipe(Pipe& pipe) {
    std::array<int, 2> fds{};
    // O_CLOEXEC keeps these ends out of other programs this process starts; the dup2 actions give
    // the child copies on 0, 1 and 2 without that flag.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return false;
    pipe.read = FileDescriptor(fds[0]);
    pipe.write = FileDescriptor(fds[1]);
    return true;
}

// The child's standard input is a socket, so that writing to a child that has
// stopped reading fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE.
bool makeInputChannel(Pipe& pipe) {
    std::array<int, 2> fds{};
    // The shutdowns make the socket one-way: fds[0] only reads (the child's stdin) and fds[1] only
    // writes (the parent's side).
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) return false;
    ::shutdown(fds[0], SHUT_WR);
    ::shutdown(fds[1], SHUT_RD);
    pipe.read = FileDescriptor(fds[0]);
    pipe.write = FileDescriptor(fds[1]);
    return true;
}

// How long one poll waits, and so how often the pause and cancel flags are checked when no data
// moves.
constexpr int kPollMilliseconds = 100;
// Time between SIGTERM and the first SIGKILL after cancel is seen.
constexpr auto kTermGrace = std::chrono::seconds(2);

}  // namespace

Result<ChildOutcome, std::string> SpawningProcessRunner::run(const std::filesystem::path& program,
                                                             const std::vector<std::string>& arguments,
                                                             std::string_view input, const std::atomic<bool>* cancel) {
    // No pause flag, so the child is never stopped.
    return runPausable(program, arguments, input, cancel, nullptr);
}

Result<ChildOutcome, std::string> SpawningProcessRunner::runPausable(const std::filesystem::path& program,
                                                                     const std::vector<std::string>& arguments,
                                                                     std::string_view input,
                                                                     const std::atomic<bool>* cancel,
                                                                     const std::atomic<bool>* pause) {
    Pipe in;
    Pipe out;
    Pipe err;
    // If one step fails, the later ones are skipped; any descriptors already made close as the
    // Pipes go out of scope.
    if (!makeInputChannel(in) || !makePipe(out) || !makePipe(err)) {
        return fail("cannot create pipes: " + std::string(std::strerror(errno)));
    }
    SpawnActions setup;
    ::posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);

    const std::string programText = program.string();
    std::vector<char*> argv;
    // argv is the program path, then the arguments unchanged, then the null terminator; the
    // pointers stay valid while programText and arguments live.
    argv.push_back(const_cast<char*>(programText.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The path is used as given, with no PATH search; posix_spawn returns the error number instead
    // of setting errno.
    const int spawned = ::posix_spawn(&pid, programText.c_str(), &setup.actions, nullptr, argv.data(), environ);
    if (spawned != 0) return fail("cannot start " + programText + ": " + std::strerror(spawned));
    // Without closing out.write and err.write here, the read ends would never see end-of-file and
    // the loop would not end.
    in.read.close();
    out.write.close();
    err.write.close();
    ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
    // in.write is nonblocking, so a full socket makes send return EAGAIN rather than stall the
    // loop; with no input the child sees end-of-file at once.
    if (input.empty()) in.write.close();

    ChildOutcome outcome;
    size_t written = 0;
    std::array<char, 65536> buffer{};
    bool cancelled = false;
    bool stopped = false;
    std::chrono::steady_clock::time_point killAt;
    // Runs until both output streams have ended or failed; the input end may still be open.
    while (out.read.isOpen() || err.read.isOpen()) {
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        // Only open descriptors are watched, so count is between 1 and 3.
        auto watch = [&](const FileDescriptor& fd, short events) {
            if (fd.isOpen()) fds[count++] = pollfd{fd.get(), events, 0};
        };
        watch(out.read, POLLIN);
        watch(err.read, POLLIN);
        watch(in.write, POLLOUT);
        const int ready = ::poll(fds.data(), count, kPollMilliseconds);
        // On EINTR the flags are still checked; ready is negative, so the transfer loop is skipped
        // this turn.
        if (ready < 0 && errno != EINTR) break;
        // Pause is ignored after cancel, and a signal is sent only when the wanted state changes.
        const bool pauseNow = pause != nullptr && pause->load() && !cancelled;
        if (pauseNow != stopped) {
            ::kill(pid, pauseNow ? SIGSTOP : SIGCONT);
            stopped = pauseNow;
        }
        // Cancel is acted on once: SIGTERM, a deadline, and closing the input so no more is sent.
        if (cancel != nullptr && cancel->load() && !cancelled) {
            cancelled = true;
            // A stopped child acts on SIGTERM only once it runs again.
            if (stopped) ::kill(pid, SIGCONT);
            stopped = false;
            ::kill(pid, SIGTERM);
            killAt = std::chrono::steady_clock::now() + kTermGrace;
            in.write.close();
        }
        // After the grace period, SIGKILL is sent again on every turn until the outputs close.
        if (cancelled && std::chrono::steady_clock::now() >= killAt) ::kill(pid, SIGKILL);
        // Any nonzero revents, including hang-up or error, leads to a send or read, which then
        // reports the end or the failure.
        for (nfds_t i = 0; i < count && ready > 0; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in.write.get()) {
                // Sends from where the last send stopped; for example, with 100000 bytes of input
                // and 65536 already sent, it offers the remaining 34464.
                const ssize_t n = ::send(in.write.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL);
                if (n > 0) written += static_cast<size_t>(n);
                // A child that stops reading early (EPIPE) has said why on its stderr.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.write.close();
                continue;
            }
            // The ready descriptor is stdout or stderr, and its bytes go to the matching string.
            FileDescriptor& source = fds[i].fd == out.read.get() ? out.read : err.read;
            std::string& sink = fds[i].fd == out.read.get() ? outcome.out : outcome.err;
            const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
            if (n > 0) {
                sink.append(buffer.data(), static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                source.close();
            }
        }
    }
    // Closes the input if the outputs ended before all of it was sent.
    in.write.close();
    int status = 0;
    // Blocks until the child ends, even if it closed its outputs early; retried when interrupted.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A normal exit leaves signal at 0; death by a signal leaves exitCode at -1.
    if (WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

}  // namespace quillmere

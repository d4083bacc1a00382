// Another local user against the API and its command line, on the real
// socket table: a process forked from the test and turned into uid/gid 65534
// ("nobody"; no account needs to exist). Needs root; skipped otherwise.

#include "api/ApiClient.h"
#include "api/HTTPAPIServer.h"
#include "api/HTTPAPITestSupport.h"
#include "cli/ApiCommands.h"
#include "detection/DetectionTestSupport.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::FakeAPIHost;
using ::testing::HasSubstr;
using testing::LoopThread;

// Used as the uid and as the gid of the child, so the child can reach only what that identity may.
constexpr uid_t kOtherUser = 65534;

// What the other user's process does; `out` reports numbers to the test, and
// `in` reaches end of file when the test wants it to stop. Runs in a forked
// child of a threaded process: system calls only, no allocation.
using OtherUserBody = void (*)(int out, int in, const void* argument);

// Forks a child that drops to kOtherUser and runs a body. A pipe carries 4-byte numbers from the
// child to the test, and a second pipe, which the child never writes to, tells it to stop when the
// test closes its end. The destructor closes that control end before waitpid; a body blocked on
// `in` otherwise never returns and the wait hangs.
class OtherUserProcess {
public:
    OtherUserProcess(OtherUserBody body, const void* argument) {
        int toParent[2];
        int toChild[2];
        // If either pipe fails, no child is forked and the descriptors stay -1; poll ignores a
        // negative descriptor, so next() waits out its timeout and returns nullopt.
        if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            // Supplementary groups and the gid must be dropped while still root; after setresuid
            // the process can no longer change them. On failure the child exits with 3 without
            // running the body, so next() sees end of file and returns nullopt.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
                ::_exit(3);
            }
            // _exit skips atexit handlers and static destructors copied from the threaded parent.
            body(toParent[1], toChild[0], argument);
            ::_exit(0);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        fromChild_ = toParent[0];
        control_ = toChild[1];
    }
    ~OtherUserProcess() {
        finish();
        if (fromChild_ >= 0) ::close(fromChild_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;

    // The next number the process reported; none within `timeout`.
    std::optional<std::uint32_t> next(std::chrono::milliseconds timeout = 10s) {
        std::uint32_t value = 0;
        size_t got = 0;
        while (got < sizeof value) {
            pollfd ready{fromChild_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
            const ssize_t n = ::read(fromChild_, reinterpret_cast<char*>(&value) + got, sizeof value - got);
            if (n <= 0) return std::nullopt;
            got += static_cast<size_t>(n);
        }
        return value;
    }
    // Tells the process to report its last figures and end.
    void finish() {
        if (control_ >= 0) ::close(control_);
        control_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int control_ = -1;
};

// A failed write is ignored; the test then just sees fewer numbers.
void report(int out, std::uint32_t value) { (void)!::write(out, &value, sizeof value); }

// The zeroed address has port 0, so bind takes any free loopback port and getsockname reads back
// the one it got. Returns -1 if bind or listen fails.
int listenOnFreeLoopbackPort(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) return -1;
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Listens on `*argument` (an int) free loopback ports, reports each, then
// accepts and reads whatever clients send until told to stop; reports the
// number of bytes it received in all.
void squat(int out, int in, const void* argument) {
    const int count = *static_cast<const int*>(argument);
    // Holds the listeners plus the control pipe in the last slot, so count may be at most 7.
    pollfd watched[8];
    for (int i = 0; i < count; ++i) {
        std::uint16_t port = 0;
        watched[i] = {listenOnFreeLoopbackPort(port), POLLIN, 0};
        report(out, port);
    }
    watched[count] = {in, POLLIN, 0};
    std::uint32_t received = 0;
    for (;;) {
        // No timeout: the loop wakes only for a connection or for the control pipe, and retries if
        // poll is interrupted.
        if (::poll(watched, static_cast<nfds_t>(count) + 1, -1) <= 0) continue;
        // Checked before the listeners, so a stop request ends the loop even while connections are
        // waiting.
        if (watched[count].revents != 0) break;
        for (int i = 0; i < count; ++i) {
            if ((watched[i].revents & POLLIN) == 0) continue;
            const int connection = ::accept(watched[i].fd, nullptr, nullptr);
            if (connection < 0) continue;
            char buffer[4096];
            for (;;) {
                pollfd data{connection, POLLIN, 0};
                // A connection is read until it closes, fails or stays quiet for 500 ms, so a
                // client waiting for an answer cannot hold the loop for long.
                if (::poll(&data, 1, 500) != 1) break;
                const ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0) break;
                received += static_cast<std::uint32_t>(n);
            }
            ::close(connection);
        }
    }
    report(out, received);
}

// Fork gives the child its own copy of this struct, so the child reads it through a plain pointer.
// The path is a fixed array the size of sun_path on Linux.
struct HogPlan {
    std::uint16_t port = 0;
    int connections = 0;
    char socketPath[108]{};
};

// Opens the planned connections to the port, each with a request, and
// reports how many the server closed within 10 s (without an answer:
// answered ones are not counted), then the errno of a connection attempt
// to the Unix socket (0 if it connected).
void hog(int out, int in, const void* argument) {
    const auto& plan = *static_cast<const HogPlan*>(argument);
    // Sized for the connection count, so plan.connections must not exceed 1024.
    static pollfd sockets[1024];
    static const char request[] = "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < plan.connections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(plan.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        }
        sockets[i] = {fd, POLLIN, 0};
    }
    std::uint32_t closedUnanswered = 0;
    int open = plan.connections;
    // Each socket is handled on its first event and then closed, so the loop ends once all have
    // had one, or after 10 s with no event at all.
    while (open > 0) {
        if (::poll(sockets, static_cast<nfds_t>(plan.connections), 10000) <= 0) break;
        for (int i = 0; i < plan.connections; ++i) {
            if (sockets[i].fd < 0 || sockets[i].revents == 0) continue;
            char buffer[64];
            const ssize_t n = ::recv(sockets[i].fd, buffer, sizeof buffer, 0);
            // recv returning 0 or an error means the server closed the connection without an
            // answer; any bytes mean it answered, and that socket is not counted.
            if (n <= 0) ++closedUnanswered;
            ::close(sockets[i].fd);
            sockets[i].fd = -1;
            --open;
        }
    }
    report(out, closedUnanswered);

    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    // Copies all 108 bytes; the plan's array is zero-filled past the path's terminator.
    std::memcpy(local.sun_path, plan.socketPath, sizeof local.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    report(out, ::connect(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0
                    ? 0u
                    : static_cast<std::uint32_t>(errno));
    // Keeps the child alive after its two reports until the test calls finish().
    char ignored;
    (void)!::read(in, &ignored, 1);
}

class SecondUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Changing to another uid in the child needs root.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    }

    // Runs an API subcommand against the fixture's port file; the error text is handed back only
    // when asked for.
    int command(const std::vector<std::string>& arguments, std::string* errText = nullptr) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = runApiCommand(arguments, out, err, portFile_);
        if (errText != nullptr) *errText = err.str();
        return code;
    }

    std::vector<std::string> calls() {
        std::promise<std::vector<std::string>> result;
        loop_.loop().post([&] { result.set_value(host_.calls); });
        return result.get_future().get();
    }

    testing::TemporaryFolder folder_;
    // Sits in a "run" subfolder, which the stale-file test creates itself before writing the file.
    std::filesystem::path portFile_ = folder_.path() / "run" / ".api-port";
    FakeAPIHost host_;
    LoopThread loop_;
};

TEST_F(SecondUserTest, AStalePortFileLeadingToAnotherUsersListenerGetsNothingAndIsRemoved) {
    const int ports = 1;
    // Another user now holds one free loopback port and reports its number.
    OtherUserProcess squatter(squat, &ports);
    const auto port = squatter.next();
    ASSERT_TRUE(port.has_value());
    // The application crashed and left its port file; nothing listens on its socket.
    ensureDirectoryExists(portFile_.parent_path());
    // Puts the other user's port in the port file, as a crashed application would leave its own.
    ASSERT_TRUE(writeFileAtomically(portFile_, std::to_string(*port)).ok());

    std::string err;
    // The command must exit 1 as if the application were not running, must not deliver the note to
    // the other user's listener, and must delete the stale port file.
    EXPECT_EQ(command({"note", "secret plans"}, &err), 1);
    EXPECT_THAT(err, HasSubstr("Quillmere is not running"));
    EXPECT_FALSE(std::filesystem::exists(portFile_));
    // With the port file gone, a second command still exits 1.
    EXPECT_EQ(command({"status"}, &err), 1);

    squatter.finish();
    // After finish(), the squatter's next number is the total of bytes it received, which must be
    // 0.
    EXPECT_EQ(squatter.next(), 0u) << "the other user's listener received not a byte";
}

TEST_F(SecondUserTest, AnotherUserOnTheUsualPortsLeavesTheServerOnAnyFreeOne) {
    const int ports = 3;
    OtherUserProcess squatter(squat, &ports);
    HTTPAPIServerOptions options;
    options.portFile = portFile_;
    // Only the three ports the other user already holds are offered, so the server has to settle
    // on a port that is not in the list.
    options.candidatePorts.clear();
    for (int i = 0; i < ports; ++i) {
        const auto port = squatter.next();
        ASSERT_TRUE(port.has_value());
        options.candidatePorts.push_back(static_cast<std::uint16_t>(*port));
    }
    HTTPAPIServer server(loop_.loop(), host_, options);
    ASSERT_TRUE(server.start());
    EXPECT_THAT(options.candidatePorts, ::testing::Not(::testing::Contains(server.port())));

    // The command line over its socket, and a TCP client through the port file.
    EXPECT_EQ(command({"start", "Planning"}), 0);
    ApiClientOptions tcpOnly;
    tcpOnly.portFile = portFile_;
    auto reply = sendApiRequest(tcpOnly, "GET", "/api/v1/status");
    ASSERT_TRUE(reply.ok()) << reply.error().description();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(calls(), std::vector<std::string>{"start:Planning"});
    squatter.finish();
    // Neither client sent a byte to the other user's listeners.
    EXPECT_EQ(squatter.next(), 0u);
}

TEST_F(SecondUserTest, AnotherUsersThreeHundredConnectionsAreClosedAtOnceAndTheOwnerIsServed) {
    // Collects log messages so the refusal lines can be counted below.
    ScopedLogCapture capture;
    HTTPAPIServerOptions options;
    options.candidatePorts = {0};
    options.portFile = portFile_;
    HTTPAPIServer server(loop_.loop(), host_, options);
    ASSERT_TRUE(server.start());

    HogPlan plan;
    plan.port = server.port();
    plan.connections = 300;
    const std::string socketPath = server.socketFile().string();
    // Strictly less, leaving room for the terminating zero copied next.
    ASSERT_LT(socketPath.size(), sizeof plan.socketPath);
    std::memcpy(plan.socketPath, socketPath.c_str(), socketPath.size() + 1);
    // The child opens its 300 connections while the owner's requests below are running.
    OtherUserProcess other(hog, &plan);

    // The owner, meanwhile, over TCP and over the socket.
    ApiClientOptions tcpOnly;
    tcpOnly.portFile = portFile_;
    tcpOnly.timeout = 5s;
    // Twenty rounds of status over TCP and over the socket must each succeed within 5 s despite
    // the other user's connections.
    for (int i = 0; i < 20; ++i) {
        auto reply = sendApiRequest(tcpOnly, "GET", "/api/v1/status");
        ASSERT_TRUE(reply.ok()) << reply.error().description();
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(command({"status"}), 0);
    }

    // First report: all 300 connections were closed without a byte of answer.
    EXPECT_EQ(other.next(), 300u) << "every connection closed, none answered";
    // Second report: connecting to the Unix socket failed with EACCES.
    EXPECT_EQ(other.next(), static_cast<std::uint32_t>(EACCES)) << "the private folder keeps the socket out of reach";
    EXPECT_GE(server.refusedConnections(), 300u);
    size_t refusalLines = 0;
    // Only one "refused" message may appear in the HTTPServer log for the 300 refusals.
    for (const auto& message : capture.sink().messages("HTTPServer")) {
        if (message.find("refused") != std::string::npos) ++refusalLines;
    }
    EXPECT_EQ(refusalLines, 1u) << "one line now, the rest in the minute's summary";
}

}  // namespace
}  // namespace quillmere

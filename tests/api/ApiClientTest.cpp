// The command line's client: which server it trusts before it sends a byte.

#include "api/ApiClient.h"

#include "api/HTTPAPIServer.h"
#include "api/HTTPAPITestSupport.h"
#include "detection/DetectionTestSupport.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::FakeAPIHost;
using testing::LoopThread;

// Scripted socket-owner lookup. Every query answers the one given uid, or fails when none is
// given, and each (local, remote) pair asked about is recorded in order. mutex_ serializes the
// queries and asked(), which returns a copy of the record.
class ScriptedOwners final : public SocketOwnerLookup {
public:
    explicit ScriptedOwners(std::optional<uid_t> owner) : owner_(owner) {}
    Result<uid_t, SocketOwnerError> peerOwner(const TcpEndpoint& local, const TcpEndpoint& remote) override {
        std::lock_guard lock(mutex_);
        asked_.emplace_back(local, remote);
        if (owner_) return *owner_;
        return fail(SocketOwnerError{"not in the table"});
    }
    std::vector<std::pair<TcpEndpoint, TcpEndpoint>> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::optional<uid_t> owner_;
    std::vector<std::pair<TcpEndpoint, TcpEndpoint>> asked_;
};

// A listener on a free loopback port that the test accepts from by hand: it
// sees exactly what a client sent, and answers 200 when asked to.
class HandListener {
public:
    // Binds the loopback address with port 0, so the kernel picks a free port, which getsockname
    // reads back. bound_ stays false if bind or listen failed.
    HandListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0;
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~HandListener() { ::close(fd_); }
    bool bound() const { return bound_; }
    std::uint16_t port() const { return port_; }

    // Accepts one connection and returns what arrives until the client
    // closes it or has sent a request head; answers it when `answer`.
    std::string acceptAndRead(bool answer) {
        pollfd ready{fd_, POLLIN, 0};
        // After five seconds without a connection, it returns the marker "<no connection>", which
        // no expected request text matches.
        if (::poll(&ready, 1, 5000) != 1) return "<no connection>";
        const int connection = ::accept(fd_, nullptr, nullptr);
        // The receive timeout stops the loop below from hanging on a client that connects, sends
        // nothing and keeps the connection open.
        timeval timeout{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string received;
        char buffer[4096];
        // Reading stops at the blank line that ends a request head, when the client closes, or on
        // timeout. Body bytes are included only as far as they arrived in the reads so far.
        while (received.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
        }
        if (answer) {
            // Content-Length 2 matches the two-byte body "{}", and Connection: close tells the
            // client that the reply ends with the connection.
            const std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(connection);
        return received;
    }

private:
    int fd_;
    bool bound_ = false;
    std::uint16_t port_ = 0;
};

// A real TCP listener acts as the server, while the scripted lookup decides who owns it. The
// client runs as uid 1000 and must send its request, note text included, only when the lookup
// answers that uid.
TEST(ApiClient, SendsNothingOverTcpUntilTheKernelSaysTheServerIsTheUsers) {
    struct Case {
        std::string name;
        std::optional<uid_t> serverOwner;  // none: the lookup fails
        bool sent;
        std::optional<ApiClientError::Kind> error;
        bool portFileKept;
    };
    // Another user or root on the port means the port file leads to a foreign listener: the result
    // is noInstance and the port file is deleted. A lookup that fails is a connection error and
    // keeps the file.
    const std::vector<Case> cases = {
        {"the user's own server", 1000, true, std::nullopt, true},
        {"another user took the port", 1001, false, ApiClientError::Kind::noInstance, false},
        {"root took the port", 0, false, ApiClientError::Kind::noInstance, false},
        {"owner cannot be told", std::nullopt, false, ApiClientError::Kind::connection, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder folder;
        HandListener listener;
        ASSERT_TRUE(listener.bound());
        ApiClientOptions options;
        options.portFile = folder.path() / ".api-port";
        options.user = 1000;
        auto owners = std::make_shared<ScriptedOwners>(c.serverOwner);
        options.socketOwners = owners;
        options.ownerWait = 50ms;
        ASSERT_TRUE(writeFileAtomically(options.portFile, std::to_string(listener.port())).ok());

        // acceptAndRead runs on another thread because sendApiRequest blocks this one until it has
        // a reply or gives up. get() then waits for whatever the listener saw.
        auto received = std::async(std::launch::async, [&] { return listener.acceptAndRead(c.sent); });
        auto reply = sendApiRequest(options, "POST", "/api/v1/notes", R"({"text":"secret"})");
        const std::string bytes = received.get();
        if (c.sent) {
            ASSERT_TRUE(reply.ok()) << reply.error().description();
            EXPECT_EQ(reply->status, 200);
            EXPECT_EQ(bytes.rfind("POST /api/v1/notes HTTP/1.1\r\n", 0), 0u) << bytes;
        } else {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error().kind, *c.error);
            // The expected text is empty rather than "<no connection>": the client did connect,
            // because the lookup concerns a live connection, but it sent nothing before closing.
            EXPECT_EQ(bytes, "") << "not a byte for a server that is not the user's";
        }
        EXPECT_EQ(std::filesystem::exists(options.portFile), c.portFileKept);

        // Asked about the server's end of this connection.
        const auto asked = owners->asked();
        ASSERT_FALSE(asked.empty());
        // The remote end must be the listener's loopback address and port, and the local end must
        // have a nonzero port. This shows the lookup was made for the connection the client
        // actually opened.
        EXPECT_EQ(asked.back().second, TcpEndpoint::ipv4(INADDR_LOOPBACK, listener.port()));
        EXPECT_NE(asked.back().first.port, 0);
    }
}

class ApiClientAgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        HTTPAPIServerOptions options;
        // With port 0 as the only candidate, the kernel chooses the port; the port file sits in a
        // run folder inside the temporary folder.
        options.candidatePorts = {0};
        options.portFile = portFile_;
        server_ = std::make_unique<HTTPAPIServer>(loop_.loop(), host_, options);
        ASSERT_TRUE(server_->start());
    }

    std::vector<std::string> calls() {
        std::promise<std::vector<std::string>> result;
        // The copy of host_.calls is taken on the loop's thread and handed back through the
        // promise, so it is never read while that thread may be adding to it.
        loop_.loop().post([&] { result.set_value(host_.calls); });
        return result.get_future().get();
    }

    testing::TemporaryFolder folder_;
    std::filesystem::path portFile_ = folder_.path() / "run" / ".api-port";
    FakeAPIHost host_;
    LoopThread loop_;
    std::unique_ptr<HTTPAPIServer> server_;
};

TEST_F(ApiClientAgainstServer, TheRealSocketTableConfirmsOurOwnServerOverTcp) {
    ApiClientOptions options;
    options.portFile = portFile_;  // no socket: TCP, checked by the kernel's table
    auto reply = sendApiRequest(options, "POST", "/api/v1/start", R"({"title":"Over TCP"})");
    ASSERT_TRUE(reply.ok()) << reply.error().description();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(calls(), std::vector<std::string>{"start:Over TCP"});
}

// Each case reaches the server's socket by a detour: a symlink, a hard link in a folder anyone may
// write to, or a plain file. None of them may carry a request. The real socket path must then
// work, which shows the refusals come from the checks and not from a dead server.
TEST_F(ApiClientAgainstServer, ASocketFileThatIsNotPlainlyOursIsNotUsed) {
    const auto socketFile = server_->socketFile();
    ASSERT_FALSE(socketFile.empty());
    const auto elsewhere = folder_.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    struct Case {
        std::string name;
        std::function<std::filesystem::path()> make;
    };
    const std::vector<Case> cases = {
        {"a link to the socket",
         [&] {
             auto link = elsewhere / "link.sock";
             std::filesystem::create_symlink(socketFile, link);
             return link;
         }},
        {"a folder others may write to",
         [&] {
             const auto shared = folder_.path() / "shared";
             std::filesystem::create_directory(shared);
             ::chmod(shared.c_str(), 0777);
             auto link = shared / "api.sock";
             std::filesystem::create_hard_link(socketFile, link);
             return link;
         }},
        {"a plain file",
         [&] {
             auto file = elsewhere / "file.sock";
             (void)writeFileAtomically(file, "");
             return file;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiClientOptions options;
        options.socketFile = c.make();
        options.portFile = folder_.path() / "no-port-file";
        auto reply = sendApiRequest(options, "POST", "/api/v1/start", "{}");
        EXPECT_FALSE(reply.ok());
    }
    EXPECT_TRUE(calls().empty());

    // The socket itself, checked and used.
    ApiClientOptions options;
    options.socketFile = socketFile;
    options.portFile = folder_.path() / "no-port-file";
    auto reply = sendApiRequest(options, "GET", "/api/v1/status");
    ASSERT_TRUE(reply.ok()) << reply.error().description();
    EXPECT_EQ(reply->status, 200);
}

// The listener closes when the inner block ends, so nothing listens on the port written into the
// port file. The client must report noInstance and delete the stale file.
TEST(ApiClient, APortNobodyListensOnIsAStalePortFile) {
    testing::TemporaryFolder folder;
    ApiClientOptions options = ApiClientOptions::forPortFile(folder.path() / ".api-port");
    std::uint16_t port;
    {
        HandListener closed;
        port = closed.port();
    }
    ASSERT_TRUE(writeFileAtomically(options.portFile, std::to_string(port)).ok());
    auto reply = sendApiRequest(options, "GET", "/api/v1/status");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, ApiClientError::Kind::noInstance);
    EXPECT_FALSE(std::filesystem::exists(options.portFile));
}

}  // namespace
}  // namespace quillmere

// The server on real loopback sockets, OS-assigned ports and a main loop on
// its own thread.

#include "api/HTTPAPIServer.h"

#include "api/ApiClient.h"
#include "api/HTTPAPITestSupport.h"
#include "detection/DetectionTestSupport.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeAPIHost;
using testing::LoopThread;

// Forwards to a real loop and counts what the server posts.
class CountingLoop final : public MainLoop {
public:
    explicit CountingLoop(MainLoop& inner) : inner_(inner) {}
    void post(Job job) override {
        inner_.post(std::move(job));
        {
            std::lock_guard lock(mutex_);
            posts.fetch_add(1);
        }
        posted_.notify_all();
    }
    TimerId postDelayed(Duration delay, Job job) override { return inner_.postDelayed(delay, std::move(job)); }
    TimerId startRepeating(Duration interval, Job job) override {
        return inner_.startRepeating(interval, std::move(job));
    }
    void cancel(TimerId id) override { inner_.cancel(id); }
    MonotonicClock::time_point now() const override { return inner_.now(); }
    WallClock::time_point wallNow() const override { return inner_.wallNow(); }
    bool isLoopThread() const override { return inner_.isLoopThread(); }
    std::atomic<size_t> posts{0};

    // Waits until `count` jobs have been posted in all; false after `timeout`.
    bool waitForPosts(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, timeout, [&] { return posts.load() >= count; });
    }

private:
    MainLoop& inner_;
    std::mutex mutex_;
    std::condition_variable posted_;
};

// A connected socket the test drives by hand.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    std::uint16_t localPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    void send(std::string_view bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    std::string receiveSome() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    // Everything until the server closes; "<timeout>" if it does not within 5 s.
    std::string receiveAll() {
        std::string received;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return received;
            if (n < 0) return errno == EAGAIN ? received + "<timeout>" : received;
            received.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

std::string bodyOf(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

std::string get(std::string_view target, std::string_view extraHeaders, std::uint16_t port) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           std::string(extraHeaders) + "\r\n";
}

std::string post(std::string_view target, std::string_view body, std::uint16_t port) {
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

class HTTPAPIServerTest : public ::testing::Test {
protected:
    HTTPAPIServerOptions options() {
        HTTPAPIServerOptions options;
        options.candidatePorts = {0};
        options.portFile = folder_.path() / "run" / ".api-port";
        options.readTimeout = 5s;
        options.routeTimeout = 5s;
        return options;
    }

    // Runs `job` on the main loop and waits for it.
    void onLoop(std::function<void()> job) {
        std::promise<void> done;
        loop_.loop().post([&] {
            job();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::string exchange(std::uint16_t port, std::string_view bytes) {
        auto result = exchangeRawBytes(port, bytes, 20s);
        return result.ok() ? *result : "<" + result.error().description() + ">";
    }

    testing::TemporaryFolder folder_;
    FakeAPIHost host_;
    LoopThread loop_;
};

TEST_F(HTTPAPIServerTest, PublishesItsPortPrivatelyAndAnswersOnIt) {
    ScopedLogCapture capture;
    auto opts = options();
    HTTPAPIServer server(loop_.loop(), host_, opts);
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    ASSERT_NE(port, 0);

    EXPECT_EQ(readFile(*opts.portFile).valueOr(std::string()), std::to_string(port));
    struct stat info {};
    ASSERT_EQ(::stat(opts.portFile->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(capture.sink().contains("HTTPServer", "HTTP API listening on localhost:" + std::to_string(port)));

    const std::string response = exchange(port, get("/api/v1/status", "", port));
    EXPECT_EQ(response,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 60\r\nConnection: close\r\n\r\n"
              R"({"isModelLoaded":true,"recordingState":"idle","warnings":[]})");
}

TEST_F(HTTPAPIServerTest, TakenPortFallsToTheNextCandidateAndNoneLeavesNoPortFile) {
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t taken = ntohs(address.sin_port);

    auto opts = options();
    opts.candidatePorts = {taken, 0};
    {
        HTTPAPIServer server(loop_.loop(), host_, opts);
        ASSERT_TRUE(server.start());
        EXPECT_NE(server.port(), taken);
        EXPECT_EQ(readFile(*opts.portFile).valueOr(std::string()), std::to_string(server.port()));
    }
    EXPECT_FALSE(std::filesystem::exists(*opts.portFile)) << "removed with the server";

    ScopedLogCapture capture;
    opts.candidatePorts = {taken, taken};
    HTTPAPIServer refused(loop_.loop(), host_, opts);
    EXPECT_FALSE(refused.start());
    EXPECT_EQ(refused.port(), 0);
    EXPECT_FALSE(std::filesystem::exists(*opts.portFile));
    EXPECT_TRUE(capture.sink().contains("HTTPServer", "HTTP API: could not bind to any port"));
    ::close(blocker);
}

TEST_F(HTTPAPIServerTest, BodyIsReadByContentLengthAcrossPackets) {
    HTTPAPIServer server(loop_.loop(), host_, options());
    ASSERT_TRUE(server.start());
    const auto port = server.port();

    // How a request is cut into packets is the reader's to undo (its own
    // tests cut at every byte); here the server reads the head, answers
    // "100 Continue" and only then gets the body, a second packet for sure.
    // A blank line inside the body is part of the body.
    const std::string spaced = "{\r\n\r\n\"title\": \"After a blank line\"}";
    EXPECT_EQ(json::parse(bodyOf(exchange(port, post("/api/v1/start", spaced, port))))["title"], "After a blank line");

    // Chunked bodies are read too.
    const std::string chunked =
        "POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "6\r\n{\"titl\r\nf\r\ne\":\"In chunks\"}\r\n0\r\n\r\n";
    EXPECT_EQ(json::parse(bodyOf(exchange(port, chunked)))["title"], "In chunks");

    // Expect: 100-continue gets its interim answer before the body is sent.
    RawClient waiting(port);
    waiting.send("POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(waiting.receiveSome(), "HTTP/1.1 100 Continue\r\n\r\n");
    waiting.send("{}");
    EXPECT_EQ(statusLine(waiting.receiveAll()), "HTTP/1.1 200 OK");
}

TEST_F(HTTPAPIServerTest, BodiesOverTheLimitAre413AndTheLimitItselfPasses) {
    HTTPAPIServer server(loop_.loop(), host_, options());
    ASSERT_TRUE(server.start());
    const auto port = server.port();

    const std::string prefix = R"({"title":")";
    const std::string exact = prefix + std::string(64 * 1024 - prefix.size() - 2, 'a') + "\"}";
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_EQ(statusLine(exchange(port, post("/api/v1/start", exact, port))), "HTTP/1.1 200 OK");

    // Announced too large: answered before the body is sent.
    const std::string announced = "POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65537\r\n\r\n";
    const std::string refusal = exchange(port, announced);
    EXPECT_EQ(statusLine(refusal), "HTTP/1.1 413 Error");
    EXPECT_EQ(bodyOf(refusal), R"({"error":"Request body too large"})");

    // 10 MB actually sent: a 413 or a reset, and the server carries on.
    const std::string huge = post("/api/v1/notes", std::string(10 * 1024 * 1024, 'x'), port);
    const std::string hugeAnswer = exchange(port, huge);
    EXPECT_TRUE(statusLine(hugeAnswer) == "HTTP/1.1 413 Error" || hugeAnswer.front() == '<')
        << hugeAnswer.substr(0, 80);
    // Chunked bodies are limited as they arrive.
    std::string chunks = "POST /api/v1/notes HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 80; ++i) chunks += "400\r\n" + std::string(1024, 'y') + "\r\n";
    EXPECT_EQ(statusLine(exchange(port, chunks)), "HTTP/1.1 413 Error");

    EXPECT_EQ(statusLine(exchange(port, get("/api/v1/status", "", port))), "HTTP/1.1 200 OK");
    onLoop([&] { EXPECT_EQ(host_.calls.size(), 1u); });
}

TEST_F(HTTPAPIServerTest, StalledAndHalfOpenClientsAreClosedWithoutAnswer) {
    auto opts = options();
    opts.readTimeout = 300ms;
    HTTPAPIServer server(loop_.loop(), host_, opts);
    ASSERT_TRUE(server.start());
    const auto port = server.port();

    RawClient stalledHead(port);
    stalledHead.send("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    RawClient stalledBody(port);
    stalledBody.send("POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n{\"ti");
    RawClient silent(port);
    RawClient halfOpen(port);
    halfOpen.send("GET /api/v1/sta");
    halfOpen.shutdownWrite();

    EXPECT_EQ(stalledHead.receiveAll(), "");
    EXPECT_EQ(stalledBody.receiveAll(), "");
    EXPECT_EQ(silent.receiveAll(), "");
    EXPECT_EQ(halfOpen.receiveAll(), "");
    onLoop([&] { EXPECT_TRUE(host_.calls.empty()); });
    EXPECT_EQ(statusLine(exchange(port, get("/api/v1/status", "", port))), "HTTP/1.1 200 OK");
}

TEST_F(HTTPAPIServerTest, OnlyLoopbackHostsAndNoForeignPagesMayAsk) {
    HTTPAPIServer server(loop_.loop(), host_, options());
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    const std::string p = std::to_string(port);
    struct Case {
        std::string headers;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"", true},  // no Host at all: a hand-written client, not a browser
        {"Host: 127.0.0.1:" + p + "\r\n", true},
        {"Host: 127.0.0.1\r\n", true},
        {"Host: LocalHost:" + p + "\r\n", true},
        {"Host: localhost\r\n", true},
        {"Host: [::1]:" + p + "\r\n", true},
        {"Host: [::1]\r\n", true},
        {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:3000\r\n", true},
        {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n", true},
        {"Host: 127.0.0.1\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n", true},
        {"Host: evil.example:" + p + "\r\n", false},
        {"Host: evil.example\r\n", false},
        {"Host: 127.0.0.1:1\r\n", false},
        {"Host: localhost:" + p + "0\r\n", false},
        {"Host: 127.0.0.1.nip.io:" + p + "\r\n", false},
        {"Host: \r\n", false},
        {"Host: 127.0.0.1\r\nHost: evil.example\r\n", false},
        {"Host: 127.0.0.1:" + p + "\r\nOrigin: https://evil.example\r\n", false},
        {"Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n", false},
        {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost.evil.example\r\n", false},
        {"Host: 127.0.0.1:" + p + "\r\nOrigin: \r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const std::string request = "POST /api/v1/start HTTP/1.1\r\n" + c.headers + "Content-Length: 2\r\n\r\n{}";
        const std::string response = exchange(port, request);
        if (c.allowed) {
            EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK");
        } else {
            EXPECT_THAT(statusLine(response), ::testing::AnyOf("HTTP/1.1 403 Error", "HTTP/1.1 400 Bad Request"));
        }
    }
    size_t started = 0;
    for (const auto& c : cases) started += c.allowed ? 1 : 0;
    onLoop([&] { EXPECT_EQ(host_.calls.size(), started) << "refused requests started nothing"; });
    EXPECT_EQ(bodyOf(exchange(port, "GET /api/v1/status HTTP/1.1\r\nHost: evil.example\r\n\r\n")),
              R"({"error":"Forbidden"})");
}

TEST_F(HTTPAPIServerTest, MalformedInputGetsA4xxOrNoAnswerNeverACrash) {
    HTTPAPIServer server(loop_.loop(), host_, options());
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xff);
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;  // status line, or "" for no answer
    };
    const std::vector<Case> cases = {
        {"no request line", "\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"one word", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"no version", "GET /api/v1/status\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"binary", binary, "HTTP/1.1 400 Bad Request"},
        {"bad content length", "POST /api/v1/start HTTP/1.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"huge head", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431 Error"},
        {"target not UTF-8", "GET /api/v1/meetings/\xff\xfe HTTP/1.1\r\n\r\n", ""},
        {"body not UTF-8", "POST /api/v1/start HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xc3\x28", ""},
        {"unknown method", "BREW /api/v1/status HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"lower-case method", "get /api/v1/status HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"HTTP/1.0 without Host", "GET /api/v1/status HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string response = exchange(port, c.bytes);
        EXPECT_EQ(statusLine(response), c.expected);
    }
    EXPECT_EQ(bodyOf(exchange(port, "get /api/v1/status HTTP/1.1\r\n\r\n")),
              R"({"error":"Not found: get \/api\/v1\/status"})");
    onLoop([&] { EXPECT_TRUE(host_.calls.empty()); });
}

TEST_F(HTTPAPIServerTest, HundredConcurrentClientsAllGetTheirAnswer) {
    HTTPAPIServer server(loop_.loop(), host_, options());
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 100; ++i) {
        answers.push_back(std::async(std::launch::async, [&, i] {
            return exchange(port, get(i % 2 == 0 ? "/api/v1/status" : "/api/v1/meetings", "", port));
        }));
    }
    for (auto& answer : answers) EXPECT_EQ(statusLine(answer.get()), "HTTP/1.1 200 OK");
}

TEST_F(HTTPAPIServerTest, ClientsOverTheConnectionLimitWaitForAFreeConnection) {
    auto opts = options();
    opts.maxConnections = 2;
    HTTPAPIServer server(loop_.loop(), host_, opts);
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    auto first = std::make_unique<RawClient>(port);
    RawClient second(port);
    first->send("GET /api/v1/status HTTP/1.1\r\n");  // holds its connection, sends nothing more
    second.send("GET /api/v1/status HTTP/1.1\r\n");
    auto third = std::async(std::launch::async, [&] { return exchange(port, get("/api/v1/status", "", port)); });
    EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout) << "not accepted while both connections are taken";
    first.reset();
    EXPECT_EQ(statusLine(third.get()), "HTTP/1.1 200 OK");
}

TEST_F(HTTPAPIServerTest, StalledMainLoopAnswers503AndKeepsItsQueueBounded) {
    CountingLoop counting(loop_.loop());
    auto opts = options();
    opts.routeTimeout = 200ms;
    opts.maxQueuedRoutes = 4;
    opts.maxConnections = 16;
    HTTPAPIServer server(counting, host_, opts);
    ASSERT_TRUE(server.start());
    const auto port = server.port();

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    loop_.loop().post([released] { released.wait(); });

    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 60; ++i) {
        answers.push_back(
            std::async(std::launch::async, [&] { return exchange(port, post("/api/v1/start", "{}", port)); }));
    }
    for (auto& answer : answers) {
        const std::string response = answer.get();
        EXPECT_EQ(statusLine(response), "HTTP/1.1 503 Service Unavailable");
        EXPECT_EQ(bodyOf(response), R"({"error":"unavailable"})");
    }
    EXPECT_LE(counting.posts.load(), 4u) << "a stalled loop must not collect jobs";

    release.set_value();
    onLoop([&] { EXPECT_TRUE(host_.calls.empty()) << "requests answered 503 must not act later"; });
    EXPECT_EQ(statusLine(exchange(port, get("/api/v1/status", "", port))), "HTTP/1.1 200 OK");
}

TEST_F(HTTPAPIServerTest, DestroyedWhileRequestsWaitLeavesNothingBehind) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    loop_.loop().post([released] { released.wait(); });
    CountingLoop counting(loop_.loop());
    auto opts = options();
    std::future<std::string> waiting;
    {
        HTTPAPIServer server(counting, host_, opts);
        ASSERT_TRUE(server.start());
        const auto port = server.port();
        const size_t postedBefore = counting.posts.load();
        waiting = std::async(std::launch::async, [&, port] { return exchange(port, post("/api/v1/stop", "", port)); });
        // Not ASSERT: the loop must be released below whatever happens.
        EXPECT_TRUE(counting.waitForPosts(postedBefore + 1, 10s)) << "the request never reached the main loop";
    }
    EXPECT_FALSE(std::filesystem::exists(*opts.portFile));
    release.set_value();
    const std::string response = waiting.get();
    EXPECT_EQ(response.find("200 OK"), std::string::npos);
    onLoop([&] { EXPECT_TRUE(host_.calls.empty()); });
}

// Answers every lookup with one owner (or failure) and remembers the questions.
class FakeSocketOwners final : public SocketOwnerLookup {
public:
    Result<uid_t, SocketOwnerError> peerOwner(const TcpEndpoint& local, const TcpEndpoint& remote) override {
        std::lock_guard lock(mutex);
        asked.emplace_back(local, remote);
        if (owner) return *owner;
        return fail(SocketOwnerError{"not in the table"});
    }
    std::mutex mutex;
    std::optional<uid_t> owner;
    std::vector<std::pair<TcpEndpoint, TcpEndpoint>> asked;
};

TEST_F(HTTPAPIServerTest, OnlyConnectionsOfTheServedUserAreHeard) {
    ScopedLogCapture capture;
    auto owners = std::make_shared<FakeSocketOwners>();
    auto opts = options();
    opts.socketOwners = owners;
    opts.servedUser = 1000;
    HTTPAPIServer server(loop_.loop(), host_, opts);
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    struct Case {
        std::string name;
        std::optional<uid_t> owner;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the user", 1000, "HTTP/1.1 200 OK"},
        {"another user", 1001, "HTTP/1.1 403 Error"},
        {"root", 0, "HTTP/1.1 403 Error"},
        {"owner unknown", std::nullopt, "HTTP/1.1 403 Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(owners->mutex);
            owners->owner = c.owner;
            owners->asked.clear();
        }
        RawClient client(port);
        ASSERT_TRUE(client.connected());
        client.send(post("/api/v1/start", "{}", port));
        const std::string response = client.receiveAll();
        EXPECT_EQ(statusLine(response), c.expected);
        if (c.expected != "HTTP/1.1 200 OK") {
            EXPECT_EQ(bodyOf(response), R"({"error":"Forbidden"})");
        }

        // Asked about this connection, the client's end as the remote one.
        std::lock_guard lock(owners->mutex);
        ASSERT_EQ(owners->asked.size(), 1u);
        EXPECT_EQ(owners->asked[0].first, TcpEndpoint::ipv4(INADDR_LOOPBACK, port));
        EXPECT_EQ(owners->asked[0].second, TcpEndpoint::ipv4(INADDR_LOOPBACK, client.localPort()));
    }
    onLoop([&] { EXPECT_EQ(host_.calls.size(), 1u) << "refused connections started nothing"; });
    EXPECT_TRUE(capture.sink().contains("HTTPServer", "HTTP API: refused a connection from user 1001"));
    EXPECT_TRUE(capture.sink().contains("HTTPServer",
                                        "HTTP API: refused a connection whose owner is unknown: not in the table"));
}

// Sends `request` as `user` with bash's /dev/tcp (no client program needed)
// and returns what came back.
std::string requestAsUser(const std::string& user, const std::string& group, std::uint16_t port,
                          const std::string& request) {
    const std::string command = "setpriv --reuid=" + user + " --regid=" + group +
                                " --clear-groups /bin/bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                                " && printf \"" + request + "\" >&3 && cat <&3' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "<popen failed>";
    std::string output;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

TEST_F(HTTPAPIServerTest, AnotherLocalUserIsRefusedWhileTheOwnerGetsThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send requests as another user (setpriv)";
    // The real socket table, as the application uses it.
    HTTPAPIServer server(loop_.loop(), host_, options());
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    const std::string start = "POST /api/v1/start HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Length: 2\\r\\n\\r\\n{}";

    const std::string asNobody = requestAsUser("nobody", "nogroup", port, start);
    EXPECT_EQ(statusLine(asNobody), "HTTP/1.1 403 Error") << asNobody;
    EXPECT_EQ(bodyOf(asNobody), R"({"error":"Forbidden"})");
    onLoop([&] { EXPECT_TRUE(host_.calls.empty()) << "another user started nothing"; });

    const std::string asOwner = requestAsUser("root", "root", port, start);
    EXPECT_EQ(statusLine(asOwner), "HTTP/1.1 200 OK") << asOwner;
    onLoop([&] { EXPECT_EQ(host_.calls, std::vector<std::string>{"start:"}); });
}

TEST(HTTPAPIHostChecks, LoopbackNamesAndOrigins) {
    EXPECT_TRUE(isLoopbackHost("127.0.0.1:19876", 19876));
    EXPECT_FALSE(isLoopbackHost("127.0.0.1:19877", 19876));
    EXPECT_FALSE(isLoopbackHost("127.0.0.1:", 19876));
    EXPECT_FALSE(isLoopbackHost("[::1", 19876));
    EXPECT_FALSE(isLoopbackHost("::1", 19876));
    EXPECT_TRUE(isLoopbackOrigin("https://[::1]:8443"));
    EXPECT_FALSE(isLoopbackOrigin("http://localhost:80a"));
    EXPECT_FALSE(isLoopbackOrigin("http://localhost/path"));
    EXPECT_FALSE(isLoopbackOrigin("file://"));
}

}  // namespace
}  // namespace quillmere

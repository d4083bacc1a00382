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
#include <cstring>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
    // The counter is raised under the same mutex that waitForPosts sleeps on. Without the lock, a
    // post could land between the waiter's predicate check and its sleep, and the notify would be
    // lost until the timeout ran out.
    void post(Job job) override {
        inner_.post(std::move(job));
        {
            std::lock_guard lock(mutex_);
            posts.fetch_add(1);
        }
        posted_.notify_all();
    }
    // Only post() is counted. Delayed and repeating jobs pass straight through, so `posts`
    // measures the immediate jobs the server queues and nothing else.
    TimerId postDelayed(Duration delay, Job job) override { return inner_.postDelayed(delay, std::move(job)); }
    TimerId startRepeating(Duration interval, Job job) override {
        return inner_.startRepeating(interval, std::move(job));
    }
    void cancel(TimerId id) override { inner_.cancel(id); }
    MonotonicClock::time_point now() const override { return inner_.now(); }
    WallClock::time_point wallNow() const override { return inner_.wallNow(); }
    bool isLoopThread() const override { return inner_.isLoopThread(); }
    // A running total of every post() call from any thread, counted after the job has been handed
    // on. Tests read it directly or wait on it through waitForPosts.
    std::atomic<size_t> posts{0};

    // Waits until `count` jobs have been posted in all; false after `timeout`.
    bool waitForPosts(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // `count` is an absolute total, so callers add to a snapshot taken earlier. wait_for with
        // a predicate returns the predicate's last value, so a total reached just as the timeout
        // expires still yields true.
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
    // The socket is made in the initializer and connected at once. A failed connect only clears
    // `connected_`, so each test decides whether a refused connection matters.
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        // Five seconds and zero microseconds per recv call, not per exchange. A silent server
        // makes recv fail with EAGAIN, which receiveAll turns into the "<timeout>" marker.
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // The kernel picks the client's ephemeral port at connect. Tests read it back to check which
    // remote endpoint the server asked the owner lookup about.
    std::uint16_t localPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    // send may write only part of the buffer, so it loops until every byte is out. MSG_NOSIGNAL
    // turns a write to a closed peer into an error instead of SIGPIPE. Any error ends the loop
    // quietly, because several tests expect the server to close mid-request.
    void send(std::string_view bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    // One recv of up to 4096 bytes, whatever has arrived so far. Close, error and the 5 s timeout
    // all come back as an empty string.
    std::string receiveSome() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    // Sends FIN but keeps the read side open, so the test can still see how the server reacts to a
    // request that ends early.
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    // Everything until the server closes; "<timeout>" if it does not within 5 s.
    std::string receiveAll() {
        std::string received;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero means an orderly close by the server, which is the normal end of every response
            // here.
            if (n == 0) return received;
            // The marker is appended only for the receive timeout. A test expecting "" therefore
            // fails if the server merely left the connection open. Other errors, such as a reset,
            // return what was read so far.
            if (n < 0) return errno == EAGAIN ? received + "<timeout>" : received;
            received.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

// With no CRLF, find yields npos and substr keeps the whole string. So "" stays "" and "<timeout>"
// stays as it is, and neither matches a real status line.
std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// Takes everything after the first blank line; the +4 skips the CRLFCRLF itself. Content-Length is
// not consulted, and a response whose head never ends gives an empty body.
std::string bodyOf(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Each entry in extraHeaders must end in CRLF of its own. The final CRLF closes the head, and no
// body is sent.
std::string get(std::string_view target, std::string_view extraHeaders, std::uint16_t port) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           std::string(extraHeaders) + "\r\n";
}

// Content-Length is the byte size of `body`, so an empty body sends "Content-Length: 0". The Host
// is "localhost" here, while get() uses 127.0.0.1.
std::string post(std::string_view target, std::string_view body, std::uint16_t port) {
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

// Answers every lookup with one owner (or failure) and remembers the questions.
class FakeSocketOwners final : public SocketOwnerLookup {
public:
    // Every question is recorded, including the ones that are refused. With no owner set, the
    // lookup fails as an unknown socket would. The mutex is there because the server asks from its
    // own thread while the test reads and resets the fields.
    Result<uid_t, SocketOwnerError> peerOwner(const TcpEndpoint& local, const TcpEndpoint& remote) override {
        std::lock_guard lock(mutex);
        asked.emplace_back(local, remote);
        if (owner) return *owner;
        return fail(SocketOwnerError{"not in the table"});
    }
    void setOwner(std::optional<uid_t> user) {
        std::lock_guard lock(mutex);
        owner = user;
    }
    // The fields are public so a test can set the owner and clear `asked` under one lock, as the
    // per-user case loop does.
    std::mutex mutex;
    std::optional<uid_t> owner;
    std::vector<std::pair<TcpEndpoint, TcpEndpoint>> asked;
};

class HTTPAPIServerTest : public ::testing::Test {
protected:
    // Port candidate 0 lets the OS pick a free port, so parallel runs never collide. The port file
    // lives in a "run" folder inside the per-test temporary folder. Every call returns the same
    // paths, so a fresh call names the file an earlier server wrote.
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
        // Capturing `done` and `job` by reference holds only because this function blocks until
        // the job has set the promise. Checks on host_.calls go through here so they run on the
        // loop thread rather than the test thread.
        std::promise<void> done;
        loop_.loop().post([&] {
            job();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::string exchange(std::uint16_t port, std::string_view bytes) {
        // The raw exchange is capped at 20 s. Errors come back as "<description>", so a reset or
        // refused exchange is a string starting with '<', which the 10 MB case accepts.
        auto result = exchangeRawBytes(port, bytes, 20s);
        return result.ok() ? *result : "<" + result.error().description() + ">";
    }

    // Members are destroyed in reverse order, so loop_ stops before host_ and the folder go.
    // Servers are locals in each test and are destroyed before any of these members.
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

    // The port file holds only the decimal port, with no newline, for clients to read.
    EXPECT_EQ(readFile(*opts.portFile).valueOr(std::string()), std::to_string(port));
    struct stat info {};
    ASSERT_EQ(::stat(opts.portFile->c_str(), &info), 0);
    // The mask keeps only the permission bits: owner read and write, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(capture.sink().contains("HTTPServer", "HTTP API listening on localhost:" + std::to_string(port)));

    const std::string response = exchange(port, get("/api/v1/status", "", port));
    // The Content-Length of 60 is the byte count of the JSON body: 15 for the quoted isModelLoaded
    // key, 16 for recordingState, 10 for warnings, plus values and punctuation. The exact head
    // also shows that each answer closes its connection.
    EXPECT_EQ(response,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 60\r\nConnection: close\r\n\r\n"
              R"({"isModelLoaded":true,"recordingState":"idle","warnings":[]})");
}

TEST_F(HTTPAPIServerTest, TakenPortsFallToTheNextCandidateThenToAnyFreePort) {
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The blocker binds loopback port 0, so the kernel picks a free port, and then listens so the
    // port stays taken for the server's attempt.
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname reads back the port the kernel chose. The blocker occupies it until the close at
    // the end of the test.
    const std::uint16_t taken = ntohs(address.sin_port);

    auto opts = options();
    // The first candidate fails on the taken port, and the 0 after it falls to an OS-chosen port.
    opts.candidatePorts = {taken, 0};
    {
        // The inner scope destroys the server before the check below, which shows the destructor
        // removes the port file.
        HTTPAPIServer server(loop_.loop(), host_, opts);
        ASSERT_TRUE(server.start());
        EXPECT_NE(server.port(), taken);
        EXPECT_EQ(readFile(*opts.portFile).valueOr(std::string()), std::to_string(server.port()));
    }
    EXPECT_FALSE(std::filesystem::exists(*opts.portFile)) << "removed with the server";

    // Every usual port taken (another user got there first): any free one,
    // published for the clients.
    opts.candidatePorts = {taken, taken};
    {
        // Both candidates are the taken port and neither is 0. The server still starts, because
        // the free-port fallback is left at its default until it is turned off below.
        HTTPAPIServer server(loop_.loop(), host_, opts);
        ASSERT_TRUE(server.start());
        EXPECT_NE(server.port(), 0);
        EXPECT_NE(server.port(), taken);
        EXPECT_EQ(readFile(*opts.portFile).valueOr(std::string()), std::to_string(server.port()));
        EXPECT_EQ(statusLine(exchange(server.port(), get("/api/v1/status", "", server.port()))), "HTTP/1.1 200 OK");
    }

    // Told to keep to its ports, with no socket either: nothing to serve on.
    opts.anyFreePortWhenTaken = false;
    // An empty socket path means no local socket either. With the fallback off, every way in is
    // closed and start() must fail.
    opts.socketFile = std::filesystem::path();
    HTTPAPIServer refused(loop_.loop(), host_, opts);
    EXPECT_FALSE(refused.start());
    EXPECT_EQ(refused.port(), 0);
    // The previous server removed the file, so its absence shows the refused start wrote none.
    EXPECT_FALSE(std::filesystem::exists(*opts.portFile));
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
    // The body contains a CRLFCRLF. post() sets Content-Length from the full size, so the server
    // must read by length rather than stop at the first blank line.
    EXPECT_EQ(json::parse(bodyOf(exchange(port, post("/api/v1/start", spaced, port))))["title"], "After a blank line");

    // Chunked bodies are read too.
    const std::string chunked =
        "POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n"
        "6\r\n{\"titl\r\nf\r\ne\":\"In chunks\"}\r\n0\r\n\r\n";
    // The chunk sizes are hex. 6 covers `{"titl` and f (15) covers `e":"In chunks"}`. The key is
    // split across chunks, so the server must join them before parsing, and the zero-size chunk
    // ends the body.
    EXPECT_EQ(json::parse(bodyOf(exchange(port, chunked)))["title"], "In chunks");

    // Expect: 100-continue gets its interim answer before the body is sent.
    RawClient waiting(port);
    // Only the head is sent. The body waits until the interim answer has been seen, so receiveSome
    // blocks for up to 5 s on it.
    waiting.send(
        "POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
        "Expect: 100-continue\r\n\r\n");
    // Exact equality assumes the interim response arrives in one recv, ahead of any final
    // response.
    EXPECT_EQ(waiting.receiveSome(), "HTTP/1.1 100 Continue\r\n\r\n");
    waiting.send("{}");
    // receiveAll reads until the server closes after the final response.
    EXPECT_EQ(statusLine(waiting.receiveAll()), "HTTP/1.1 200 OK");
}

TEST_F(HTTPAPIServerTest, BodiesOverTheLimitAre413AndTheLimitItselfPasses) {
    HTTPAPIServer server(loop_.loop(), host_, options());
    ASSERT_TRUE(server.start());
    const auto port = server.port();

    const std::string prefix = R"({"title":")";
    // 64 * 1024 = 65536. The prefix is 10 bytes, the filler is 65536 - 10 - 2 = 65524 'a', and the
    // closing `"}` adds 2. The body is therefore exactly at the limit, which must pass.
    const std::string exact = prefix + std::string(64 * 1024 - prefix.size() - 2, 'a') + "\"}";
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_EQ(statusLine(exchange(port, post("/api/v1/start", exact, port))), "HTTP/1.1 200 OK");

    // Announced too large: answered before the body is sent.
    const std::string announced = "POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65537\r\n\r\n";
    // 65537 is one byte over and no body follows. Any answer can only come from the head, which is
    // what "answered before the body is sent" means here.
    const std::string refusal = exchange(port, announced);
    EXPECT_EQ(statusLine(refusal), "HTTP/1.1 413 Error");
    EXPECT_EQ(bodyOf(refusal), R"({"error":"Request body too large"})");

    // 10 MB actually sent: a 413 or a reset, and the server carries on.
    const std::string huge = post("/api/v1/notes", std::string(10 * 1024 * 1024, 'x'), port);
    const std::string hugeAnswer = exchange(port, huge);
    EXPECT_TRUE(statusLine(hugeAnswer) == "HTTP/1.1 413 Error" || hugeAnswer.front() == '<')
        << hugeAnswer.substr(0, 80);
    // Chunked bodies are limited as they arrive.
    std::string chunks =
        "POST /api/v1/notes HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    // 0x400 is 1024 bytes, so 80 chunks carry 81920. The 65th chunk crosses 65536, and no
    // terminating zero chunk is ever sent. The 413 must therefore come while the body is still
    // arriving.
    for (int i = 0; i < 80; ++i) chunks += "400\r\n" + std::string(1024, 'y') + "\r\n";
    EXPECT_EQ(statusLine(exchange(port, chunks)), "HTTP/1.1 413 Error");

    EXPECT_EQ(statusLine(exchange(port, get("/api/v1/status", "", port))), "HTTP/1.1 200 OK");
    // Only the request at exactly the limit reached the host.
    onLoop([&] { EXPECT_EQ(host_.calls.size(), 1u); });
}

TEST_F(HTTPAPIServerTest, RequestsThatDoNotArriveInTimeAreClosedWithoutAnswer) {
    auto opts = options();
    // The head gets 300 ms and the whole request 900 ms. Both are far below the 5 s receive
    // timeout, so an empty answer means the server closed and did not merely stay silent.
    opts.headTimeout = 300ms;
    opts.readTimeout = 900ms;
    HTTPAPIServer server(loop_.loop(), host_, opts);
    ASSERT_TRUE(server.start());
    const auto port = server.port();

    RawClient stalledHead(port);
    // The head lacks its final blank line, so it never completes.
    stalledHead.send("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    RawClient stalledBody(port);
    // The request declares 10 body bytes, but only the 4 bytes of `{"ti` are sent.
    stalledBody.send(
        "POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 10\r\n"
        "\r\n{\"ti");
    RawClient silent(port);
    RawClient halfOpen(port);
    // A partial request line followed by FIN: the server sees end of input before any head.
    halfOpen.send("GET /api/v1/sta");
    halfOpen.shutdownWrite();

    // All four clients are opened before any read, so their deadlines run at the same time, not
    // one after another.
    EXPECT_EQ(stalledHead.receiveAll(), "");
    EXPECT_EQ(stalledBody.receiveAll(), "");
    EXPECT_EQ(silent.receiveAll(), "");
    EXPECT_EQ(halfOpen.receiveAll(), "");

    // Bytes that keep coming do not keep a connection: a head that trickles
    // in is cut at the head deadline, a body that trickles in after a prompt
    // head at the whole request's. Each trickle would last 4 s.
    struct Trickle {
        std::string name;
        std::string prompt;  // sent at once
        std::string slowly;  // a byte every 40 ms
    };
    // At 40 ms a byte, each 100-byte trickle needs about 4 s. The body prompt is 9 bytes, so the
    // complete trickle gives 109 of the 110 declared bytes and could never finish either way.
    const std::vector<Trickle> trickles = {
        {"head", "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ", std::string(100, 'a')},
        {"body",
         "POST /api/v1/notes HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
         "110\r\n\r\n"
         "{\"text\":\"",
         std::string(100, 'b')},
    };
    for (const auto& trickle : trickles) {
        SCOPED_TRACE(trickle.name);
        RawClient client(port);
        client.send(trickle.prompt);
        // `trickling` stays true until every byte is sent. If receiveAll returns while it is still
        // true, the server closed before the client finished.
        std::atomic<bool> trickling{true};
        // `stop` ends the sender early once the close has been seen. Sends after the close fail
        // quietly inside send().
        std::atomic<bool> stop{false};
        // The thread uses `client` by reference and is joined before `client` is destroyed at the
        // end of the iteration.
        std::thread sender([&] {
            for (char c : trickle.slowly) {
                if (stop.load()) break;
                client.send(std::string_view(&c, 1));
                std::this_thread::sleep_for(40ms);
            }
            trickling = false;
        });
        EXPECT_EQ(client.receiveAll(), "");
        EXPECT_TRUE(trickling.load()) << "closed only when the client gave up";
        stop = true;
        sender.join();
    }
    // None of the stalled or trickled requests reached the host.
    onLoop([&] { EXPECT_TRUE(host_.calls.empty()); });
    // The server still answers after all those closes.
    EXPECT_EQ(statusLine(exchange(port, get("/api/v1/status", "", port))), "HTTP/1.1 200 OK");
}

TEST_F(HTTPAPIServerTest, OnlyLoopbackHostsMayAskAndWebPagesMayOnlyRead) {
    HTTPAPIServer server(loop_.loop(), host_, options());
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    const std::string p = std::to_string(port);
    const std::string json = "Content-Type: application/json\r\n";
    struct Case {
        std::string method;  // POST: /api/v1/start with "{}" unless `bodyless`; GET: /api/v1/status
        std::string headers;
        std::string expected;
        bool bodyless = false;
    };
    const std::string ok = "HTTP/1.1 200 OK";
    const std::string forbidden = "HTTP/1.1 403 Error";
    const std::string notJson = "HTTP/1.1 415 Unsupported Media Type";
    // The table encodes these rules. Host may be absent, but if present it must be a loopback
    // name, compared without regard to case, with no port or exactly this port; "localhost:<p>0"
    // is a different port. Duplicate headers are 400. Any Origin on a POST is refused, even the
    // server's own. A POST body must be declared application/json, parameters allowed, or it gets
    // 415. GET stays open to loopback Origins.
    const std::vector<Case> cases = {
        {"POST", json, ok},  // no Host at all: a hand-written client, not a browser
        {"POST", "Host: 127.0.0.1:" + p + "\r\n" + json, ok},
        {"POST", "Host: 127.0.0.1\r\n" + json, ok},
        {"POST", "Host: LocalHost:" + p + "\r\n" + json, ok},
        {"POST", "Host: localhost\r\n" + json, ok},
        {"POST", "Host: [::1]:" + p + "\r\n" + json, ok},
        {"POST", "Host: [::1]\r\n" + json, ok},
        {"POST", "Host: 127.0.0.1\r\nContent-Type: Application/JSON; charset=utf-8\r\n", ok},
        {"POST", "Host: 127.0.0.1\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n" + json, ok},
        // `curl -X POST .../stop`: no body, no type.
        {"POST", "Host: 127.0.0.1\r\n", ok, true},
        {"POST", "Host: evil.example:" + p + "\r\n" + json, forbidden},
        {"POST", "Host: evil.example\r\n" + json, forbidden},
        {"POST", "Host: 127.0.0.1:1\r\n" + json, forbidden},
        {"POST", "Host: localhost:" + p + "0\r\n" + json, forbidden},
        {"POST", "Host: 127.0.0.1.nip.io:" + p + "\r\n" + json, forbidden},
        {"POST", "Host: \r\n" + json, forbidden},
        {"POST", "Host: 127.0.0.1\r\nHost: evil.example\r\n" + json, "HTTP/1.1 400 Bad Request"},
        // A page on any loopback port (a local dev server) changes nothing.
        {"POST", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:8000\r\nContent-Type: text/plain\r\n",
         forbidden},
        {"POST", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:8000\r\n" + json, forbidden},
        {"POST", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n" + json, forbidden},
        {"POST", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:8000\r\n", forbidden, true},
        {"POST", "Host: 127.0.0.1:" + p + "\r\nOrigin: https://evil.example\r\n" + json, forbidden},
        {"POST", "Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n" + json, forbidden},
        {"POST", "Host: 127.0.0.1:" + p + "\r\nOrigin: \r\n" + json, forbidden},
        // What a page can send without asking first: forms and text.
        {"POST", "Host: 127.0.0.1\r\nContent-Type: text/plain\r\n", notJson},
        {"POST", "Host: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n", notJson},
        {"POST", "Host: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=x\r\n", notJson},
        {"POST", "Host: 127.0.0.1\r\nContent-Type: text/plain\r\n", notJson, true},
        {"POST", "Host: 127.0.0.1\r\nContent-Type: application/jsonx\r\n", notJson},
        {"POST", "Host: 127.0.0.1\r\n", notJson},  // a body of no stated type
        {"POST", "Host: 127.0.0.1\r\n" + json + json, "HTTP/1.1 400 Bad Request"},
        // Reading stays open to loopback pages, and only to them.
        {"GET", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:3000\r\n", ok},
        {"GET", "Host: 127.0.0.1:" + p + "\r\nOrigin: https://evil.example\r\n", forbidden},
        {"GET", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost.evil.example\r\n", forbidden},
        {"GET", "Host: evil.example\r\n", forbidden},
    };
    // Counts the POST cases expected to succeed. Each one calls the host once, which the final
    // check compares.
    size_t started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.headers + (c.bodyless ? " (no body)" : ""));
        std::string request;
        if (c.method == "GET") {
            request = "GET /api/v1/status HTTP/1.1\r\n" + c.headers + "\r\n";
        } else {
            // A bodyless case omits Content-Length entirely. Every other POST sends the 2-byte
            // body "{}".
            request = "POST /api/v1/start HTTP/1.1\r\n" + c.headers +
                      (c.bodyless ? std::string("\r\n") : std::string("Content-Length: 2\r\n\r\n{}"));
            if (c.expected == ok) ++started;
        }
        EXPECT_EQ(statusLine(exchange(port, request)), c.expected);
    }
    // Refused requests, whether 403, 415 or 400, reached the host not at all.
    onLoop([&] { EXPECT_EQ(host_.calls.size(), started) << "refused requests started nothing"; });
    // A forbidden answer carries a JSON error body.
    EXPECT_EQ(bodyOf(exchange(port, "GET /api/v1/status HTTP/1.1\r\nHost: evil.example\r\n\r\n")),
              R"({"error":"Forbidden"})");
}

TEST_F(HTTPAPIServerTest, MalformedInputGetsA4xxOrNoAnswerNeverACrash) {
    HTTPAPIServer server(loop_.loop(), host_, options());
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    std::string binary;
    // The bytes are fixed and generated the same way each run, so a failing case can be
    // reproduced.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xff);
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;  // status line, or "" for no answer
    };
    // "" marks cases closed without an answer, here input that is not UTF-8. Methods are matched
    // case by case, so "get" is unknown and gets 404. HTTP/1.0 may omit Host, and a 20000-byte
    // target overflows the head limit.
    const std::vector<Case> cases = {
        {"no request line", "\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"one word", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"no version", "GET /api/v1/status\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"binary", binary, "HTTP/1.1 400 Bad Request"},
        {"bad content length", "POST /api/v1/start HTTP/1.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"huge head", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431 Error"},
        {"target not UTF-8", "GET /api/v1/meetings/\xff\xfe HTTP/1.1\r\n\r\n", ""},
        {"body not UTF-8",
         "POST /api/v1/start HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n\xc3\x28", ""},
        {"unknown method", "BREW /api/v1/status HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"lower-case method", "get /api/v1/status HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"HTTP/1.0 without Host", "GET /api/v1/status HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An expected "" matches only a real close. A "<timeout>" or error string would fail.
        const std::string response = exchange(port, c.bytes);
        EXPECT_EQ(statusLine(response), c.expected);
    }
    // The error echoes the method and target, with each '/' escaped as "\/" in the JSON string.
    EXPECT_EQ(bodyOf(exchange(port, "get /api/v1/status HTTP/1.1\r\n\r\n")),
              R"({"error":"Not found: get \/api\/v1\/status"})");
    // No malformed request called the host.
    onLoop([&] { EXPECT_TRUE(host_.calls.empty()); });
}

TEST_F(HTTPAPIServerTest, HundredConcurrentClientsAllGetTheirAnswer) {
    // Room for every request on the main loop's queue at once: on a busy
    // machine all hundred can arrive before the loop runs the first, and the
    // queue's cap (answered 503) is another test's.
    auto opts = options();
    // 100 queue slots match 100 clients, so no answer can be a 503.
    opts.maxQueuedRoutes = 100;
    HTTPAPIServer server(loop_.loop(), host_, opts);
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 100; ++i) {
        // Each request runs on its own thread. `i` is captured by value because the loop changes
        // it; everything else is captured by reference, which holds because every future is
        // drained before the test returns.
        answers.push_back(std::async(std::launch::async, [&, i] {
            return exchange(port, get(i % 2 == 0 ? "/api/v1/status" : "/api/v1/meetings", "", port));
        }));
    }
    // get() blocks on each answer in turn. Requests alternate between the status and meetings
    // routes.
    for (auto& answer : answers) EXPECT_EQ(statusLine(answer.get()), "HTTP/1.1 200 OK");
}

TEST_F(HTTPAPIServerTest, OnlyTheServedUsersConnectionsTakeSlotsAndEachWayInHasItsOwn) {
    ScopedLogCapture capture;
    auto owners = std::make_shared<FakeSocketOwners>();
    auto opts = options();
    // Two slots for the served user make exhaustion quick to reach.
    opts.maxConnectionsPerUser = 2;
    opts.socketOwners = owners;
    // The test's own effective uid is the served user. The fake lookup decides which user each
    // connection appears to belong to.
    opts.servedUser = ::geteuid();
    HTTPAPIServer server(loop_.loop(), host_, opts);
    ASSERT_TRUE(server.start());
    const auto port = server.port();

    // Another user's connections are closed unanswered as they come, take
    // no slot, and cost one log line, not one each.
    capture.sink().clear();
    // From here on every connection looks like another user's.
    owners->setOwner(::geteuid() + 1);
    std::vector<std::unique_ptr<RawClient>> foreign;
    for (int i = 0; i < 50; ++i) {
        foreign.push_back(std::make_unique<RawClient>(port));
        foreign.back()->send(get("/api/v1/status", "", port));
    }
    // An empty answer also rules out "<timeout>", so each foreign connection was closed, not left
    // waiting.
    for (auto& client : foreign) EXPECT_EQ(client->receiveAll(), "");
    EXPECT_EQ(server.refusedConnections(), 50u);
    // The sink was cleared before the 50 refusals, so exactly one HTTPServer line came from all of
    // them.
    EXPECT_EQ(capture.sink().messages("HTTPServer").size(), 1u);

    // The served user's stalled connections fill its TCP slots: the next
    // TCP client waits, the command line's socket does not.
    owners->setOwner(::geteuid());
    // `first` is held in a unique_ptr so the test can close it mid-test and free a slot.
    auto first = std::make_unique<RawClient>(port);
    RawClient second(port);
    // The head has no blank line, so the connection keeps its slot without ever finishing a
    // request.
    first->send("GET /api/v1/status HTTP/1.1\r\n");  // holds its connection, sends nothing more
    second.send("GET /api/v1/status HTTP/1.1\r\n");
    // The exchange blocks until a slot frees, so it runs on another thread.
    auto third = std::async(std::launch::async, [&] { return exchange(port, get("/api/v1/status", "", port)); });
    // 300 ms is only a sample: it shows the third client has not been answered while both slots
    // are held.
    EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout) << "not accepted while both connections are taken";
    ApiClientOptions viaSocket;
    // The port file named here is never written, which leaves the socket file as the way in.
    viaSocket.portFile = folder_.path() / "no-port-file";
    viaSocket.socketFile = server.socketFile();
    // The socket request is answered although both TCP slots are taken.
    auto reply = sendApiRequest(viaSocket, "GET", "/api/v1/status");
    ASSERT_TRUE(reply.ok()) << reply.error().description();
    EXPECT_EQ(reply->status, 200);
    // Closing `first` frees a slot, and the waiting third client is then served.
    first.reset();
    EXPECT_EQ(statusLine(third.get()), "HTTP/1.1 200 OK");
}

TEST_F(HTTPAPIServerTest, TheOwnersOwnSlowConnectionsDoNotLockTheOwnerOut) {
    // A browser tab or a stuck script of the user's own holding 200
    // connections, each with half a request.
    HTTPAPIServer server(loop_.loop(), host_, options());
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    std::vector<std::unique_ptr<RawClient>> slow;
    // Two hundred connections from the test's own user, each holding an unfinished head.
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<RawClient>(port));
        slow.back()->send("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    ApiClientOptions tcpOnly;
    // options() returns the same path each time, so this names the file the server wrote.
    tcpOnly.portFile = *options().portFile;
    ApiClientOptions viaSocket = ApiClientOptions::forPortFile(*options().portFile);
    // The same request goes out with both option sets. Each must get 200 despite the held
    // connections.
    for (const auto* client : {&tcpOnly, &viaSocket}) {
        auto reply = sendApiRequest(*client, "GET", "/api/v1/status");
        ASSERT_TRUE(reply.ok()) << reply.error().description();
        EXPECT_EQ(reply->status, 200);
    }
}

TEST_F(HTTPAPIServerTest, TheCommandLineSocketIsPrivateOwnAndLeftToALiveServer) {
    auto opts = options();
    // opts sets no socket path, so this is where the server is expected to put one by default.
    const auto socketFile = folder_.path() / "run" / "api.sock";
    ApiClientOptions viaSocket;
    viaSocket.portFile = folder_.path() / "no-port-file";
    viaSocket.socketFile = socketFile;
    {
        HTTPAPIServer server(loop_.loop(), host_, opts);
        ASSERT_TRUE(server.start());
        EXPECT_EQ(server.socketFile(), socketFile) << "next to the port file";
        struct stat info {};
        // lstat checks the path itself and follows no link, so S_ISSOCK shows a real socket sits
        // there.
        ASSERT_EQ(::lstat(socketFile.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(socketFile.parent_path().c_str(), &info), 0);
        // The folder holding the socket must be private to its owner as well.
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        auto reply = sendApiRequest(viaSocket, "POST", "/api/v1/start", R"({"title":"Over the socket"})");
        ASSERT_TRUE(reply.ok()) << reply.error().description();
        EXPECT_EQ(reply->status, 200);
        // The host records each call as "start:" followed by the title from the body.
        onLoop([&] { EXPECT_EQ(host_.calls, std::vector<std::string>{"start:Over the socket"}); });

        // A second instance leaves the live socket alone and serves on TCP.
        HTTPAPIServerOptions second = opts;
        // A separate port file keeps the second server from overwriting the first's.
        second.portFile = folder_.path() / "run" / ".second-port";
        second.socketFile = socketFile;
        {
            HTTPAPIServer other(loop_.loop(), host_, second);
            ASSERT_TRUE(other.start());
            // The path is taken by a live listener, so the second server gets no socket but still
            // starts on TCP.
            EXPECT_TRUE(other.socketFile().empty());
            EXPECT_EQ(statusLine(exchange(other.port(), get("/api/v1/status", "", other.port()))), "HTTP/1.1 200 OK");
        }
        // Destroying the second server left the first one's socket file in place.
        auto still = sendApiRequest(viaSocket, "GET", "/api/v1/status");
        ASSERT_TRUE(still.ok()) << "the first server's socket outlives the second: " << still.error().description();
    }
    // Destroying the server that made the socket removes its file.
    EXPECT_FALSE(std::filesystem::exists(socketFile)) << "removed with the server";

    // A socket file left by a crash (nobody listens) is replaced; a shared
    // folder such as /tmp is never made private and gets no socket.
    {
        // bind creates the socket file, and close without unlink leaves it with no listener, the
        // state a crash would leave.
        const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must fit in sun_path, terminator included.
        std::strcpy(address.sun_path, socketFile.c_str());
        ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(left);
    }
    {
        // The stale file is replaced by a working socket at the same path.
        HTTPAPIServer server(loop_.loop(), host_, opts);
        ASSERT_TRUE(server.start());
        EXPECT_EQ(server.socketFile(), socketFile);
        EXPECT_TRUE(sendApiRequest(viaSocket, "GET", "/api/v1/status").ok());
    }
    const auto shared = folder_.path() / "shared";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    opts.socketFile = shared / "api.sock";
    HTTPAPIServer server(loop_.loop(), host_, opts);
    ASSERT_TRUE(server.start());
    // The server starts on TCP but declines the socket in a shared folder.
    EXPECT_TRUE(server.socketFile().empty());
    struct stat info {};
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    // The 07777 mask includes the sticky bit, showing the folder's mode was left unchanged.
    EXPECT_EQ(info.st_mode & 07777, 01777u);
}

TEST_F(HTTPAPIServerTest, StalledMainLoopAnswers503AndKeepsItsQueueBounded) {
    CountingLoop counting(loop_.loop());
    auto opts = options();
    // Each route waits at most 200 ms for the loop, and at most 4 may be queued at once. 16
    // connections per user let many requests wait at the same time; the rest get slots as 503s
    // free them.
    opts.routeTimeout = 200ms;
    opts.maxQueuedRoutes = 4;
    opts.maxConnectionsPerUser = 16;
    HTTPAPIServer server(counting, host_, opts);
    ASSERT_TRUE(server.start());
    const auto port = server.port();

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // This job blocks the loop thread until released. It goes to the inner loop directly, so it is
    // not counted.
    loop_.loop().post([released] { released.wait(); });

    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 60; ++i) {
        answers.push_back(
            std::async(std::launch::async, [&] { return exchange(port, post("/api/v1/start", "{}", port)); }));
    }
    for (auto& answer : answers) {
        const std::string response = answer.get();
        // With the loop blocked, every request times out or is refused at the queue cap.
        EXPECT_EQ(statusLine(response), "HTTP/1.1 503 Service Unavailable");
        EXPECT_EQ(bodyOf(response), R"({"error":"unavailable"})");
    }
    // At most 4 jobs ever reached the loop, however many of the 60 clients were waiting.
    EXPECT_LE(counting.posts.load(), 4u) << "a stalled loop must not collect jobs";

    release.set_value();
    // Once released, the loop runs the jobs queued while it was stalled. The host must still see
    // no call from them.
    onLoop([&] { EXPECT_TRUE(host_.calls.empty()) << "requests answered 503 must not act later"; });
    EXPECT_EQ(statusLine(exchange(port, get("/api/v1/status", "", port))), "HTTP/1.1 200 OK");
}

TEST_F(HTTPAPIServerTest, DestroyedWhileRequestsWaitLeavesNothingBehind) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The loop is stalled before the counting wrapper and the server exist, and `counting`
    // outlives the server's scope.
    loop_.loop().post([released] { released.wait(); });
    CountingLoop counting(loop_.loop());
    auto opts = options();
    std::future<std::string> waiting;
    {
        HTTPAPIServer server(counting, host_, opts);
        ASSERT_TRUE(server.start());
        const auto port = server.port();
        // The server may post during start(), so the wait is for one post beyond this snapshot.
        const size_t postedBefore = counting.posts.load();
        // `port` is captured by value because it dies with this scope before get(). The reference
        // capture is used for the fixture's exchange().
        waiting = std::async(std::launch::async, [&, port] { return exchange(port, post("/api/v1/stop", "", port)); });
        // Not ASSERT: the loop must be released below whatever happens.
        EXPECT_TRUE(counting.waitForPosts(postedBefore + 1, 10s)) << "the request never reached the main loop";
    }
    // The destructor returned while the loop was still blocked, so it did not wait on any loop job
    // to remove the port file.
    EXPECT_FALSE(std::filesystem::exists(*opts.portFile));
    release.set_value();
    const std::string response = waiting.get();
    // Whatever the client received, it was not a success.
    EXPECT_EQ(response.find("200 OK"), std::string::npos);
    // The job posted for the request ran after the server was gone and called nothing.
    onLoop([&] { EXPECT_TRUE(host_.calls.empty()); });
}

TEST_F(HTTPAPIServerTest, OnlyConnectionsOfTheServedUserAreHeard) {
    auto owners = std::make_shared<FakeSocketOwners>();
    auto opts = options();
    opts.socketOwners = owners;
    // A fixed uid is safe to hard-code here only because the fake lookup decides each owner, so
    // the uid running the test does not matter.
    opts.servedUser = 1000;
    HTTPAPIServer server(loop_.loop(), host_, opts);
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    struct Case {
        std::string name;
        std::optional<uid_t> owner;
        bool served;
    };
    // Root gets no exception, and an owner that cannot be found is refused.
    const std::vector<Case> cases = {
        {"the user", 1000, true},
        {"another user", 1001, false},
        {"root", 0, false},
        {"owner unknown", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The owner is set and the log cleared under one lock, so the lookup sees the new
            // owner and the log holds only this case.
            std::lock_guard lock(owners->mutex);
            owners->owner = c.owner;
            owners->asked.clear();
        }
        RawClient client(port);
        // TCP accepts the connection before the owner check, so even refused users connect.
        ASSERT_TRUE(client.connected());
        client.send(post("/api/v1/start", "{}", port));
        const std::string response = client.receiveAll();
        // Refused: closed at once, nothing read, nothing answered.
        EXPECT_EQ(statusLine(response), c.served ? "HTTP/1.1 200 OK" : "");

        // Asked about this connection, the client's end as the remote one.
        std::lock_guard lock(owners->mutex);
        // Exactly one lookup per connection.
        ASSERT_EQ(owners->asked.size(), 1u);
        // The local endpoint is the server's loopback port, and the remote one is the client's
        // ephemeral port.
        EXPECT_EQ(owners->asked[0].first, TcpEndpoint::ipv4(INADDR_LOOPBACK, port));
        EXPECT_EQ(owners->asked[0].second, TcpEndpoint::ipv4(INADDR_LOOPBACK, client.localPort()));
    }
    onLoop([&] { EXPECT_EQ(host_.calls.size(), 1u) << "refused connections started nothing"; });
    // The other user, root and the unknown owner make three.
    EXPECT_EQ(server.refusedConnections(), 3u);
}

// Sends `request` as `user` with bash's /dev/tcp (no client program needed)
// and returns what came back.
std::string requestAsUser(const std::string& user, const std::string& group, std::uint16_t port,
                          const std::string& request) {
    // setpriv switches the real and effective uid and gid and drops supplementary groups. bash
    // opens fd 3 for reading and writing to the port, and cat reads until the server closes. The
    // request sits inside quotes and is printf's format, so it must contain no quote or '%'. 2>&1
    // folds errors into the output.
    const std::string command = "setpriv --reuid=" + user + " --regid=" + group +
                                " --clear-groups /bin/bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                                " && printf \"" + request + "\" >&3 && cat <&3' 2>&1";
    // popen runs the command through /bin/sh and reads its standard output.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "<popen failed>";
    std::string output;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

TEST_F(HTTPAPIServerTest, AnotherLocalUserIsRefusedWhileTheOwnerGetsThrough) {
    // Changing to another uid needs privilege, so the test runs only as root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send requests as another user (setpriv)";
    // The real socket table, as the application uses it.
    HTTPAPIServer server(loop_.loop(), host_, options());
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    // The backslashes are doubled so the "\r\n" escapes reach printf, which turns them into real
    // CRLFs.
    const std::string start =
        "POST /api/v1/start HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Type: application/json\\r\\n"
        "Content-Length: 2\\r\\n\\r\\n{}";

    // The "nobody" user and "nogroup" group must exist on the machine.
    const std::string asNobody = requestAsUser("nobody", "nogroup", port, start);
    // No HTTP/1.1 anywhere in the output means the connection was closed unanswered.
    EXPECT_EQ(asNobody.find("HTTP/1.1"), std::string::npos) << "closed unanswered: " << asNobody;
    EXPECT_EQ(server.refusedConnections(), 1u);
    onLoop([&] { EXPECT_TRUE(host_.calls.empty()) << "another user started nothing"; });

    // Root is the user running the test, so the server treats this connection as its owner's.
    const std::string asOwner = requestAsUser("root", "root", port, start);
    EXPECT_EQ(statusLine(asOwner), "HTTP/1.1 200 OK") << asOwner;
    // The body "{}" has no title, so the host records "start:" with nothing after it.
    onLoop([&] { EXPECT_EQ(host_.calls, std::vector<std::string>{"start:"}); });
}

TEST(HTTPAPIHostChecks, LoopbackNamesAndOrigins) {
    // A Host port must equal the server's port exactly; a trailing colon with no digits is
    // refused.
    EXPECT_TRUE(isLoopbackHost("127.0.0.1:19876", 19876));
    EXPECT_FALSE(isLoopbackHost("127.0.0.1:19877", 19876));
    EXPECT_FALSE(isLoopbackHost("127.0.0.1:", 19876));
    EXPECT_FALSE(isLoopbackHost("[::1", 19876));
    // IPv6 needs brackets, so a bare "::1" is refused.
    EXPECT_FALSE(isLoopbackHost("::1", 19876));
    EXPECT_TRUE(isLoopbackOrigin("https://[::1]:8443"));
    // An Origin must be a scheme with a loopback host and an all-digit port. A path or a file: URL
    // is refused.
    EXPECT_FALSE(isLoopbackOrigin("http://localhost:80a"));
    EXPECT_FALSE(isLoopbackOrigin("http://localhost/path"));
    EXPECT_FALSE(isLoopbackOrigin("file://"));
}

}  // namespace
}  // namespace quillmere

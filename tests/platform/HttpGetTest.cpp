// The HTTP GET helper against a loopback server: what it sends, what it
// hands back, and how each way of ending a transfer is told apart.

#include "platform/HttpGet.h"

#include "platform/LoopbackHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LoopbackHttpServer;
using Kind = HttpGetError::Kind;

// Limits both the first request and every redirect to plain http, and bounds each transfer to 5 s.
HttpGetRequest plainHttp(std::string url) {
    HttpGetRequest request;
    request.url = std::move(url);
    request.protocols = "http";
    request.redirectProtocols = "http";
    request.timeout = 5s;
    return request;
}

TEST(HttpGet, GivesTheBodyAndTheFinalStatus) {
    LoopbackHttpServer server;
    server.addFile("a.txt", "hello");
    // The target is an absolute URL built from baseUrl, so a request for moved.txt is answered
    // with a 302 to a.txt.
    server.redirect("moved.txt", server.baseUrl() + "/a.txt");

    struct Case {
        const char* path;
        long status;
        std::string body;
    };
    // The 404 case comes back as a successful result that carries the server's "not found" page as
    // its body.
    const Case cases[] = {
        {"/a.txt", 200, "hello"},
        {"/moved.txt", 200, "hello"},        // redirects are followed
        {"/missing.txt", 404, "not found"},  // a status is not an error
    };
    for (const Case& c : cases) {
        // The 1024-byte limit of httpGetText is far above every body here.
        const auto response = httpGetText(plainHttp(server.baseUrl() + c.path), 1024);
        ASSERT_TRUE(response.ok()) << c.path << ": " << response.error().detail;
        EXPECT_EQ(response->status, c.status) << c.path;
        EXPECT_EQ(response->body, c.body) << c.path;
    }
}

TEST(HttpGet, SendsTheRangeAndHandsOverHeadersAndBody) {
    LoopbackHttpServer server;
    server.addFile("a.txt", "0123456789");
    HttpGetRequest request = plainHttp(server.baseUrl() + "/a.txt");
    // "4-" goes out as the header "bytes=4-" (checked at the end). On "0123456789" the server
    // answers 206 with the bytes from offset 4, that is "456789".
    request.range = "4-";
    std::vector<std::string> statusLines;
    std::string body;
    std::vector<long> statuses;
    HttpGetHandlers handlers;
    // The header handler sees every header line. Keeping only lines that start with "HTTP/"
    // collects status lines, and exactly one is expected because nothing redirects.
    handlers.header = [&](std::string_view line) {
        if (line.starts_with("HTTP/")) statusLines.emplace_back(line);
    };
    // The body may arrive in several calls, and each call carries the status. Returning true lets
    // the transfer go on; the stopping handler in TellsHowATransferEnded returns false.
    handlers.body = [&](long status, std::string_view bytes) {
        statuses.push_back(status);
        body += bytes;
        return true;
    };

    const auto status = httpGet(request, handlers);
    ASSERT_TRUE(status.ok()) << status.error().detail;
    EXPECT_EQ(*status, 206);
    EXPECT_EQ(body, "456789");
    EXPECT_THAT(statuses, ::testing::Each(206));
    EXPECT_THAT(statusLines, ElementsAre(HasSubstr("206")));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].range, "bytes=4-");
}

TEST(HttpGet, AHeadRequestReadsNoBody) {
    LoopbackHttpServer server;
    server.addFile("a.txt", "hello");
    HttpGetRequest request = plainHttp(server.baseUrl() + "/a.txt");
    // With headOnly set, the status is still 200, but the body handler must never run.
    request.headOnly = true;
    bool bodySeen = false;
    HttpGetHandlers handlers;
    handlers.body = [&](long, std::string_view) { return bodySeen = true; };
    const auto status = httpGet(request, handlers);
    ASSERT_TRUE(status.ok()) << status.error().detail;
    EXPECT_EQ(*status, 200);
    EXPECT_FALSE(bodySeen);
}

// A request for a scheme it does not allow never reaches the server, and a
// redirect to one is not followed.
TEST(HttpGet, KeepsToTheAllowedSchemes) {
    LoopbackHttpServer server;
    server.addFile("a.txt", "hello");
    server.redirect("moved.txt", server.baseUrl() + "/a.txt");

    // An http URL with only "https" allowed fails as a transfer error before any connection is
    // made, so the server records no request.
    HttpGetRequest httpsOnly = plainHttp(server.baseUrl() + "/a.txt");
    httpsOnly.protocols = "https";
    const auto refused = httpGet(httpsOnly);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Kind::transfer);
    EXPECT_TRUE(server.requests().empty());

    // The first request is sent, but the 302 points at an http URL while only https redirects are
    // allowed, so exactly one request is recorded. Its path includes the "/models" prefix that
    // baseUrl adds.
    HttpGetRequest noPlainRedirect = plainHttp(server.baseUrl() + "/moved.txt");
    noPlainRedirect.protocols = "http";
    noPlainRedirect.redirectProtocols = "https";
    const auto notFollowed = httpGet(noPlainRedirect);
    ASSERT_FALSE(notFollowed.ok());
    EXPECT_EQ(notFollowed.error().kind, Kind::transfer);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/models/moved.txt");
}

TEST(HttpGet, TellsHowATransferEnded) {
    LoopbackHttpServer server;
    // 64 × 1024 = 65536 bytes, well above the 1024-byte limits used below.
    server.addFile("big.bin", std::string(64 * 1024, 'x'));
    const std::string url = server.baseUrl() + "/big.bin";

    HttpGetHandlers stopping;
    // A body handler returning false ends the transfer as Kind::stopped, while a cancelled
    // callback returning true ends it as Kind::cancelled, so the two can be told apart.
    stopping.body = [](long, std::string_view) { return false; };
    HttpGetHandlers cancelling;
    cancelling.cancelled = [] { return true; };

    const auto stopped = httpGet(plainHttp(url), stopping);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().kind, Kind::stopped);

    const auto cancelled = httpGet(plainHttp(url), cancelling);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, Kind::cancelled);

    // The server announces more than the request accepts: refused unread.
    HttpGetRequest bounded = plainHttp(url);
    // The announced Content-Length of 65536 exceeds maximumSize 1024, which gives a transfer error
    // with a non-empty detail.
    bounded.maximumSize = 1024;
    const auto announced = httpGet(bounded);
    ASSERT_FALSE(announced.ok());
    EXPECT_EQ(announced.error().kind, Kind::transfer);
    EXPECT_FALSE(announced.error().detail.empty());

    // More arrives than httpGetText keeps.
    HttpGetRequest unbounded = plainHttp(url);
    // 1 MiB lets the transfer itself through, so only httpGetText's own 1024-byte limit is
    // exceeded, and that gives Kind::tooLarge instead of transfer.
    unbounded.maximumSize = 1024 * 1024;
    const auto tooLarge = httpGetText(unbounded, 1024);
    ASSERT_FALSE(tooLarge.ok());
    EXPECT_EQ(tooLarge.error().kind, Kind::tooLarge);

    // Nothing listens on closedPort, so the failed connection is reported as a transfer error.
    HttpGetRequest nobody =
        plainHttp("http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/a.txt");
    const auto refused = httpGet(nobody);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Kind::transfer);
}

}  // namespace
}  // namespace quillmere

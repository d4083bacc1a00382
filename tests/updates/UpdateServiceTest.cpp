// The update check: version comparison and feed reading, the service's daily
// schedule and its announcements in virtual time, and the real libcurl
// fetcher against a loopback HTTP server.

#include "platform/VirtualMainLoop.h"
#include "settings/UserDefaults.h"
#include "updates/CurlFeedFetcher.h"
#include "updates/ReleaseFeed.h"
#include "updates/UpdateService.h"

#include "detection/DetectionTestSupport.h"
#include "platform/LoopbackHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// compareVersions returns the sign of a minus b. Cases show that a leading v is ignored, a missing
// part counts as zero, parts compare as numbers (1.10 above 1.9), a suffix such as rc1 ranks below
// the plain version, and rc2 ranks above rc1.
TEST(ReleaseFeedTest, ComparesVersions) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.2.0", "1.2.0", 0},  {"1.2", "1.2.0", 0},        {"v1.3.0", "1.2.9", 1},    {"1.10.0", "1.9.0", 1},
        {"0.9.9", "1.0.0", -1}, {"2.0.0-rc1", "2.0.0", -1}, {"2.0.0", "2.0.0-rc1", 1}, {"2.0.0-rc2", "2.0.0-rc1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected);
    }
}

// Only an object with a string version in dotted form and a url is accepted. The url must be
// https, or http to the loopback address; extra fields such as notes are ignored.
TEST(ReleaseFeedTest, ReadsOnlyWellFormedFeedsWithSafeLinks) {
    const auto good = parseReleaseFeed(R"({"version": "1.4.0", "url": "https://example.org/r/1.4.0", "notes": "x"})");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), (Release{"1.4.0", "https://example.org/r/1.4.0"}));
    EXPECT_TRUE(parseReleaseFeed(R"({"version": "1.4.0", "url": "http://127.0.0.1:8080/r"})").ok());

    for (const char* bad :
         {"", "[]", "{", R"({"version": 14, "url": "https://e.org"})", R"({"version": "one", "url": "https://e.org"})",
          R"({"version": "1.4.0"})", R"({"version": "1.4.0", "url": "http://example.org/r"})",
          R"({"version": "1.4.0", "url": "file:///etc/passwd"})",
          R"x({"version": "1.4.0", "url": "javascript:alert(1)"})x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseReleaseFeed(bad).ok());
    }
}

// Fetcher that records every requested URL and returns whatever answer is set, a body or an error.
class ScriptedFetcher final : public FeedFetcher {
public:
    Result<std::string, FeedFetchError> fetch(const std::string& url) override {
        urls.push_back(url);
        return answer;
    }
    Result<std::string, FeedFetchError> answer = std::string(R"({"version": "1.0.0", "url": "https://e.org/1.0.0"})");
    std::vector<std::string> urls;
};

struct UpdateServiceTest : ::testing::Test {
    // A started service, as the application starts it.
    std::unique_ptr<UpdateService> makeService(std::string feedUrl = "https://example.org/feed.json") {
        // The job runner calls each job inline, so a check's result is visible as soon as checkNow
        // returns. The running version is 1.0.0, and the open and announce callbacks append to the
        // recording vectors.
        auto service = std::make_unique<UpdateService>(
            UpdateService::Services{loop, fetcher, [](std::function<void()> job) { job(); }, defaults, "1.0.0",
                                    std::move(feedUrl), [this](const std::string& url) { opened.push_back(url); },
                                    [this](const Release& release) { announced.push_back(release.version); }});
        service->start();
        return service;
    }
    void offer(const std::string& version) {
        // Sets the feed to advertise version, with a release url built from it.
        fetcher.answer = R"({"version": ")" + version + R"(", "url": "https://e.org/)" + version + R"("})";
    }

    TemporaryFolder folder;
    VirtualMainLoop loop;
    // Shared by every service a test creates. This lets a second service see the stored last check
    // time and the automatic-check choice.
    UserDefaults defaults{folder.path() / "defaults.json"};
    ScriptedFetcher fetcher;
    std::vector<std::string> opened;
    std::vector<std::string> announced;
};

// An empty feed address makes checks fail without any fetch, even 49 hours after start.
TEST_F(UpdateServiceTest, WithoutAFeedNothingIsEverFetched) {
    auto service = makeService("");
    loop.advance(std::chrono::hours(49));
    service->checkNow(false);
    EXPECT_TRUE(fetcher.urls.empty());
    EXPECT_EQ(service->lastOutcome(), UpdateService::CheckOutcome::failed);
    EXPECT_FALSE(service->updateAvailable());
}

// First fetch after kFirstCheckDelay; nothing 23 hours later; the second fetch comes by 25 hours.
// The restarted service reads the stored check time from the shared defaults and fetches nothing
// within the next two hours.
TEST_F(UpdateServiceTest, ChecksSoonAfterStartThenOnceADay) {
    auto service = makeService();
    loop.advance(UpdateService::kFirstCheckDelay);
    EXPECT_EQ(fetcher.urls.size(), 1u);
    loop.advance(23h);
    EXPECT_EQ(fetcher.urls.size(), 1u);
    loop.advance(2h);
    EXPECT_EQ(fetcher.urls.size(), 2u);

    // A restart within the day does not check again.
    auto restarted = makeService();
    loop.advance(2h);
    EXPECT_EQ(fetcher.urls.size(), 2u);
}

TEST_F(UpdateServiceTest, AutomaticChecksSwitchedOffNeverFetch) {
    {
        // The scope destroys this service, so only the second one could fetch afterwards.
        auto service = makeService();
        service->setAutomaticallyChecksForUpdates(false);
    }
    auto service = makeService();  // the choice is remembered
    EXPECT_FALSE(service->automaticallyChecksForUpdates());
    loop.advance(72h);
    EXPECT_TRUE(fetcher.urls.empty());
}

// The first check finds 1.1.0 while isAppBusy reports recording: it is marked available but not
// announced. After 1.2.0 is offered and recording stops, two daily checks run, yet 1.2.0 is
// announced only once.
TEST_F(UpdateServiceTest, ANewReleaseFoundByTheDailyCheckIsAnnouncedUnlessRecording) {
    offer("1.1.0");
    auto service = makeService();
    bool recording = true;
    service->isAppBusy = [&] { return recording; };
    loop.advance(UpdateService::kFirstCheckDelay);
    EXPECT_TRUE(service->updateAvailable());
    EXPECT_TRUE(announced.empty());

    // A newer one the next day, after the recording: announced once.
    recording = false;
    offer("1.2.0");
    loop.advance(25h);
    loop.advance(25h);
    EXPECT_THAT(announced, ElementsAre("1.2.0"));

    // With a release available, checkForUpdates opens that release's page.
    service->checkForUpdates();  // the user's "Install & Restart": the release page
    EXPECT_THAT(opened, ElementsAre("https://e.org/1.2.0"));
}

// A feed with the same or an older version counts as up to date, while HTML or a fetch error
// counts as failed. No case marks an update, announces or opens anything, and checking stays
// possible afterwards.
TEST_F(UpdateServiceTest, NoUpdateFailuresAndMalformedFeedsStayQuiet) {
    auto service = makeService();
    const std::pair<Result<std::string, FeedFetchError>, UpdateService::CheckOutcome> cases[] = {
        {std::string(R"({"version": "1.0.0", "url": "https://e.org/1.0.0"})"), UpdateService::CheckOutcome::upToDate},
        {std::string(R"({"version": "0.9.0", "url": "https://e.org/0.9.0"})"), UpdateService::CheckOutcome::upToDate},
        {std::string("<html>Not here</html>"), UpdateService::CheckOutcome::failed},
        {fail(FeedFetchError{"Couldn't connect to server"}), UpdateService::CheckOutcome::failed},
    };
    for (const auto& [answer, outcome] : cases) {
        fetcher.answer = answer;
        service->checkNow(true);
        EXPECT_EQ(service->lastOutcome(), outcome);
        EXPECT_FALSE(service->updateAvailable());
        EXPECT_TRUE(service->canCheckForUpdates());
    }
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(opened.empty());
}

TEST_F(UpdateServiceTest, ALaterCheckWithoutUpdateClearsTheAvailableRelease) {
    auto service = makeService();
    offer("1.1.0");
    service->checkNow(false);
    EXPECT_TRUE(service->updateAvailable());
    offer("1.0.0");
    service->checkNow(false);
    // The later up-to-date answer clears the release that the earlier check found.
    EXPECT_FALSE(service->updateAvailable());
}

TEST_F(UpdateServiceTest, AFeedThatIsNeitherHttpsNorLocalIsNeverFetched) {
    // Each address is rejected before the fetcher is called, so no URL is recorded across all
    // three.
    for (const char* url : {"http://example.org/feed.json", "file:///tmp/feed.json", "ftp://example.org/feed"}) {
        auto service = makeService(url);
        service->checkNow(false);
        EXPECT_EQ(service->lastOutcome(), UpdateService::CheckOutcome::failed);
    }
    EXPECT_TRUE(fetcher.urls.empty());
}

// Order of precedence: a non-empty environment value first, then the stored setting, then
// kDefaultUpdateFeedUrl. A null or empty environment value falls through to the next source.
TEST_F(UpdateServiceTest, FeedLocationComesFromTheEnvironmentThenTheSettingThenTheDefault) {
    EXPECT_EQ(UpdateService::feedUrlFrom(defaults, nullptr), kDefaultUpdateFeedUrl);
    defaults.set(UpdateService::kFeedUrlKey, "https://mirror.example.org/feed.json");
    EXPECT_EQ(UpdateService::feedUrlFrom(defaults, ""), "https://mirror.example.org/feed.json");
    EXPECT_EQ(UpdateService::feedUrlFrom(defaults, "http://127.0.0.1:9/feed.json"), "http://127.0.0.1:9/feed.json");
}

// A port that accepts connections and never answers.
class SilentServer {
public:
    // sin_port is left zero by value-initialisation, so bind takes any free loopback port, and
    // getsockname reads back which one. The listen backlog accepts connections, but nothing ever
    // reads from or writes to them.
    SilentServer() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 4);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(socket_); }
    std::uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// The fetcher returns the body whatever its content, so a broken feed fails only when it is
// parsed. A 404 response becomes an error that mentions the status, and a closed port fails to
// connect.
TEST(CurlFeedFetcherTest, FetchesFromALoopbackServer) {
    LoopbackHttpServer server;
    server.addFile("new.json", R"({"version": "9.0.0", "url": "https://example.org/9.0.0"})");
    server.addFile("broken.json", R"({"version": )");
    CurlFeedFetcher fetcher(2s);

    const auto found = fetcher.fetch(server.baseUrl() + "/new.json");
    ASSERT_TRUE(found.ok()) << found.error().description();
    EXPECT_EQ(parseReleaseFeed(found.value()).value().version, "9.0.0");

    const auto broken = fetcher.fetch(server.baseUrl() + "/broken.json");
    ASSERT_TRUE(broken.ok());
    EXPECT_FALSE(parseReleaseFeed(broken.value()).ok());

    const auto missing = fetcher.fetch(server.baseUrl() + "/missing.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error().description(), HasSubstr("404"));

    const auto nobody = fetcher.fetch("http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/f");
    EXPECT_FALSE(nobody.ok());

    EXPECT_FALSE(fetcher.fetch("http://example.org/feed.json").ok());  // refused before any connection
}

// With a 300 ms limit, a connection that gets no reply fails with an error that mentions "timed
// out".
TEST(CurlFeedFetcherTest, GivesUpOnAServerThatNeverAnswers) {
    SilentServer server;
    CurlFeedFetcher fetcher(300ms);
    const auto result = fetcher.fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/feed.json");
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().description(), HasSubstr("timed out"));
}

// End to end over real HTTP. The open and announce callbacks are left empty, and inline jobs make
// checkNow synchronous, so the release is available as soon as it returns.
TEST(CurlFeedFetcherTest, ServiceOverTheRealFetcherFindsTheNewRelease) {
    LoopbackHttpServer server;
    server.addFile("feed.json", R"({"version": "1.1.0", "url": "https://example.org/1.1.0"})");
    TemporaryFolder folder;
    VirtualMainLoop loop;
    UserDefaults defaults(folder.path() / "defaults.json");
    CurlFeedFetcher fetcher(2s);
    UpdateService service(UpdateService::Services{loop,
                                                  fetcher,
                                                  [](std::function<void()> job) { job(); },
                                                  defaults,
                                                  "1.0.0",
                                                  server.baseUrl() + "/feed.json",
                                                  {},
                                                  {}});
    service.checkNow(false);
    EXPECT_TRUE(service.updateAvailable());
    EXPECT_EQ(service.availableRelease()->url, "https://example.org/1.1.0");
}

}  // namespace
}  // namespace quillmere::testing

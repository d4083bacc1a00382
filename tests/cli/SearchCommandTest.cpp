// `quillmere search` against a server in the test, and on the index file
// itself when no application runs.

#include "cli/SearchCommand.h"

#include "api/HTTPAPIServer.h"
#include "api/HTTPAPITestSupport.h"
#include "detection/DetectionTestSupport.h"
#include "platform/FileSystem.h"
#include "search/SearchIndex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <sstream>

namespace quillmere {
namespace {

using testing::FakeAPIHost;
using ::testing::HasSubstr;
using testing::LoopThread;

// What one command run gives back: its exit code and everything it wrote to standard output and to
// standard error.
struct SearchRun {
    int code;
    std::string out;
    std::string err;
};

class SearchCommandTest : public ::testing::Test {
protected:
    // Runs the command with empty standard input and in-memory output, handing it the fixture's
    // port file and index file so it never looks at the user's own.
    SearchRun run(const std::vector<std::string>& arguments) {
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        const int code = runSearchCommand(arguments, CommandStreams{in, out, err}, {portFile_, indexFile_});
        return {code, out.str(), err.str()};
    }

    // Candidate port 0 lets the system choose a free port; the server records the port it got in
    // portFile_, which is how run() reaches it.
    void startServer() {
        HTTPAPIServerOptions options;
        options.candidatePorts = {0};
        options.portFile = portFile_;
        server_ = std::make_unique<HTTPAPIServer>(loop_.loop(), host_, options);
        ASSERT_TRUE(server_->start());
    }

    std::vector<std::pair<std::string, size_t>> searches() {
        std::promise<std::vector<std::pair<std::string, size_t>>> result;
        // host_.searches is read on the loop thread by posting a task and blocking on the
        // promise's future until that task has copied it, so the test never reads it while the
        // server may be adding to it.
        loop_.loop().post([&] { result.set_value(host_.searches); });
        return result.get_future().get();
    }

    // folder_ must be declared before portFile_ and indexFile_, because members are initialized in
    // declaration order and both paths are built from folder_.path().
    testing::TemporaryFolder folder_;
    std::filesystem::path portFile_ = folder_.path() / ".api-port";
    std::filesystem::path indexFile_ = folder_.path() / "search-index.sqlite";
    FakeAPIHost host_;
    LoopThread loop_;
    // Declared last, so it is destroyed first, before the loop and the host that it was
    // constructed with.
    std::unique_ptr<HTTPAPIServer> server_;
};

TEST_F(SearchCommandTest, AsksTheRunningApplicationAndPrintsOneLinePerHit) {
    SearchHit hit;
    hit.file = "/m/Budget 2024.md";
    hit.title = "Budget review";
    hit.date = testing::utc(1714572202);
    hit.field = SearchField::transcript;
    // Parts flagged true are the matched text and come out wrapped in **; the newline inside the
    // first part is printed as a space, keeping each hit on two lines.
    hit.snippet = {{"We should\n", false}, {"budget", true}, {" more.", false}};
    // 3725 seconds is 1 h 2 min 5 s, printed as 1:02:05.
    hit.time = 3725;
    hit.speaker = "Ana";
    // Same hit from the notes field without time and speaker, which prints "notes:" in place of
    // "time speaker:".
    SearchHit notes = hit;
    notes.field = SearchField::notes;
    notes.time.reset();
    notes.speaker.reset();
    host_.searchAnswer = std::vector<SearchHit>{hit, notes};
    startServer();

    // "next year" holds a space, so it reaches the host wrapped in quotes, and the limit 7 is
    // passed along with it.
    const auto found = run({"budget", "next year", "--limit", "7"});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_EQ(found.out,
              "2024-05-01  Budget review  [Budget 2024]\n"
              "    1:02:05 Ana: We should **budget** more.\n"
              "2024-05-01  Budget review  [Budget 2024]\n"
              "    notes: We should **budget** more.\n");
    // A quoted argument is a phrase.
    EXPECT_EQ(searches().back(), std::make_pair(std::string("budget \"next year\""), size_t{7}));

    const auto json = run({"--json", "budget"});
    EXPECT_EQ(json.code, 0);
    const auto body = nlohmann::json::parse(json.out);
    EXPECT_EQ(body["results"][0]["speaker"], "Ana");

    // Too long for a request line: sent as a body, still only text.
    const std::string longText(10'000, 'a');
    // A 10,000-character query with a stray quote and "NEAR(" must still succeed and reach the
    // host byte for byte, as the next check shows.
    EXPECT_EQ(run({longText + "\"NEAR("}).code, 0);
    EXPECT_EQ(searches().back().first, longText + "\"NEAR(");

    host_.searchAnswer = std::vector<SearchHit>{};
    EXPECT_EQ(run({"nothing"}).out, "No matches.\n");
}

TEST_F(SearchCommandTest, WithoutTheApplicationReadsTheIndexItself) {
    // No server was started and no index exists yet, so the command exits 1 and says the
    // application is not running.
    auto missing = run({"budget"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_THAT(missing.err, HasSubstr("not running"));

    const auto transcripts = folder_.path() / "transcripts";
    std::filesystem::create_directories(transcripts);
    ASSERT_TRUE(writeFileAtomically(transcripts / "Plan.md",
                                    "---\ntitle: Plan\ndate: 2025-01-15T14:30:00Z\n---\n\n## Transcript\n\n"
                                    "**You** [00:05]\nThe budget is final.\n")
                    .ok());
    // Builds the index file from the transcripts folder, so the next run can answer from it
    // without the application.
    ASSERT_TRUE(SearchIndex(indexFile_).reconcile(transcripts).ok());
    // The trailing * makes a prefix query, which matches "budget".
    const auto found = run({"budg*"});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_EQ(found.out, "2025-01-15  Plan  [Plan]\n    00:05 You: The **budget** is final.\n");
    // The results come from the index, yet the notice that the application is not running still
    // goes to standard error.
    EXPECT_THAT(found.err, HasSubstr("not running"));
}

TEST_F(SearchCommandTest, BadUsageIsTold) {
    // No arguments, only --json, --limit without a value, a limit of 0 and a non-numeric limit
    // must each exit with code 2.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"--json"}, {"x", "--limit"}, {"x", "--limit", "0"}, {"x", "--limit=many"}}) {
        EXPECT_EQ(run(arguments).code, 2);
    }
}

}  // namespace
}  // namespace quillmere

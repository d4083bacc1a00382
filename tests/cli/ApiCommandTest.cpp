// `quillmere status` and friends against a server in the test.

#include "api/ApiClient.h"
#include "cli/ApiCommands.h"

#include "api/HTTPAPIServer.h"
#include "api/HTTPAPITestSupport.h"
#include "detection/DetectionTestSupport.h"
#include "platform/FileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere {
namespace {

using testing::FakeAPIHost;
using ::testing::HasSubstr;
using testing::LoopThread;

struct CommandRun {
    int code;
    std::string out;
    std::string err;
};

CommandRun runCommand(const std::vector<std::string>& arguments, const std::filesystem::path& portFile) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = runApiCommand(arguments, out, err, portFile);
    return {code, out.str(), err.str()};
}

class ApiCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Meeting meeting;
        meeting.title = "Weekly sync notes";
        meeting.startTime = testing::utc(1714572202);
        meeting.endTime = meeting.startTime + std::chrono::minutes(5);
        meeting.outputPath = folder_.path() / "Weekly sync 2024-05-01 1403.md";
        ASSERT_TRUE(writeFileAtomically(*meeting.outputPath, "---\ntitle: x\n---\nHello there\n").ok());
        host_.listed = {meeting};
        HTTPAPIServerOptions options;
        options.candidatePorts = {0};
        options.portFile = portFile_;
        server_ = std::make_unique<HTTPAPIServer>(loop_.loop(), host_, options);
        ASSERT_TRUE(server_->start());
    }

    // Reads the fake application on its own loop.
    std::vector<std::string> calls() {
        std::promise<std::vector<std::string>> result;
        loop_.loop().post([&] { result.set_value(host_.calls); });
        return result.get_future().get();
    }

    testing::TemporaryFolder folder_;
    std::filesystem::path portFile_ = folder_.path() / ".api-port";
    FakeAPIHost host_;
    LoopThread loop_;
    std::unique_ptr<HTTPAPIServer> server_;
};

TEST_F(ApiCommandTest, CommandsPrintWhatTheServerSays) {
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"status"}, 0, "State: idle\nModel loaded: yes\n", ""},
        {{"status", "--json"}, 0, "{\"isModelLoaded\":true,\"recordingState\":\"idle\",\"warnings\":[]}\n", ""},
        {{"meetings"}, 0, "2024-05-01T14:03:22Z  5:00  Weekly sync notes  [Weekly sync 2024-05-01 1403]\n", ""},
        {{"show", "Weekly sync 2024"}, 0, "---\ntitle: x\n---\nHello there\n", ""},
        {{"summarize", "weekly"},
         0,
         "# Meeting: Weekly sync notes\n**Date:** 2024-05-01T14:03:22Z | **Duration:** 5:00\n\nHello there\n\n---\n"
         "Summarize this meeting. Include: (1) key decisions, (2) action items with owners, (3) topics discussed, "
         "(4) unresolved questions.\n",
         ""},
        {{"show", "no such"}, 1, "", "quillmere: Meeting 'no such' not found (HTTP 404)\n"},
        {{"stop"}, 1, "", "quillmere: Not recording (HTTP 409)\n"},
        {{"note", "hello"}, 1, "", "quillmere: No active recording (HTTP 409)\n"},
        {{"start", "Team", "sync"}, 0, "Recording started: Team sync\n", ""},
        {{"note"}, 2, "", "quillmere note: give the text of the note\n"},
        {{"show"}, 2, "", "quillmere show: give one meeting (file name or part of the title)\n"},
        {{"toggle-window"}, 1, "", "quillmere: No window: Quillmere runs without a display (HTTP 409)\n"},
        {{"pause", "now"},
         2,
         "",
         "Usage: quillmere status|start [TITLE] [--language CODE|auto]|stop|pause|resume|note TEXT|meetings "
         "[--all|--offset N --limit N]|show ID|summarize ID|delete ID|toggle-window [--json]\n"},
        {{"toggle-window", "now"},
         2,
         "",
         "Usage: quillmere status|start [TITLE] [--language CODE|auto]|stop|pause|resume|note TEXT|meetings "
         "[--all|--offset N --limit N]|show ID|summarize ID|delete ID|toggle-window [--json]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const auto run = runCommand(c.arguments, portFile_);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(calls(), std::vector<std::string>{"start:Team sync"});
}

TEST_F(ApiCommandTest, StatusOfARecordingSaysWhereTheOtherSideIsRecordedFrom) {
    std::promise<void> set;
    loop_.loop().post([&] {
        host_.state = RecordingState::recording;
        host_.meeting = Meeting{};
        host_.meeting->title = "Call";
        host_.meeting->otherSideSource = "Headset";
        host_.elapsed = "0:42";
        set.set_value();
    });
    set.get_future().wait();
    const auto run = runCommand({"status"}, portFile_);
    EXPECT_EQ(run.code, 0);
    EXPECT_THAT(run.out, ::testing::HasSubstr("Meeting: Call (started "));
    EXPECT_THAT(run.out, ::testing::HasSubstr("Elapsed: 0:42\nOther side from: Headset\n"));
}

TEST_F(ApiCommandTest, MeetingsListsAPageOrEveryMeeting) {
    const Meeting first = host_.listed.front();
    for (int i = 0; i < 2500; ++i) {
        Meeting meeting = first;
        meeting.title = "Meeting " + std::to_string(i);
        meeting.outputPath = folder_.path() / ("m" + std::to_string(i) + ".md");
        host_.listed.push_back(meeting);
    }
    const auto countLines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };

    auto recent = runCommand({"meetings"}, portFile_);
    EXPECT_EQ(recent.code, 0);
    EXPECT_EQ(countLines(recent.out), 21);
    EXPECT_THAT(recent.out, HasSubstr("Meetings 1–20 of 2501 (--all lists every one"));

    auto page = runCommand({"meetings", "--offset", "2499", "--limit", "5"}, portFile_);
    EXPECT_EQ(page.code, 0);
    EXPECT_THAT(page.out, HasSubstr("Meeting 2499  [m2499]\nMeetings 2500–2501 of 2501"));

    auto all = runCommand({"meetings", "--all"}, portFile_);
    EXPECT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(countLines(all.out), 2501);
    EXPECT_THAT(all.out, HasSubstr("  Meeting 2499  [m2499]\n"));

    auto json = runCommand({"meetings", "--all", "--json"}, portFile_);
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["meetings"].size(), 2501u);
    EXPECT_EQ(parsed["total"], 2501);

    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"meetings", "--all", "--limit", "3"},
                                               {"meetings", "--limit"},
                                               {"meetings", "--offset", "-2"},
                                               {"meetings", "everything"}}) {
        EXPECT_EQ(runCommand(wrong, portFile_).code, 2) << wrong.back();
    }
}

TEST_F(ApiCommandTest, DeleteMovesTheMeetingToTheTrash) {
    auto deleted = runCommand({"delete", "Weekly sync 2024-05-01 1403"}, portFile_);
    EXPECT_EQ(deleted.code, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "Moved to the trash: Weekly sync notes\n");
    EXPECT_EQ(calls(), std::vector<std::string>{"trash:Weekly sync 2024-05-01 1403.md"});

    auto again = runCommand({"delete", "Weekly sync 2024-05-01 1403"}, portFile_);
    EXPECT_EQ(again.code, 1);
    EXPECT_THAT(again.err, HasSubstr("not found"));
    EXPECT_EQ(runCommand({"delete"}, portFile_).code, 2);
    EXPECT_EQ(runCommand({"delete", "a", "b"}, portFile_).code, 2);
}

TEST_F(ApiCommandTest, TitlesAndNotesTravelAsJsonText) {
    const std::string title = "Q3 \"plan\" / é; $(rm -rf ~)";
    EXPECT_EQ(runCommand({"start", title}, portFile_).code, 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"start:" + title});
}

TEST_F(ApiCommandTest, AStartCanNameTheLanguageAndAnUnknownOneIsRefusedHere) {
    EXPECT_EQ(runCommand({"start", "Jour", "--language", "FR", "fixe"}, portFile_).code, 0);
    EXPECT_EQ(runCommand({"start", "--language=auto"}, portFile_).code, 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"start:Jour fixe in fr", "start: in auto"}));
    const auto unknown = runCommand({"start", "Standup", "--language", "xx"}, portFile_);
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.err.find("Unknown language \"xx\""), std::string::npos) << unknown.err;
    EXPECT_EQ(runCommand({"start", "--language"}, portFile_).code, 2);
    EXPECT_EQ(calls().size(), 2u);
}

// `stop` answers once the meeting is settled, and a meeting that could not be
// written is no success: the transcript folder was unwritable at the stop.
TEST_F(ApiCommandTest, StopWaitsForTheMeetingAndFailsWhenItWasNotSaved) {
    struct Case {
        const char* name;
        RecordingOutcome::Kind kind;
        bool kept;
        int code;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"saved", RecordingOutcome::Kind::saved, false, 0, "Recording stopped — saved to /t/Standup.md\n", ""},
        {"not saved", RecordingOutcome::Kind::notSaved, true, 1, "",
         "quillmere: Recording stopped, but the transcript was not saved — kept for recovery (it is written at the "
         "app's next start): Permission denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> set;
        loop_.loop().post([&] {
            host_.state = RecordingState::recording;
            host_.meeting = Meeting{};
            // The app answers the stop at once and settles the meeting a moment later.
            host_.onStop = [this, c] {
                host_.state = RecordingState::exporting;
                loop_.loop().postDelayed(std::chrono::milliseconds(300), [this, c] {
                    RecordingOutcome outcome{host_.meeting->id, c.kind, std::nullopt, "", c.kept};
                    if (c.kind == RecordingOutcome::Kind::saved) outcome.file = "/t/Standup.md";
                    if (c.kind == RecordingOutcome::Kind::notSaved) outcome.error = "Permission denied";
                    host_.outcome = outcome;
                    host_.state = RecordingState::idle;
                });
            };
            set.set_value();
        });
        set.get_future().wait();
        const auto run = runCommand({"stop"}, portFile_);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// One transcript whose file name is not UTF-8 neither hides the others nor
// stays out of reach: it is listed by an id that `show` takes.
TEST_F(ApiCommandTest, AFileNameThatIsNotUtf8IsListedAndShown) {
    std::promise<void> set;
    loop_.loop().post([&] {
        Meeting odd;
        odd.title = "Caf\xe9";
        odd.startTime = testing::utc(1714575802);
        odd.endTime = odd.startTime + std::chrono::minutes(1);
        odd.outputPath = folder_.path() / "Caf\xe9.md";
        EXPECT_TRUE(writeFileAtomically(*odd.outputPath, "---\ntitle: x\n---\nBonjour\n").ok());
        host_.listed.insert(host_.listed.begin(), odd);
        set.set_value();
    });
    set.get_future().wait();
    const auto list = runCommand({"meetings"}, portFile_);
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.out,
              "2024-05-01T15:03:22Z  1:00  Caf\xef\xbf\xbd  [Caf%E9]\n"
              "2024-05-01T14:03:22Z  5:00  Weekly sync notes  [Weekly sync 2024-05-01 1403]\n");
    const auto shown = runCommand({"show", "Caf%E9"}, portFile_);
    EXPECT_EQ(shown.code, 0);
    EXPECT_EQ(shown.out, "---\ntitle: x\n---\nBonjour\n");
}

TEST_F(ApiCommandTest, ASecondStartFindsTheRunningInstanceAndShowsItsWindow) {
    // The fake has no window until it is given one.
    EXPECT_EQ(findRunningInstance(portFile_, false), RunningInstance::running);
    EXPECT_EQ(findRunningInstance(portFile_, true), RunningInstance::running);
    std::promise<void> set;
    loop_.loop().post([&] {
        host_.windowVisible = false;
        set.set_value();
    });
    set.get_future().wait();
    EXPECT_EQ(findRunningInstance(portFile_, true), RunningInstance::windowShown);
    server_.reset();
    EXPECT_EQ(findRunningInstance(portFile_, true), RunningInstance::none);
    testing::TemporaryFolder empty;
    EXPECT_EQ(findRunningInstance(empty.path() / ".api-port", false), RunningInstance::none);
}

TEST(ApiCommandNoInstance, ExplainsWhyNothingAnswers) {
    testing::TemporaryFolder folder;
    const auto portFile = folder.path() / ".api-port";
    auto missing = runCommand({"status"}, portFile);
    EXPECT_EQ(missing.code, 1);
    EXPECT_THAT(missing.err, HasSubstr("Quillmere is not running (no port file at "));

    ASSERT_TRUE(writeFileAtomically(portFile, "not a port").ok());
    EXPECT_THAT(runCommand({"status"}, portFile).err, HasSubstr("Quillmere is not running (no port in "));

    // A port nobody listens on any more: bind one, then close it.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    ASSERT_TRUE(writeFileAtomically(portFile, std::to_string(ntohs(address.sin_port))).ok());
    auto stale = runCommand({"stop"}, portFile);
    EXPECT_EQ(stale.code, 1);
    EXPECT_THAT(stale.err, HasSubstr("Quillmere is not running"));
    EXPECT_EQ(stale.out, "");
    EXPECT_FALSE(std::filesystem::exists(portFile)) << "a port nobody listens on is a stale port file";

    EXPECT_EQ(runCommand({"frobnicate"}, portFile).code, 2);
}

}  // namespace
}  // namespace quillmere

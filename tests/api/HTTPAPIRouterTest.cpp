/*
 * Tests routeHTTPAPIRequest by calling it directly against a FakeAPIHost, with no socket involved.
 * Each test sets the host's state, routes a method, a target and an optional body, then checks the
 * status, the JSON body and the calls the host recorded. The fixture lists three meetings: two
 * with files in a temporary folder and one with no output path, and many lookups depend on that
 * split. Further tests cover the wire format, percent decoding and the summarization prompt.
 */
#include "api/HTTPAPIRouter.h"

#include "api/HTTPAPITestSupport.h"
#include "detection/DetectionTestSupport.h"
#include "platform/FileSystem.h"
#include "search/SearchReader.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmere {
namespace {

using nlohmann::json;
using testing::FakeAPIHost;
using testing::utc;

constexpr std::int64_t kStart = 1714572202;  // 2024-05-01T14:03:22Z

class HTTPAPIRouterTest : public ::testing::Test {
protected:
    // The meetings are listed newest first. design starts at kStart and its file has front matter;
    // weekly starts a day earlier and its file has none; ongoing starts two days earlier and has
    // no end time and no output path.
    void SetUp() override {
        Meeting design;
        design.title = "Design review";
        design.startTime = utc(kStart);
        // 75 * 60 seconds is 1:15:00, which matches the duration in the file's front matter.
        design.endTime = utc(kStart + 75 * 60);
        design.meetingApp = "Zoom";
        // The file name differs from the title, so lookups by id (the file name without .md) and
        // lookups by title take different paths.
        design.outputPath = folder_.path() / "Design Review 2024-05-01 1403.md";
        writeFile(*design.outputPath,
                  "---\ntitle: Design review\nduration: 1:15:00\n---\n\n## Transcript\n\n"
                  "**You** (00:01): Ship it / today.\n\n");

        Meeting weekly;
        weekly.title = "Weekly sync notes";
        weekly.startTime = utc(kStart - 86400);
        weekly.endTime = utc(kStart - 86400 + 300);
        // The name standup.md shares no word with the title "Weekly sync notes", which lets the
        // tests tell a file-name match from a title match.
        weekly.outputPath = folder_.path() / "standup.md";
        writeFile(*weekly.outputPath, "Plain notes without front matter\n");

        Meeting ongoing;
        ongoing.title = "Ongoing";
        // With no endTime and no outputPath, the list shows "--:--" and no id, and no lookup can
        // open this meeting.
        ongoing.startTime = utc(kStart - 2 * 86400);

        host_.listed = {design, weekly, ongoing};
    }

    // An ASSERT in this helper only returns from the helper on failure, not from the calling test.
    static void writeFile(const std::filesystem::path& path, std::string_view text) {
        ASSERT_TRUE(writeFileAtomically(path, text).ok());
    }

    // Calls the router directly with the fixture's host, so no listener or socket is needed.
    HTTPAPIResponse route(std::string_view method, std::string_view target,
                          std::optional<std::string> body = std::nullopt) {
        return routeHTTPAPIRequest(host_, method, target, body);
    }

    testing::TemporaryFolder folder_;
    FakeAPIHost host_;
};

struct ErrorCase {
    std::string name;
    RecordingState state;
    bool modelLoaded;
    std::string method;
    std::string target;
    std::optional<std::string> body;
    int status;
    std::string error;
};

TEST_F(HTTPAPIRouterTest, RefusalsAnswerTheirStatusAndMessageAndCallNothing) {
    using S = RecordingState;
    // The query string is part of the matched path, so "?verbose=1" misses the status route. An
    // empty id, a broken or cut-short escape, or an escape that decodes to bytes that are not
    // UTF-8 all answer the plain "Meeting not found"; a decodable unknown id is quoted in its
    // decoded form. State is checked before the model, so starting while processing without a
    // model is 409, not 503. A note while idle is refused for the state, while in a recording or
    // pause an empty, numeric, unparsable or array body reads as missing text.
    const std::vector<ErrorCase> cases = {
        {"query string matches no route",
         S::idle,
         true,
         "GET",
         "/api/v1/status?verbose=1",
         {},
         404,
         "Not found: GET /api/v1/status?verbose=1"},
        {"methods are case-sensitive",
         S::idle,
         true,
         "get",
         "/api/v1/status",
         {},
         404,
         "Not found: get /api/v1/status"},
        {"wrong method", S::idle, true, "POST", "/api/v1/status", {}, 404, "Not found: POST /api/v1/status"},
        {"prefix of an exact route",
         S::idle,
         true,
         "GET",
         "/api/v1/statusx",
         {},
         404,
         "Not found: GET /api/v1/statusx"},
        {"empty request line", S::idle, true, "", "", {}, 404, "Not found:  "},
        {"unknown meeting", S::idle, true, "GET", "/api/v1/meetings/nothing", {}, 404, "Meeting 'nothing' not found"},
        {"decoded identifier in the message",
         S::idle,
         true,
         "GET",
         "/api/v1/summarize/no%20such",
         {},
         404,
         "Meeting 'no such' not found"},
        {"title match without a file",
         S::idle,
         true,
         "GET",
         "/api/v1/meetings/ongo",
         {},
         404,
         "Meeting 'ongo' not found"},
        // A script whose variable is empty must not read the newest meeting.
        {"empty meeting id", S::idle, true, "GET", "/api/v1/meetings/", {}, 404, "Meeting not found"},
        {"empty id to summarize", S::idle, true, "GET", "/api/v1/summarize/", {}, 404, "Meeting not found"},
        {"broken escape", S::idle, true, "GET", "/api/v1/meetings/%zz", {}, 404, "Meeting not found"},
        {"escape cut short", S::idle, true, "GET", "/api/v1/summarize/design%2", {}, 404, "Meeting not found"},
        {"escape that is not UTF-8", S::idle, true, "GET", "/api/v1/meetings/%FF", {}, 404, "Meeting not found"},
        {"current while idle", S::idle, true, "GET", "/api/v1/current", {}, 409, "No active recording"},
        {"start while recording", S::recording, true, "POST", "/api/v1/start", {}, 409, "Already recording"},
        {"start while processing", S::processing, false, "POST", "/api/v1/start", {}, 409, "Already recording"},
        {"start without a model", S::idle, false, "POST", "/api/v1/start", {}, 503, "Model not loaded yet"},
        {"stop while idle", S::idle, true, "POST", "/api/v1/stop", {}, 409, "Not recording"},
        {"stop while processing", S::processing, true, "POST", "/api/v1/stop", {}, 409, "Not recording"},
        {"pause while paused", S::paused, true, "POST", "/api/v1/pause", {}, 409, "Not recording"},
        {"resume while recording", S::recording, true, "POST", "/api/v1/resume", {}, 409, "Not paused"},
        {"note while idle, valid body", S::idle, true, "POST", "/api/v1/notes", R"({"text":"x"})", 409,
         "No active recording"},
        {"empty note", S::recording, true, "POST", "/api/v1/notes", R"({"text":""})", 400,
         "Missing 'text' in request body"},
        {"note of another type", S::recording, true, "POST", "/api/v1/notes", R"({"text":5})", 400,
         "Missing 'text' in request body"},
        {"note without body", S::paused, true, "POST", "/api/v1/notes", {}, 400, "Missing 'text' in request body"},
        {"note with invalid JSON", S::recording, true, "POST", "/api/v1/notes", "{\"text\": \"a\"", 400,
         "Missing 'text' in request body"},
        {"note as an array", S::recording, true, "POST", "/api/v1/notes", R"(["text"])", 400,
         "Missing 'text' in request body"},
    };
    // Calls are cleared for each case but notes are not, so the notes check also covers every
    // earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.state = c.state;
        host_.modelLoaded = c.modelLoaded;
        host_.calls.clear();
        const auto response = route(c.method, c.target, c.body);
        EXPECT_EQ(response.status, c.status);
        // The body must be exactly the one error member; no other key may appear.
        EXPECT_EQ(response.body, json({{"error", c.error}}));
        EXPECT_TRUE(host_.calls.empty());
        EXPECT_EQ(host_.notes, "");
    }
}

// Every command answers 200 at once with a message and records exactly one call in the fake host's
// format, such as "start:Q3 / plan" or "start:Jour fixe in fr".
TEST_F(HTTPAPIRouterTest, CommandsCallTheCoordinatorAndAnswerAtOnce) {
    using S = RecordingState;
    struct Case {
        std::string name;
        S state;
        std::string target;
        std::optional<std::string> body;
        json answer;
        std::string call;
    };
    // A title of another type, no body or broken JSON still starts, with an empty title. "FR" is
    // lower-cased to "fr" in both the answer and the call, "auto" passes as it is, and a null
    // language is left out of both.
    const std::vector<Case> cases = {
        {"start with a title",
         S::idle,
         "/api/v1/start",
         R"({"title":"Q3 / plan"})",
         {{"message", "Recording started"}, {"title", "Q3 / plan"}},
         "start:Q3 / plan"},
        {"title of another type",
         S::idle,
         "/api/v1/start",
         R"({"title": 5})",
         {{"message", "Recording started"}, {"title", ""}},
         "start:"},
        {"start without body",
         S::idle,
         "/api/v1/start",
         {},
         {{"message", "Recording started"}, {"title", ""}},
         "start:"},
        {"start with invalid JSON",
         S::idle,
         "/api/v1/start",
         "{title",
         {{"message", "Recording started"}, {"title", ""}},
         "start:"},
        {"start in a language",
         S::idle,
         "/api/v1/start",
         R"({"title":"Jour fixe","language":"FR"})",
         {{"message", "Recording started"}, {"title", "Jour fixe"}, {"language", "fr"}},
         "start:Jour fixe in fr"},
        {"start detecting the language",
         S::idle,
         "/api/v1/start",
         R"({"language":"auto"})",
         {{"message", "Recording started"}, {"title", ""}, {"language", "auto"}},
         "start: in auto"},
        {"a null language is the setting's",
         S::idle,
         "/api/v1/start",
         R"({"language":null})",
         {{"message", "Recording started"}, {"title", ""}},
         "start:"},
        {"stop while recording", S::recording, "/api/v1/stop", {}, {{"message", "Recording stopped"}}, "stop"},
        {"stop while paused", S::paused, "/api/v1/stop", {}, {{"message", "Recording stopped"}}, "stop"},
        {"pause", S::recording, "/api/v1/pause", {}, {{"message", "Recording paused"}}, "pause"},
        {"resume", S::paused, "/api/v1/resume", {}, {{"message", "Recording resumed"}}, "resume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.state = c.state;
        host_.calls.clear();
        const auto response = route("POST", c.target, c.body);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.answer);
        EXPECT_EQ(host_.calls, std::vector<std::string>{c.call});
    }
}

TEST_F(HTTPAPIRouterTest, AStartInALanguageTheRecordingCannotBeInIsRefused) {
    // An unknown code, a number and an empty string are each answered 400, and the host records no
    // call.
    for (const std::string body : {R"({"language":"klingon"})", R"({"language":7})", R"({"language":""})"}) {
        SCOPED_TRACE(body);
        host_.calls.clear();
        const auto response = route("POST", "/api/v1/start", body);
        EXPECT_EQ(response.status, 400);
        EXPECT_TRUE(host_.calls.empty());
    }
    // The refusal names the codes that would do.
    const auto response = route("POST", "/api/v1/start", R"({"language":"klingon"})");
    // The check looks only for the fragment "de, es" somewhere in the error text.
    EXPECT_NE(response.body.at("error").get<std::string>().find("de, es"), std::string::npos) << response.body;
}

// Toggle flips host_.windowVisible and show only sets it, in idle, recording and exporting alike.
// Each pair of calls starts from a hidden window, so toggle gives shown then hidden, and show
// gives shown twice.
TEST_F(HTTPAPIRouterTest, TheWindowTogglesOrShowsInEveryRecordingStateAndNeedsOne) {
    const json shown = {{"message", "Window shown"}, {"visible", true}};
    for (RecordingState state : {RecordingState::idle, RecordingState::recording, RecordingState::exporting}) {
        host_.state = state;
        host_.windowVisible = false;
        EXPECT_EQ(route("POST", "/api/v1/window/toggle").body, shown);
        EXPECT_EQ(route("POST", "/api/v1/window/toggle").body,
                  json({{"message", "Window hidden"}, {"visible", false}}));
        // Show never hides a window that already shows.
        EXPECT_EQ(route("POST", "/api/v1/window/show").body, shown);
        EXPECT_EQ(route("POST", "/api/v1/window/show").body, shown);
    }
    // An empty windowVisible means there is no window: both routes answer 409, and a GET on either
    // is 404.
    host_.windowVisible.reset();
    for (const char* target : {"/api/v1/window/toggle", "/api/v1/window/show"}) {
        EXPECT_EQ(route("POST", target).status, 409) << target;
        EXPECT_EQ(route("GET", target).status, 404) << target;
    }
}

// Notes are taken while paused. The first note becomes the text unchanged, each later one follows
// a "\n", and extra members in the body are ignored.
TEST_F(HTTPAPIRouterTest, NotesBecomeTheNotesThenFollowAfterALineBreak) {
    host_.state = RecordingState::paused;
    EXPECT_EQ(route("POST", "/api/v1/notes", R"({"text":"first"})").body, json({{"message", "Note added"}}));
    EXPECT_EQ(route("POST", "/api/v1/notes", R"({"text":"second","other":1})").status, 200);
    EXPECT_EQ(host_.notes, "first\nsecond");
}

TEST_F(HTTPAPIRouterTest, StatusShowsTheMeetingOnlyWhileThereIsOne) {
    // The answer is compared as text, so the sorted key order and the escaping of "/" as "\/" are
    // part of what is checked. While idle there is no currentMeeting or elapsedTime key.
    EXPECT_EQ(httpAPIJsonText(route("GET", "/api/v1/status").body),
              R"({"isModelLoaded":true,"recordingState":"idle","warnings":[]})");

    host_.state = RecordingState::recording;
    host_.modelLoaded = false;
    host_.meeting = Meeting{};
    host_.meeting->title = "Sprint/Planning";
    // The start is 750 ms after kStart, and the status shows it at kStart's whole second, with the
    // fraction dropped.
    host_.meeting->startTime = utc(kStart) + std::chrono::milliseconds(750);
    host_.elapsed = "12:03";
    EXPECT_EQ(httpAPIJsonText(route("GET", "/api/v1/status").body),
              R"({"currentMeeting":{"startTime":"2024-05-01T14:03:22Z","title":"Sprint\/Planning"},)"
              R"("elapsedTime":"12:03","isModelLoaded":false,"recordingState":"recording","warnings":[]})");

    // Once the capture knows where the call plays, the answer says so.
    host_.meeting->otherSideSource = "Headset";
    EXPECT_EQ(route("GET", "/api/v1/status").body["currentMeeting"]["otherSide"], "Headset");
}

// Nothing fails silently: what the user is warned of, the last error and how
// the last recording ended are all in the status answer.
TEST_F(HTTPAPIRouterTest, StatusCarriesWarningsTheLastErrorAndHowTheLastRecordingEnded) {
    const Uuid id = *Uuid::parse("6F2A1C3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B");
    struct Case {
        const char* name;
        std::vector<std::string> warnings;
        std::optional<std::string> error;
        std::optional<RecordingOutcome> outcome;
        json expected;
    };
    // Warnings keep their order, and lastError appears only when set. Each lastRecording holds
    // meetingId and outcome, plus file when saved, or error and keptForRecovery when not saved;
    // fields that are empty or absent in a case are left out.
    const std::vector<Case> cases = {
        {"capture lost and spool stopped, in order",
         {"System audio lost", "Low disk space: the audio is no longer kept"},
         std::nullopt,
         std::nullopt,
         json::parse(R"({"isModelLoaded":true,"recordingState":"idle",
                         "warnings":["System audio lost","Low disk space: the audio is no longer kept"]})")},
        {"saved",
         {},
         std::nullopt,
         RecordingOutcome{id, RecordingOutcome::Kind::saved, std::filesystem::path("/t/Sync.md"), "", false},
         json::parse(R"({"isModelLoaded":true,"recordingState":"idle","warnings":[],
                         "lastRecording":{"meetingId":"6F2A1C3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","outcome":"saved",
                                          "file":"/t/Sync.md"}})")},
        {"not saved, kept for recovery",
         {},
         "Export failed: No space left on device",
         RecordingOutcome{id, RecordingOutcome::Kind::notSaved, std::nullopt, "No space left on device", true},
         json::parse(R"({"isModelLoaded":true,"recordingState":"idle","warnings":[],
                         "lastError":"Export failed: No space left on device",
                         "lastRecording":{"meetingId":"6F2A1C3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","outcome":"notSaved",
                                          "error":"No space left on device","keptForRecovery":true}})")},
        {"nothing to save",
         {},
         std::nullopt,
         RecordingOutcome{id, RecordingOutcome::Kind::empty, std::nullopt, "", false},
         json::parse(R"({"isModelLoaded":true,"recordingState":"idle","warnings":[],
                         "lastRecording":{"meetingId":"6F2A1C3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","outcome":"empty"}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.warningList = c.warnings;
        host_.error = c.error;
        // All three host fields are set in every case, so no case inherits the previous one's
        // values.
        host_.outcome = c.outcome;
        const auto response = route("GET", "/api/v1/status");
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.expected);
    }
}

// The stop answer carries the current meeting's id, so a caller can match it against a later
// outcome.
TEST_F(HTTPAPIRouterTest, AStopNamesTheMeetingWhoseOutcomeToWaitFor) {
    host_.state = RecordingState::recording;
    host_.meeting = Meeting{};
    const auto response = route("POST", "/api/v1/stop");
    EXPECT_EQ(response.status, 200);
    // The id comes from default-constructing the Meeting; the test reads it back instead of fixing
    // a value.
    EXPECT_EQ(response.body, json({{"message", "Recording stopped"}, {"meetingId", host_.meeting->id.toString()}}));
    EXPECT_EQ(host_.calls, std::vector<std::string>{"stop"});
}

TEST_F(HTTPAPIRouterTest, NotesAreCappedPerNoteAndPerMeeting) {
    host_.state = RecordingState::recording;
    auto add = [this](size_t bytes) {
        return route("POST", "/api/v1/notes", json({{"text", std::string(bytes, 'n')}}).dump());
    };
    // One byte over kMaxNoteBytes is refused with 413 and leaves the notes empty; a note of
    // exactly kMaxNoteBytes is taken.
    EXPECT_EQ(add(kMaxNoteBytes + 1).status, 413);
    EXPECT_EQ(host_.notes, "") << "a refused note changes nothing";
    EXPECT_EQ(add(kMaxNoteBytes).status, 200);

    // Nine full notes and their line breaks fit; a tenth would pass 10 MB by nine bytes.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(add(kMaxNoteBytes).status, 200) << i;
    // After the first note and eight more, the notes hold 9 * kMaxNoteBytes + 8 bytes. A tenth
    // note adds a line break and kMaxNoteBytes, giving 10 * kMaxNoteBytes + 9, so the meeting cap
    // equals 10 * kMaxNoteBytes.
    const auto refused = add(kMaxNoteBytes);
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, json({{"error", "Notes full: a meeting's notes may hold at most 10 MB in all"}}));
    EXPECT_EQ(host_.notes.size(), 9 * kMaxNoteBytes + 8);
    // What still fits is taken.
    EXPECT_EQ(add(kMaxMeetingNotesBytes - host_.notes.size() - 1).status, 200);
    // The filler is the cap minus the current size minus 1, because its line break takes one byte:
    // size + 1 + (cap - size - 1) is exactly the cap. After that, even one more byte with its
    // break is over.
    EXPECT_EQ(host_.notes.size(), kMaxMeetingNotesBytes);
    EXPECT_EQ(add(1).status, 413);
}

// One file whose name is not UTF-8 is listed (shown with replacement
// characters, asked for by its encoded id) and the others are still there.
TEST_F(HTTPAPIRouterTest, AFileNameThatIsNotUtf8IsListedAndServedByItsId) {
    // The file name holds a byte that is not valid UTF-8. The list shows the replacement character
    // in its place, while the id keeps the raw byte percent-encoded and writes "%" as "%25".
    Meeting odd;
    odd.title = std::string("Caf\xe9 100%");  // a title read from the file name
    odd.startTime = utc(kStart + 3600);
    odd.endTime = utc(kStart + 3660);
    odd.outputPath = folder_.path() / std::string("Caf\xe9 100%.md");
    writeFile(*odd.outputPath, "---\ntitle: x\n---\nLatin-1 name\n");
    // Inserted first, so it heads the list; here the listing keeps the order of host_.listed.
    host_.listed.insert(host_.listed.begin(), odd);

    const auto list = route("GET", "/api/v1/meetings");
    ASSERT_EQ(list.status, 200);
    const json parsed = json::parse(httpAPIJsonText(list.body));
    ASSERT_EQ(parsed["meetings"].size(), 4u);
    EXPECT_EQ(parsed["meetings"][0]["filename"], "Caf\xef\xbf\xbd 100%");
    EXPECT_EQ(parsed["meetings"][0]["title"], "Caf\xef\xbf\xbd 100%");
    EXPECT_EQ(parsed["meetings"][0]["id"], "Caf%E9 100%25");
    EXPECT_EQ(parsed["meetings"][1]["id"], "Design Review 2024-05-01 1403");

    // As a client sends the id: percent-encoded once more.
    const auto shown = route("GET", "/api/v1/meetings/Caf%25E9%20100%2525");
    // Decoding the target once gives back the id "Caf%E9 100%25" that the list answered, and that
    // id opens the file.
    ASSERT_EQ(shown.status, 200);
    EXPECT_EQ(shown.body["content"], "---\ntitle: x\n---\nLatin-1 name\n");
    // Lower-case hex and only the beginning of the id still find the meeting.
    EXPECT_EQ(route("GET", "/api/v1/summarize/caf%25e9").status, 200) << "a beginning, in any case";
}

TEST_F(HTTPAPIRouterTest, StatusSaysWhichModelStandsInForTheChosenOne) {
    host_.notice = "Using the tiny.en-converted model: openai_whisper-medium is not available";
    // A modelNotice key appears only when the host has a notice, and it sorts between
    // isModelLoaded and recordingState in the text.
    EXPECT_EQ(httpAPIJsonText(route("GET", "/api/v1/status").body),
              R"({"isModelLoaded":true,"modelNotice":"Using the tiny.en-converted model: openai_whisper-medium is )"
              R"(not available","recordingState":"idle","warnings":[]})");
}

TEST_F(HTTPAPIRouterTest, StatusSaysHowFarTheTranscriptIsImproved) {
    // improvingTranscript is absent without progress; with progress it holds only the fraction.
    EXPECT_FALSE(route("GET", "/api/v1/status").body.contains("improvingTranscript"));
    host_.improving = 0.25;
    EXPECT_EQ(route("GET", "/api/v1/status").body["improvingTranscript"], json::parse(R"({"progress":0.25})"));
}

TEST_F(HTTPAPIRouterTest, MeetingListCarriesDurationsAndFileNames) {
    // filename and id are the output file's name without .md, so the meeting with no output path
    // has neither. The weekly meeting's 300 seconds show as 5:00 although its file has no front
    // matter. Without parameters the page starts at offset 0 with limit 20.
    const auto response = route("GET", "/api/v1/meetings");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, json::parse(R"({"meetings":[
        {"title":"Design review","date":"2024-05-01T14:03:22Z","duration":"1:15:00",
         "filename":"Design Review 2024-05-01 1403","id":"Design Review 2024-05-01 1403"},
        {"title":"Weekly sync notes","date":"2024-04-30T14:03:22Z","duration":"5:00","filename":"standup",
         "id":"standup"},
        {"title":"Ongoing","date":"2024-04-29T14:03:22Z","duration":"--:--"}],
        "total":3,"offset":0,"limit":20})"));
}

// The first page is the recent list; every meeting is reachable a page at a time.
TEST_F(HTTPAPIRouterTest, MeetingListPagesThroughEveryMeeting) {
    // The meetings are an hour apart, newest first, so "Meeting i" sits at index i. Of their
    // files, only m30.md is ever written, near the end of the test.
    std::vector<Meeting> many;
    for (int i = 0; i < 45; ++i) {
        Meeting meeting;
        meeting.title = "Meeting " + std::to_string(i);
        meeting.startTime = utc(kStart - i * 3600);
        meeting.outputPath = folder_.path() / ("m" + std::to_string(i) + ".md");
        many.push_back(meeting);
    }
    host_.listed = many;
    const auto titles = [](const HTTPAPIResponse& response) {
        std::vector<std::string> out;
        for (const auto& meeting : response.body["meetings"]) out.push_back(meeting["title"]);
        return out;
    };
    struct Case {
        std::string target;
        size_t first;
        size_t count;
    };
    // The last page is short: offset 40 with 45 meetings leaves 5. An offset at or past the end
    // answers an empty list and echoes the offset back, and unknown parameters such as sort are
    // ignored.
    const std::vector<Case> cases = {
        {"/api/v1/meetings", 0, 20},
        {"/api/v1/meetings?offset=20", 20, 20},
        {"/api/v1/meetings?offset=40&limit=20", 40, 5},
        {"/api/v1/meetings?limit=45", 0, 45},
        {"/api/v1/meetings?limit=3&offset=21&sort=ignored", 21, 3},
        {"/api/v1/meetings?offset=45", 45, 0},
        {"/api/v1/meetings?offset=999999999", 999999999, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto response = route("GET", c.target);
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(response.body["total"], 45);
        EXPECT_EQ(response.body["offset"], c.first);
        const auto listed = titles(response);
        ASSERT_EQ(listed.size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(listed.front(), "Meeting " + std::to_string(c.first));
        }
    }
    // A negative offset, a zero limit, a limit of 1001, an empty value, trailing letters and
    // exponent notation are each answered 400.
    for (const std::string target :
         {"/api/v1/meetings?offset=-1", "/api/v1/meetings?limit=0", "/api/v1/meetings?limit=1001",
          "/api/v1/meetings?offset=", "/api/v1/meetings?limit=2x", "/api/v1/meetings?offset=1e3"}) {
        SCOPED_TRACE(target);
        const auto response = route("GET", target);
        EXPECT_EQ(response.status, 400);
        EXPECT_TRUE(response.body.contains("error"));
    }
    // The 21st meeting opens.
    const auto older = route("GET", "/api/v1/meetings/m30");
    // The lookup reaches past the first page: m30 answers 404 while its file is missing and opens
    // once the file exists.
    EXPECT_EQ(older.status, 404) << "no file was written for it";
    ASSERT_TRUE(writeFileAtomically(folder_.path() / "m30.md", "---\ntitle: x\n---\n").ok());
    EXPECT_EQ(route("GET", "/api/v1/meetings/m30").body["title"], "Meeting 30");
}

// DELETE needs the whole id, matched without regard to case, and never falls back to a beginning
// or a title. The trash call is recorded with the file name, and the same id answers 404
// afterwards.
TEST_F(HTTPAPIRouterTest, DeleteMovesAMeetingNamedByItsWholeIdToTheTrash) {
    // Only a whole id: a part of a name or title never deletes.
    for (const std::string target :
         {"/api/v1/meetings/stand", "/api/v1/meetings/Weekly", "/api/v1/meetings/", "/api/v1/meetings/%ZZ"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(route("DELETE", target).status, 404);
    }
    EXPECT_TRUE(host_.calls.empty());

    const auto deleted = route("DELETE", "/api/v1/meetings/STANDUP");
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body["title"], "Weekly sync notes");
    EXPECT_EQ(host_.calls, std::vector<std::string>{"trash:standup.md"});
    EXPECT_EQ(route("DELETE", "/api/v1/meetings/standup").status, 404);

    // The meeting being recorded (a resume) is refused; another one is not.
    host_.state = RecordingState::recording;
    // The meeting being recorded is the design meeting itself, so deleting it is refused with 409,
    // and calls still holds only the earlier trash call.
    host_.meeting = host_.listed.front();
    const auto refused = route("DELETE", "/api/v1/meetings/Design%20Review%202024-05-01%201403");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["error"], "\"Design review\" is being recorded; stop the recording first");
    EXPECT_EQ(host_.calls.size(), 1u);

    // What the trash refuses is said as it is.
    host_.state = RecordingState::idle;
    host_.trashRefusal = "Could not move \"x.md\" to the trash: the drive it is on (/media/usb) has no trash folder";
    // The host's trash refusal becomes the 409 error text unchanged.
    const auto failed = route("DELETE", "/api/v1/meetings/Design%20Review%202024-05-01%201403");
    EXPECT_EQ(failed.status, 409);
    EXPECT_EQ(failed.body["error"], *host_.trashRefusal);
}

TEST_F(HTTPAPIRouterTest, SummarizeQueuesAMeetingAndSaysWhyNot) {
    const std::string design = "/api/v1/meetings/Design%20Review%202024-05-01%201403/summarize";
    host_.summaryAnswer = size_t{3};
    // A POST to a meeting's summarize route queues it and answers 202 with the host's queue
    // position, the title and the id; the recorded call names the file.
    const auto queued = route("POST", design);
    EXPECT_EQ(queued.status, 202);
    EXPECT_EQ(queued.body["position"], 3);
    EXPECT_EQ(queued.body["title"], "Design review");
    EXPECT_EQ(queued.body["id"], "Design Review 2024-05-01 1403");
    EXPECT_EQ(host_.calls, std::vector<std::string>{"summarize:Design Review 2024-05-01 1403.md"});

    struct Case {
        std::string name;
        std::string target;
        RecordingState state;
        bool recordingIt;
        Result<size_t, std::string> answer;
        int status;
        std::string error;
    };
    const std::string noModel = "No summary model is installed; add one in Settings";
    // An unknown or empty id is 404. A file without a transcript, a refusal from the host (its
    // text passed on) and the meeting being recorded are each 409.
    const std::vector<Case> cases = {
        {"unknown meeting", "/api/v1/meetings/nothing-like-it/summarize", RecordingState::idle, false, size_t{1}, 404,
         "Meeting 'nothing-like-it' not found"},
        {"no meeting named", "/api/v1/meetings//summarize", RecordingState::idle, false, size_t{1}, 404,
         "Meeting not found"},
        {"a note, not a meeting", "/api/v1/meetings/standup/summarize", RecordingState::idle, false, size_t{1}, 409,
         "\"Weekly sync notes\" has no transcript to summarize"},
        {"no summary model", design, RecordingState::idle, false, fail(noModel), 409, noModel},
        {"being recorded", design, RecordingState::recording, true, size_t{1}, 409,
         "\"Design review\" is being recorded; stop the recording first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.calls.clear();
        host_.state = c.state;
        host_.meeting = c.recordingIt ? std::optional(host_.listed.front()) : std::nullopt;
        host_.summaryAnswer = c.answer;
        const auto answer = route("POST", c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body["error"], c.error);
        // Only the 404 cases and the recording case must leave no call; the test does not require
        // this of the other refusals.
        if (c.status == 404 || c.recordingIt) {
            EXPECT_TRUE(host_.calls.empty());
        }
    }
    EXPECT_EQ(route("GET", design).status, 404) << "only a POST queues";
}

TEST_F(HTTPAPIRouterTest, TheStatusShowsTheSummaryInProgress) {
    EXPECT_FALSE(route("GET", "/api/v1/status").body.contains("summarizing"));
    // The SummaryActivity values are positional, and the status names them meeting, partsDone,
    // partsTotal, waitingForRecording and waiting, in that order.
    host_.summaries = SummaryActivity{"Design Review 2024-05-01 1403", 2, 5, true, 1};
    const json summarizing = route("GET", "/api/v1/status").body["summarizing"];
    EXPECT_EQ(summarizing["meeting"], "Design Review 2024-05-01 1403");
    EXPECT_EQ(summarizing["partsDone"], 2);
    EXPECT_EQ(summarizing["partsTotal"], 5);
    EXPECT_EQ(summarizing["waitingForRecording"], true);
    EXPECT_EQ(summarizing["waiting"], 1);
}

TEST_F(HTTPAPIRouterTest, MeetingLookupPassesInOrder) {
    struct Case {
        std::string target;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"/api/v1/meetings/standup", "Weekly sync notes"},             // whole file name
        {"/api/v1/meetings/STANDUP", "Weekly sync notes"},             // lower-cased
        {"/api/v1/meetings/design%20review%202024", "Design review"},  // beginning of a file name
        {"/api/v1/meetings/Weekly%20Sync", "Weekly sync notes"},       // title, third pass
        {"/api/v1/meetings/d", "Design review"},                       // any beginning
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto response = route("GET", c.target);
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(response.body["title"], c.title);
    }
    // The meeting answer carries the whole file as content, with duration and date as the list
    // shows them.
    const auto design = route("GET", "/api/v1/meetings/design");
    EXPECT_EQ(design.body["content"],
              "---\ntitle: Design review\nduration: 1:15:00\n---\n\n## Transcript\n\n"
              "**You** (00:01): Ship it / today.\n\n");
    EXPECT_EQ(design.body["duration"], "1:15:00");
    EXPECT_EQ(design.body["date"], "2024-05-01T14:03:22Z");

    // With its file gone, the meeting is still listed, but no lookup finds it, not even by its
    // whole file name.
    std::filesystem::remove(folder_.path() / "standup.md");
    EXPECT_EQ(route("GET", "/api/v1/meetings/standup").body, json({{"error", "Meeting 'standup' not found"}}));
}

TEST_F(HTTPAPIRouterTest, SummarizationPromptTakesTheTextAfterTheFrontMatter) {
    // The prompt is a header built from the meeting, then the file's text after its front matter,
    // a separator, and this fixed instruction.
    const std::string instruction =
        "Summarize this meeting. Include: (1) key decisions, (2) action items with owners, (3) topics discussed, "
        "(4) unresolved questions.\n";
    EXPECT_EQ(route("GET", "/api/v1/summarize/design").body["content"],
              "# Meeting: Design review\n**Date:** 2024-05-01T14:03:22Z | **Duration:** 1:15:00 | **App:** Zoom\n\n"
              "## Transcript\n\n**You** (00:01): Ship it / today.\n\n---\n" +
                  instruction);
    // No front matter: header, separator and instruction only.
    EXPECT_EQ(
        route("GET", "/api/v1/summarize/standup").body["content"],
        "# Meeting: Weekly sync notes\n**Date:** 2024-04-30T14:03:22Z | **Duration:** 5:00\n\n\n\n---\n" + instruction);

    // This meeting has only a title and a start. With no end time the duration shows "--:--", and
    // with no app the header leaves out the App part.
    Meeting unclosed;
    unclosed.title = "T";
    unclosed.startTime = utc(kStart);
    // The text after the front matter is trimmed at both ends, so " text\n---\nmore \n" becomes
    // "text\n---\nmore" before the blank line and the separator. A front matter that never closes
    // leaves no text at all.
    EXPECT_EQ(summarizationPrompt(unclosed, "---\ntitle: T\nno closing line"),
              "# Meeting: T\n**Date:** 2024-05-01T14:03:22Z | **Duration:** --:--\n\n\n\n---\n" + instruction);
    // A title from before values were escaped may hold "---"; only the fence line ends the front matter.
    EXPECT_EQ(
        summarizationPrompt(unclosed, "---\ntitle: \"A --- B\"\n---\n\n## Transcript\n"),
        "# Meeting: T\n**Date:** 2024-05-01T14:03:22Z | **Duration:** --:--\n\n## Transcript\n\n---\n" + instruction);
    // Only the first two "---" split: a later one stays in the text.
    EXPECT_EQ(
        summarizationPrompt(unclosed, "---\na\n---\n text\n---\nmore \n"),
        "# Meeting: T\n**Date:** 2024-05-01T14:03:22Z | **Duration:** --:--\n\ntext\n---\nmore\n\n---\n" + instruction);
}

// Times under an hour show as mm:ss, with the fraction dropped (65.9 s gives 01:05); from an hour
// on they show as h:mm:ss (3723 s gives 1:02:03). The first segment's defaults show as "You" on
// "mic", and without a meeting the title is "Untitled".
TEST_F(HTTPAPIRouterTest, CurrentRecordingListsSegmentsAndNotes) {
    host_.state = RecordingState::paused;
    host_.elapsed = "1:02:04";
    host_.notes = "remember";
    TranscriptSegment a;
    a.timestamp = 65.9;
    a.text = "Hello";
    TranscriptSegment b;
    b.timestamp = 3723;
    b.speaker = SpeakerLabel::others();
    b.channel = AudioChannel::system;
    b.text = "Hi";
    TranscriptSegment c = b;
    c.speaker = SpeakerLabel::named("Ana");
    TranscriptSegment d = b;
    d.speaker = SpeakerLabel::unknown(2);
    host_.segments = {a, b, c, d};
    const auto response = route("GET", "/api/v1/current");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, json::parse(R"({"title":"Untitled","elapsedTime":"1:02:04","notes":"remember",
        "segments":[{"timestamp":"01:05","speaker":"You","text":"Hello","channel":"mic"},
                    {"timestamp":"1:02:03","speaker":"Others","text":"Hi","channel":"system"},
                    {"timestamp":"1:02:03","speaker":"Ana","text":"Hi","channel":"system"},
                    {"timestamp":"1:02:03","speaker":"Speaker 2","text":"Hi","channel":"system"}]})"));
    host_.meeting = Meeting{};
    host_.meeting->title = "Named";
    EXPECT_EQ(route("GET", "/api/v1/current").body["title"], "Named");
}

TEST(HTTPAPIWireFormat, ResponseBytesAndJsonText) {
    // The head carries the body's byte length: {"error":"Not found: GET \/x"} counts 30 bytes, the
    // escaped slash taking two.
    EXPECT_EQ(httpAPIResponseBytes(httpAPIError(404, "Not found: GET /x")),
              "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 30\r\n"
              "Connection: close\r\n\r\n{\"error\":\"Not found: GET \\/x\"}");
    // Slashes after backslashes and inside keys; nothing else changes.
    EXPECT_EQ(httpAPIJsonText(json{{"b/", "a\\/b"}, {"a", {1, "//"}}}), R"({"a":[1,"\/\/"],"b\/":"a\\\/b"})");
    // The "\/" escaping exists only in the text; parsing it back gives the original string.
    EXPECT_EQ(json::parse(httpAPIJsonText(json{{"k", "x/\\/y"}}))["k"], "x/\\/y");
    // Text that is not UTF-8 is shown with replacement characters; the rest of the answer stays.
    EXPECT_EQ(httpAPIJsonText(json{{"k", std::string("a\xff/b")}, {"n", 1}}), "{\"k\":\"a\xef\xbf\xbd\\/b\",\"n\":1}");
    // Statuses without their own phrase, such as 403 and 413, get the generic "Error".
    for (auto [status, phrase] : std::vector<std::pair<int, std::string>>{{200, "OK"},
                                                                          {400, "Bad Request"},
                                                                          {404, "Not Found"},
                                                                          {409, "Conflict"},
                                                                          {500, "Internal Server Error"},
                                                                          {503, "Service Unavailable"},
                                                                          {403, "Error"},
                                                                          {413, "Error"}}) {
        EXPECT_EQ(httpReasonPhrase(status), phrase);
    }
}

TEST(HTTPAPIWireFormat, PercentDecoding) {
    // "+" stays as it is in a path. A lone or short escape, a non-hex digit, or bytes that do not
    // form UTF-8 give nullopt, and empty input comes back empty.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Weekly%20Sync", "Weekly Sync"},
        {"a+b", "a+b"},
        {"%41%62", "Ab"},
        {"%C3%A9t%C3%A9", "\xc3\xa9t\xc3\xa9"},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"%g0", std::nullopt},
        {"%C3", std::nullopt},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(percentDecode(text), expected);
    }
}

// A transcript hit with every optional field set: segment index, time in seconds and speaker.
SearchHit transcriptHit(const std::filesystem::path& file) {
    SearchHit hit;
    hit.file = file;
    hit.title = "Budget review";
    hit.date = utc(kStart);
    hit.field = SearchField::transcript;
    hit.snippet = {{"We should ", false}, {"budget", true}, {" more.", false}};
    hit.segment = 3;
    hit.time = 3725.5;
    hit.speaker = "Ana";
    return hit;
}

TEST_F(HTTPAPIRouterTest, SearchAnswersHitsWithTheirMeetingFieldSnippetAndSegment) {
    SearchHit notes;
    notes.file = "/m/Caf\xe9.md";
    notes.title = "Notes";
    notes.date = utc(kStart);
    notes.field = SearchField::notes;
    notes.snippet = {{"budget", true}};
    host_.searchAnswer = std::vector<SearchHit>{transcriptHit("/m/Budget 2024.md"), notes};

    // In the query string "+" decodes to a space, unlike percentDecode on a path. Each hit's id is
    // its file's name without .md, percent-encoded the way the meetings route expects.
    const auto answer = route("GET", "/api/v1/search?q=budget+%22next+year%22&limit=5");
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    ASSERT_EQ(host_.searches.size(), 1u);
    EXPECT_EQ(host_.searches[0], std::make_pair(std::string("budget \"next year\""), size_t{5}));
    EXPECT_EQ(answer.body["query"], "budget \"next year\"");
    const json& first = answer.body["results"][0];
    EXPECT_EQ(first["id"], "Budget 2024");
    EXPECT_EQ(first["title"], "Budget review");
    EXPECT_EQ(first["date"], "2024-05-01T14:03:22Z");
    EXPECT_EQ(first["field"], "transcript");
    EXPECT_EQ(first["snippet"], "We should budget more.");
    EXPECT_EQ(first["snippetParts"][1], (json{{"text", "budget"}, {"match", true}}));
    EXPECT_EQ(first["segment"], 3);
    EXPECT_EQ(first["time"], 3725.5);
    EXPECT_EQ(first["speaker"], "Ana");
    const json& second = answer.body["results"][1];
    EXPECT_EQ(second["id"], "Caf%E9");  // the name the meetings route answers to
    EXPECT_FALSE(second.contains("time"));

    // The default and the largest number of hits; a long text in a body.
    ASSERT_EQ(route("GET", "/api/v1/search?q=x").status, 200);
    // With no limit the host gets kDefaultSearchLimit, and a limit above SearchReader::kMaxLimit
    // is lowered to that maximum rather than refused. A POST body carries q and limit as JSON.
    EXPECT_EQ(host_.searches.back().second, kDefaultSearchLimit);
    ASSERT_EQ(route("GET", "/api/v1/search?limit=100000&q=x").status, 200);
    EXPECT_EQ(host_.searches.back().second, SearchReader::kMaxLimit);
    const std::string longText(10'000, 'w');
    ASSERT_EQ(route("POST", "/api/v1/search", json{{"q", longText}, {"limit", 2}}.dump()).status, 200);
    EXPECT_EQ(host_.searches.back(), std::make_pair(longText, size_t{2}));
}

TEST_F(HTTPAPIRouterTest, SearchRefusesWhatItCannotReadAndSaysWhenTheIndexCannotAnswer) {
    struct Case {
        std::string method;
        std::string target;
        std::optional<std::string> body;
        int status;
    };
    // Missing q, a parameter under another name, a bad or non-UTF-8 escape, a zero or non-numeric
    // limit, a POST without a body, a non-string q and a string limit are each 400. An empty q, or
    // one with unbalanced quotes and operators, is passed to the host as plain text.
    const Case cases[] = {
        {"GET", "/api/v1/search", std::nullopt, 400},
        {"GET", "/api/v1/search?text=x", std::nullopt, 400},
        {"GET", "/api/v1/search?q=%ZZ", std::nullopt, 400},
        {"GET", "/api/v1/search?q=%FF", std::nullopt, 400},
        {"GET", "/api/v1/search?q=x&limit=0", std::nullopt, 400},
        {"GET", "/api/v1/search?q=x&limit=ten", std::nullopt, 400},
        {"POST", "/api/v1/search", std::nullopt, 400},
        {"POST", "/api/v1/search", R"({"q": 5})", 400},
        {"POST", "/api/v1/search", R"({"q": "x", "limit": "5"})", 400},
        // What the user types is text, whatever it looks like.
        {"GET", "/api/v1/search?q=", std::nullopt, 200},
        {"GET", "/api/v1/search?q=%22unbalanced+NEAR(+OR", std::nullopt, 200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route(c.method, c.target, c.body).status, c.status) << c.method << " " << c.target;
    }
    // A search error from the host becomes 503, with its message as the error text.
    host_.searchAnswer = fail(SearchError{"The search index is not ready yet."});
    const auto unavailable = route("GET", "/api/v1/search?q=budget");
    EXPECT_EQ(unavailable.status, 503);
    EXPECT_EQ(unavailable.body["error"], "The search index is not ready yet.");
}

}  // namespace
}  // namespace quillmere

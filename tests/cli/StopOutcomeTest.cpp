/*
 * Tests waitForStopOutcome and reportStopOutcome. The first asks the application's status through
 * the callbacks of a StopWait again and again until the last recording it reports is the stopped
 * meeting's outcome, or until it gives up. ScriptedApp plays back canned status answers and adds
 * up the requested pauses as virtual time, so a case that waits ten seconds runs at once and its
 * total wait can be compared exactly. The second turns one outcome object into an exit code and a
 * message on standard output or standard error.
 */
#include "cli/StopOutcome.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace quillmere {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kId = "6F2A1C3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B";

// A status body with the recording state, an empty warnings list and, if given, the last
// recording.
json status(const char* state, std::optional<json> last = std::nullopt) {
    json body = {{"recordingState", state}, {"warnings", json::array()}};
    if (last) body["lastRecording"] = *last;
    return body;
}

// The smallest last-recording object: a meeting id and an outcome kind.
json outcome(const char* id, const char* kind) { return {{"meetingId", id}, {"outcome", kind}}; }

// Answers the scripted status answers in turn (the last one again and again)
// and counts the waits, in virtual time.
struct ScriptedApp {
    std::vector<Result<json, std::string>> answers;
    size_t asked = 0;
    std::chrono::milliseconds slept{0};

    StopWait wait() {
        StopWait wait;
        wait.status = [this]() -> Result<json, std::string> {
            // After the script runs out, the index stays at the last answer, so that answer
            // repeats.
            const size_t index = std::min(asked++, answers.size() - 1);
            return answers[index];
        };
        // Adds the pause to the total without waiting. With a 200 ms interval, each extra status
        // request costs 200 ms, and patience ends the wait at 10 s.
        wait.sleep = [this](std::chrono::milliseconds pause) { slept += pause; };
        wait.interval = 200ms;
        wait.patience = 10s;
        return wait;
    }
};

TEST(StopOutcome, WaitsUntilTheStoppedMeetingHasItsOutcome) {
    struct Case {
        const char* name;
        std::vector<Result<json, std::string>> answers;
        std::string meetingId;
        std::optional<json> expected;  // none: the wait fails
        std::chrono::milliseconds slept;
    };
    const json older = outcome("00000000-0000-4000-8000-000000000000", "saved");
    const json mine = outcome(kId, "notSaved");
    // In "exporting, processing, then settled", three answers mean two pauses, 400 ms. An idle
    // state naming another meeting, or none, fails without waiting for more. A stale outcome while
    // still processing repeats until 10 s of patience have gone.
    const std::vector<Case> cases = {
        {"settled at once", {status("idle", mine)}, kId, mine, 0ms},
        {"exporting, processing, then settled",
         {status("exporting", older), status("processing", older), status("idle", mine)},
         kId,
         mine,
         400ms},
        {"a new recording began right after", {status("exporting"), status("recording", mine)}, kId, mine, 200ms},
        {"the app restarted and knows another recording", {status("idle", older)}, kId, std::nullopt, 0ms},
        {"the app restarted and knows none", {status("exporting"), status("idle")}, kId, std::nullopt, 200ms},
        {"the app went away", {status("exporting"), fail(std::string("connection refused"))}, kId, std::nullopt, 200ms},
        {"still saving when patience runs out", {status("processing", older)}, kId, std::nullopt, 10s},
        {"an answer without a meeting id takes the last outcome once idle",
         {status("exporting", older), status("idle", mine)},
         "",
         mine,
         200ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedApp app{c.answers};
        auto result = waitForStopOutcome(app.wait(), c.meetingId);
        // The wait succeeds exactly when an outcome is expected, and every failure must carry a
        // message.
        EXPECT_EQ(result.ok(), c.expected.has_value());
        if (result.ok() && c.expected) {
            EXPECT_EQ(*result, *c.expected);
        }
        if (!result.ok()) {
            EXPECT_FALSE(result.error().empty());
        }
        EXPECT_EQ(app.slept, c.slept);
    }
}

TEST(StopOutcome, OnlyASavedOrEmptyMeetingIsSuccess) {
    struct Case {
        const char* name;
        json outcome;
        int code;
        std::string out;
        std::string errContains;
    };
    // Only "saved" and "empty" exit 0, with one line on standard output. "notSaved" and any
    // unknown kind exit 1 with nothing on standard output, and the message says whether the
    // recording was kept for recovery.
    const std::vector<Case> cases = {
        {"saved",
         {{"meetingId", kId}, {"outcome", "saved"}, {"file", "/t/Sync.md"}},
         0,
         "Recording stopped — saved to /t/Sync.md\n",
         ""},
        {"empty", outcome(kId, "empty"), 0,
         "Recording stopped — nothing was said or noted, so no transcript was written\n", ""},
        {"not saved, kept",
         {{"meetingId", kId}, {"outcome", "notSaved"}, {"error", "No space left on device"}, {"keptForRecovery", true}},
         1,
         "",
         "not saved — kept for recovery"},
        {"not saved, not kept",
         {{"meetingId", kId}, {"outcome", "notSaved"}, {"error", "Permission denied"}, {"keptForRecovery", false}},
         1,
         "",
         "could not be kept for recovery either: Permission denied"},
        {"an outcome this command does not know", outcome(kId, "somethingNew"), 1, "", "not saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(reportStopOutcome(c.outcome, out, err), c.code);
        EXPECT_EQ(out.str(), c.out);
        // An empty errContains means standard error must stay empty.
        if (c.errContains.empty()) {
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_NE(err.str().find(c.errContains), std::string::npos) << err.str();
        }
    }
}

}  // namespace
}  // namespace quillmere

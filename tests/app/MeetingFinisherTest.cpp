// The meeting finisher on its own, on the application's services in virtual
// time: what has happened by the time it says the recording is over, and the
// autosaves that run until then. Stops through the coordinator, with the
// export's failures, are in the coordinator's tests.

#include "app/MeetingFinisher.h"

#include "app/AppTestHarness.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using ::testing::HasSubstr;

class MeetingFinisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.loadModels();
        finisher.onMeetingExported = [this](const Meeting& meeting) { exported.push_back(meeting); };
    }

    // A meeting as a recording leaves it in the state.
    void recordMeeting(const std::string& notes) {
        Meeting meeting;
        meeting.title = "Review";
        meeting.startTime = h.loop.wallNow();
        app.setCurrentMeeting(meeting);
        h.transcript.setSegments({});
        app.setMeetingNotes(notes);
    }

    ScopedLogCapture quietLog;
    AppHarness h;
    AppState& app = h.app;
    MeetingFinisher finisher{MeetingFinisher::Services{h.loop,
                                                       h.app,
                                                       h.transcript,
                                                       h.library,
                                                       h.navigation,
                                                       h.chunkLoop,
                                                       h.storage,
                                                       h.exporter,
                                                       h.config,
                                                       h.pipeline,
                                                       runAtOnce,
                                                       {},
                                                       nullptr,
                                                       &h.detection,
                                                       &h.notifications}};
    std::vector<Meeting> exported;
};

// When `over` runs the outcome is known (the file written, or nothing worth
// keeping) but nobody has been told yet: the owner ends the recording first.
TEST_F(MeetingFinisherTest, TheRecordingIsOverOnceTheOutcomeIsKnownBeforeAnyoneIsTold) {
    struct Case {
        const char* name;
        const char* notes;
        size_t files;          // in the end
        size_t notifications;  // in the end
    };
    const Case cases[] = {
        {"a meeting with notes", "the budget", 1, 1},
        {"an empty meeting", " ", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& file : h.markdownFiles()) std::filesystem::remove(file);
        h.center.requests.clear();
        exported.clear();
        recordMeeting(c.notes);
        finisher.begin();

        int overs = 0;
        size_t filesWhenOver = 0;
        size_t toldWhenOver = 0;
        finisher.finish([&] {
            ++overs;
            filesWhenOver = h.markdownFiles().size();
            toldWhenOver = h.center.requests.size() + exported.size();
        });
        h.loop.runUntilIdle(1min);

        EXPECT_EQ(overs, 1);
        if (c.files > 0) {
            EXPECT_EQ(filesWhenOver, c.files) << "written by then";
        }
        EXPECT_EQ(toldWhenOver, 0u);
        EXPECT_EQ(h.markdownFiles().size(), c.files);
        EXPECT_EQ(h.center.requests.size(), c.notifications);
        EXPECT_EQ(exported.size(), c.files);
        EXPECT_FALSE(std::filesystem::exists(h.autosaveFile()));
    }
}

TEST_F(MeetingFinisherTest, AutosavesRunEveryThirtySecondsUntilTheRecordingIsOver) {
    recordMeeting("first notes");
    finisher.begin();
    h.loop.advance(30s);
    ASSERT_TRUE(std::filesystem::exists(h.autosaveFile()));
    EXPECT_THAT(readFile(h.autosaveFile()).value(), HasSubstr("first notes"));
    app.setMeetingNotes("second notes");
    h.loop.advance(30s);
    EXPECT_THAT(readFile(h.autosaveFile()).value(), HasSubstr("second notes"));

    finisher.finish({});
    h.loop.runUntilIdle(1min);
    ASSERT_EQ(h.markdownFiles().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(h.autosaveFile())) << "the file replaces it";
    h.loop.advance(2min);
    EXPECT_FALSE(std::filesystem::exists(h.autosaveFile())) << "no autosave after the recording";
}

}  // namespace
}  // namespace quillmere::testing

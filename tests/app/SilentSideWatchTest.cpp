// A side silent for a minute while the other talks, in virtual time: the
// levels change as the capture measures them every tenth of a second.

#include "app/SilentSideWatch.h"

#include "app/AppTestHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Side = SilentSideDetector::Side;

constexpr float kSpeech = 0.4f;
constexpr float kRoomNoise = 0.005f;  // a quiet room: below what counts as heard

struct SilentSideWatchTest : ::testing::Test {
    AppHarness h;
    SilentSideWatch watch{SilentSideWatch::Services{h.loop, h.app}};

    // Both sides' levels for `length`, as the capture reports them every 100 ms;
    // speech rises and falls between words rather than holding one value.
    void play(float mic, float system, Duration length) {
        for (Duration t = 0ms; t < length; t += 100ms) {
            const float wobble = (t / 100ms) % 3 == 0 ? 0.9f : 1.0f;
            h.app.setMicLevel(mic * wobble);
            h.app.setSystemAudioLevel(system * wobble);
            h.loop.advance(100ms);
        }
    }
    bool shows(const char* warning) const {
        const auto& all = h.app.warnings();
        return std::find(all.begin(), all.end(), warning) != all.end();
    }
};

TEST(SilentSideDetectorTest, ASideCountsOnlyWhenSilentAMinuteWhileTheOtherTalks) {
    struct Case {
        const char* what;
        float mic;
        float system;
        Duration length;
        std::optional<Side> silent;
    };
    for (const Case& c : {
             Case{"both talk", kSpeech, kSpeech, 5min, std::nullopt},
             Case{"microphone silent, others talk", 0.0f, kSpeech, 61s, Side::you},
             Case{"microphone silent just under a minute", 0.0f, kSpeech, 59s, std::nullopt},
             Case{"others silent, you talk", kSpeech, kRoomNoise, 61s, Side::others},
             Case{"both silent: a pause, no fault", 0.0f, 0.0f, 10min, std::nullopt},
             Case{"the microphone hears the room, not silent", 0.03f, kSpeech, 5min, std::nullopt},
         }) {
        SilentSideDetector detector;
        const auto start = MonotonicClock::time_point(1h);
        detector.restart(start);
        auto now = start;
        for (; now - start <= c.length; now += 100ms) detector.levels(c.mic, c.system, now);
        EXPECT_EQ(detector.silentSide(now), c.silent) << c.what;
    }
}

TEST(SilentSideDetectorTest, TheOtherSideMustHaveTalkedRecently) {
    SilentSideDetector detector;
    const auto start = MonotonicClock::time_point(1h);
    detector.restart(start);
    // Others talk for ten seconds, then everyone is quiet: the microphone's
    // silence is a lull in the conversation, not a muted microphone.
    auto now = start;
    for (; now - start < 10s; now += 100ms) detector.levels(0, kSpeech, now);
    for (; now - start < 2min; now += 100ms) detector.levels(0, 0, now);
    EXPECT_EQ(detector.silentSide(now), std::nullopt);
}

TEST_F(SilentSideWatchTest, AMutedMicrophoneWarnsAfterAMinuteAndClearsWhenHeard) {
    h.app.setRecordingState(RecordingState::recording);
    play(0.0f, kSpeech, 50s);
    EXPECT_FALSE(shows(SilentSideWatch::kYouSilent));
    play(0.0f, kSpeech, 12s);
    EXPECT_TRUE(shows(SilentSideWatch::kYouSilent));
    EXPECT_FALSE(shows(SilentSideWatch::kOthersSilent));

    play(kSpeech, kSpeech, 1s);  // the user unmutes
    EXPECT_FALSE(shows(SilentSideWatch::kYouSilent));
}

TEST_F(SilentSideWatchTest, LevelsThatStayTheSameAreStillWatched) {
    h.app.setRecordingState(RecordingState::recording);
    // One change and then nothing: the state tells no observer while the values
    // hold, the watch still looks every second.
    h.app.setMicLevel(kSpeech);
    h.app.setSystemAudioLevel(0.0f);
    h.loop.advance(14s);
    h.app.setMicLevel(kSpeech * 0.9f);
    h.loop.advance(50s);
    EXPECT_TRUE(shows(SilentSideWatch::kOthersSilent));
}

TEST_F(SilentSideWatchTest, PauseStartsTheMinuteAgainAndTheEndDropsTheWarning) {
    h.app.setRecordingState(RecordingState::recording);
    play(kSpeech, 0.0f, 40s);
    h.app.setRecordingState(RecordingState::paused);
    h.loop.advance(5min);
    h.app.setRecordingState(RecordingState::recording);
    play(kSpeech, 0.0f, 40s);
    EXPECT_FALSE(shows(SilentSideWatch::kOthersSilent)) << "40 s + 40 s around a pause is not a silent minute";
    play(kSpeech, 0.0f, 25s);
    EXPECT_TRUE(shows(SilentSideWatch::kOthersSilent));

    h.app.setRecordingState(RecordingState::processing);
    EXPECT_FALSE(shows(SilentSideWatch::kOthersSilent));
    EXPECT_TRUE(h.app.warnings().empty());
}

TEST_F(SilentSideWatchTest, OtherWarningsAreLeftAlone) {
    h.app.setRecordingState(RecordingState::recording);
    h.app.addWarning("Microphone disconnected.");
    play(0.0f, kSpeech, 61s);
    play(kSpeech, kSpeech, 1s);
    EXPECT_EQ(h.app.warnings(), std::vector<std::string>{"Microphone disconnected."});
}

}  // namespace
}  // namespace quillmere::testing

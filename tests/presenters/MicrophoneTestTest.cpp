// The microphone test in virtual time, on the fake capture: the verdict from
// what the buffer hears, failures in the user's words, and the capture handed
// over untouched when a recording starts.

#include "presenters/MicrophoneTest.h"

#include "audio/AudioFakes.h"
#include "platform/VirtualMainLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Phase = MicrophoneTest::Phase;

struct MicrophoneTestTest : ::testing::Test {
    VirtualMainLoop loop;
    test::FakeMicAudioCapture capture;
    bool recording = false;
    MicrophoneTest micTest{MicrophoneTest::Services{loop, capture, [this] { return !recording; }}};

    // `seconds` of a signal at `amplitude`, in 100 ms pieces as a capture delivers them.
    void capture16k(float amplitude, Duration length) {
        for (Duration t = 0ms; t < length; t += 100ms) {
            std::vector<float> piece(1600);
            for (size_t i = 0; i < piece.size(); ++i) piece[i] = (i % 2 == 0 ? amplitude : -amplitude);
            capture.buffer().append(piece);
            loop.advance(100ms);
        }
    }
};

TEST_F(MicrophoneTestTest, TheVerdictFollowsWhatTheCaptureHears) {
    struct Case {
        const char* what;
        float amplitude;
        Phase verdict;
    };
    for (const Case& c :
         {Case{"speech", 0.05f, Phase::heard}, Case{"a soft voice", 0.004f, Phase::heard},
          Case{"a muted microphone", 0.0f, Phase::silent}, Case{"a hiss far below speech", 0.0005f, Phase::silent}}) {
        micTest.start(std::nullopt);
        ASSERT_EQ(micTest.phase(), Phase::listening) << c.what;
        capture16k(c.amplitude, MicrophoneTest::kLength);
        EXPECT_EQ(micTest.phase(), c.verdict) << c.what;
        EXPECT_FALSE(capture.capturing) << c.what << ": the capture is closed after the test";
        EXPECT_EQ(capture.buffer().sampleCount(), 0) << c.what << ": nothing heard is kept";
    }
}

TEST_F(MicrophoneTestTest, TheLevelIsShownWhileListening) {
    std::vector<float> levels;
    micTest.onChange = [&] {
        if (micTest.phase() == Phase::listening) levels.push_back(micTest.level());
    };
    micTest.start(AudioDeviceId{7});
    EXPECT_EQ(capture.startedWith.back(), std::optional<AudioDeviceId>(7));
    capture16k(0.05f, 1s);
    ASSERT_FALSE(levels.empty());
    EXPECT_GT(levels.back(), MicrophoneTest::kHeard);
    EXPECT_TRUE(micTest.isRunning());
}

TEST_F(MicrophoneTestTest, AFailedStartSaysWhy) {
    capture.nextStartResult = fail(AudioCaptureError::noMicrophoneAvailable("no source"));
    micTest.start(std::nullopt);
    EXPECT_EQ(micTest.phase(), Phase::failed);
    EXPECT_FALSE(micTest.error().empty());
    EXPECT_NE(micTest.statusText().find(micTest.error()), std::string::npos);
    loop.advance(10s);
    EXPECT_EQ(micTest.phase(), Phase::failed) << "no verdict for a test that never listened";
}

TEST_F(MicrophoneTestTest, ARecordingTakesTheCaptureOverUntouched) {
    micTest.start(std::nullopt);
    capture16k(0.05f, 1s);
    // A meeting is detected: the recording starts on the same capture.
    recording = true;
    micTest.yieldToRecording();
    const int stops = capture.stopCount;
    const auto kept = capture.buffer().sampleCount();
    loop.advance(10s);
    EXPECT_EQ(capture.stopCount, stops) << "the recording's capture is not stopped";
    EXPECT_EQ(capture.buffer().sampleCount(), kept);
    EXPECT_EQ(micTest.phase(), Phase::idle);
}

TEST_F(MicrophoneTestTest, AStartCompletingAfterCancelIsIgnored) {
    capture.deferCompletions = true;
    micTest.start(std::nullopt);
    EXPECT_EQ(micTest.phase(), Phase::starting);
    micTest.cancel();
    capture.completeStart();
    loop.advance(10s);
    EXPECT_EQ(micTest.phase(), Phase::idle);
    EXPECT_FALSE(capture.capturing) << "the microphone is not left open";
}

}  // namespace
}  // namespace quillmere

// The start chime against the private test audio server: it plays on the
// default output and is over long before system capture would start.

#include "audio/TestAudioServer.h"

#include "audio/PulseCaptureService.h"
#include "audio/PulseChimePlayer.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using test::TestAudioServer;

TEST(PulseChimePlayer, IsShortAndSoft) {
    const auto samples = PulseChimePlayer::chimeSamples();
    const double seconds = static_cast<double>(samples.size()) / PulseChimePlayer::kSampleRate;
    EXPECT_GT(seconds, 0.1);
    EXPECT_LT(seconds, 0.5);  // over well before system capture starts, 1.5 s later
    EXPECT_LT(std::abs(samples.front()), 0.01f);
    EXPECT_LT(std::abs(samples.back()), 0.01f);
}

TEST(PulseChimePlayer, PlaysOnTheDefaultOutput) {
    TestAudioServer server = TestAudioServer::shared();
    QUILLMERE_REQUIRE_AUDIO_SERVER(server);
    ScopedLogCapture logs;
    VirtualMainLoop loop;
    PulseCaptureService system(loop, CaptureTarget::systemAudio(), AudioServerOptions{server.address(), 5s});
    ASSERT_TRUE(system.startNow().ok());
    {
        PulseChimePlayer player(server.address());
        player.play();
        player.play();  // dropped: one is still playing
    }                   // waits for the chime to finish
    const auto heard = [&] {
        const auto captured = system.buffer().samples(0, system.buffer().sampleCount());
        const auto span = test::audibleSpan(captured, 0.05f);
        return span && span->second - span->first > 3'000;
    };
    EXPECT_TRUE(test::waitFor(heard, &loop, 5s));
    system.stopNow();

    const auto captured = system.buffer().samples(0, system.buffer().sampleCount());
    const auto span = test::audibleSpan(captured, 0.05f);
    ASSERT_TRUE(span);
    // One chime of about 0.25 s, not two.
    EXPECT_NEAR(static_cast<double>(span->second - span->first) / 16'000.0, 0.25, 0.06);
}

TEST(PulseChimePlayer, UnreachableServerIsNoError) {
    ScopedLogCapture logs;
    {
        PulseChimePlayer player("unix:/nonexistent/quillmere-test/native");
        player.play();
    }
    EXPECT_THAT(logs.sink().messages("RecordingCoordinator"),
                ::testing::Contains(::testing::HasSubstr("Start sound not played: ")));
}

}  // namespace
}  // namespace quillmere

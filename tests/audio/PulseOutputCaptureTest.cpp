// System audio following a call across outputs, each case on a private
// server of the test's own (it adds and removes outputs): a tone played by
// the "call" (a pacat of ours) must come back whole, neither cut short nor
// doubled, however its stream is moved or its output removed; and an
// unknown call is heard on any output, with 50 outputs as with two.

#include "audio/TestAudioServer.h"

#include "audio/PulseCaptureService.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <thread>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::TestAudioServer;
using test::waitFor;
using ::testing::HasSubstr;

constexpr const char* kHeadset = "quillmere_test_headset";
constexpr float kAudible = 0.05f;
// What the switches of one call may cost together, at 16 kHz. Measured on
// the PulseAudio test server: 0.6-0.7 s over three moves and a removal,
// nearly all of it at one move (the server itself drops part of what the
// moved stream had queued); PipeWire keeps every word of the same move in
// the end-to-end test.
constexpr double kSwitchLossAllowed = 0.9 * 16000;

std::vector<float> everything(ThreadSafeAudioBuffer& buffer) { return buffer.samples(0, buffer.sampleCount()); }

// The samples above `threshold`: how much of a steady tone was heard.
size_t audibleCount(const std::vector<float>& samples, float threshold) {
    // A 440 Hz tone crosses the threshold most of the time; count whole
    // 10 ms windows that hold a peak above it.
    constexpr size_t kWindow = 160;
    size_t count = 0;
    for (size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
        for (size_t i = start; i < start + kWindow; ++i) {
            if (std::abs(samples[i]) > threshold) {
                count += kWindow;
                break;
            }
        }
    }
    return count;
}

class OutputFollowing : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLMERE_REQUIRE_TOOL("pulseaudio");
        QUILLMERE_REQUIRE_TOOL("pactl");
        QUILLMERE_REQUIRE_TOOL("pacat");
        QUILLMERE_REQUIRE_TOOL("sox");
        ASSERT_TRUE(server.start());
        headsetModule =
            server.loadModule("module-null-sink", {std::string("sink_name=") + kHeadset, "rate=48000", "channels=2",
                                                   "sink_properties=device.description=Headset"});
        ASSERT_TRUE(headsetModule);
        // Like the server's own outputs, the headset renders in short steps
        // as a real device does (an idle null sink would hand a new reader
        // its first two seconds at once, late).
        headsetKeepalive = std::make_unique<ChildProcess>(std::vector<std::string>{
            "parec", "--server=" + server.address(), std::string("--device=") + kHeadset + ".monitor",
            "--latency-msec=10", "--raw", "/dev/null"});
        tone = folder.path() / "tone.wav";
        ASSERT_TRUE(test::writeTone(tone, 48000, 440, kToneSeconds, 0.5));
        system.setOutputsChangedHandler([this](const std::string& description, const std::string& lost) {
            descriptions.push_back(description);
            if (!lost.empty()) lostOutputs.push_back(lost);
        });
    }
    void TearDown() override {
        headsetKeepalive.reset();
        server.stop();
    }

    // The capture is told which streams are the call's (by the name the
    // client gives itself), before or after the call begins.
    void callIsNamed(const std::string& name) {
        system.setCallStreams([name](const AudioPlaybackStream& stream) { return stream.applicationName == name; });
    }
    // The call plays the tone on `sink`.
    std::unique_ptr<ChildProcess> callPlays(const std::string& sink) const {
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            "pacat", "--server=" + server.address(), "--client-name=Call", "--playback", "--file-format=wav",
            "--device=" + sink, "--property=media.role=phone", tone.string()});
    }

    std::vector<std::string> streamsOf(pid_t pid) const {
        std::vector<std::string> found;
        std::istringstream lines(server.pactl({"list", "sink-inputs"}).output);
        std::string index;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Sink Input #", 0) == 0) index = line.substr(12);
            if (line.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos)
                found.push_back(index);
        }
        return found;
    }

    static constexpr double kToneSeconds = 6.0;
    test::TemporaryFolder folder;
    TestAudioServer server = TestAudioServer::inFolder(folder.path() / "pulse");
    std::optional<std::uint32_t> headsetModule;
    std::unique_ptr<ChildProcess> headsetKeepalive;
    std::filesystem::path tone;
    VirtualMainLoop loop;
    ScopedLogCapture logs;
    PulseCaptureService system{loop, CaptureTarget::systemAudio(), AudioServerOptions{server.address(), 5s}};
    std::vector<std::string> descriptions;
    std::vector<std::string> lostOutputs;
};

TEST_F(OutputFollowing, TheCallIsRecordedFromTheHeadsetItPlaysOnNotTheDefault) {
    callIsNamed("Call");
    auto call = callPlays(kHeadset);
    ASSERT_TRUE(waitFor([&] { return !streamsOf(call->pid()).empty(); }));
    ASSERT_TRUE(system.startNow().ok());
    EXPECT_EQ(system.sourceDescription(), "Headset");
    ASSERT_TRUE(call->waitForExit(20s));
    // Music on the default output after the call is not the call.
    ASSERT_TRUE(server.play(tone));
    system.stopNow();
    const auto heard = static_cast<double>(audibleCount(everything(system.buffer()), kAudible));
    EXPECT_NEAR(heard, 16000 * kToneSeconds, 1600) << "the call whole, and nothing of the music";
}

// The stream moves three times in four seconds, then its output is removed
// (the server moves it to the default): the tone comes back whole.
TEST_F(OutputFollowing, MovesAndARemovedOutputLoseNothingAndDoubleNothing) {
    callIsNamed("Call");
    ASSERT_TRUE(system.startNow().ok());
    EXPECT_EQ(system.sourceDescription(), "All outputs: Quillmere Test Speakers, Headset")
        << "every output until the call plays";
    auto call = callPlays(TestAudioServer::kSpeakers);
    ASSERT_TRUE(waitFor([&] { return !streamsOf(call->pid()).empty(); }));
    ASSERT_TRUE(waitFor([&] { return system.sourceDescription() == "Quillmere Test Speakers"; }, &loop));
    const auto streams = streamsOf(call->pid());
    ASSERT_EQ(streams.size(), 1u);
    for (const char* sink : {kHeadset, TestAudioServer::kSpeakers, kHeadset}) {
        std::this_thread::sleep_for(1200ms);
        EXPECT_EQ(server.pactl({"move-sink-input", streams.front(), sink}).exitCode, 0);
    }
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(waitFor([&] { return system.sourceDescription() == "Headset"; }, &loop));
    server.unloadModule(*headsetModule);
    ASSERT_TRUE(call->waitForExit(20s));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(waitFor([&] { return !lostOutputs.empty(); }, &loop));
    EXPECT_EQ(lostOutputs.front(), "Headset");
    EXPECT_EQ(system.sourceDescription(), "Quillmere Test Speakers");
    EXPECT_TRUE(system.isCapturing()) << "the capture goes on from the default";
    system.stopNow();

    const auto heard = static_cast<double>(audibleCount(everything(system.buffer()), kAudible));
    std::cout << "[ HEARD    ] " << heard / 16000 << " s of a " << kToneSeconds
              << " s tone across 3 moves and a removal\n";
    EXPECT_LE(heard, 16000 * kToneSeconds + 320) << "nothing doubled";
    EXPECT_GE(heard, 16000 * kToneSeconds - kSwitchLossAllowed) << "a switch costs little";
}

// No call known: every output is recorded, mixed; 50 outputs are capped
// (the default and the first made kept) and a tone on either of two of them
// is heard once, whole.
TEST_F(OutputFollowing, FiftyOutputsAreRecordedCappedAndMixedOnce) {
    std::vector<std::uint32_t> modules;
    for (int i = 0; i < 50; ++i) {
        const auto module =
            server.loadModule("module-null-sink", {"sink_name=extra" + std::to_string(i), "rate=44100", "channels=2"});
        ASSERT_TRUE(module);
        modules.push_back(*module);
    }
    ASSERT_TRUE(system.startNow().ok());
    EXPECT_THAT(system.sourceDescription(), HasSubstr("more not recorded"));
    ASSERT_TRUE(server.play(tone, TestAudioServer::kSpeakers));
    ASSERT_TRUE(server.play(tone, kHeadset));
    std::this_thread::sleep_for(300ms);
    system.stopNow();
    const auto heard = static_cast<double>(audibleCount(everything(system.buffer()), kAudible));
    EXPECT_NEAR(heard, 2 * 16000 * kToneSeconds, 16000 * 0.5) << "each tone heard once, whole";
}

}  // namespace
}  // namespace quillmere

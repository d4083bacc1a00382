// Faults of the audio server and devices, each on a private server of the
// test's own (so stopping and killing it disturbs no other test), or on a
// device the test creates and removes.

#include "audio/TestAudioServer.h"

#include "audio/PulseCaptureService.h"
#include "audio/PulseServerMonitor.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Code = AudioCaptureError::Code;
using test::TestAudioServer;
using test::waitFor;
using ::testing::Contains;

class AudioFaults : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLMERE_REQUIRE_TOOL("pulseaudio");
        QUILLMERE_REQUIRE_TOOL("pactl");
    }
    void TearDown() override { server.stop(); }

    AudioServerOptions options() const { return {server.address(), 3s}; }

    test::TemporaryFolder folder;
    TestAudioServer server = TestAudioServer::inFolder(folder.path());
    VirtualMainLoop loop;
    ScopedLogCapture logs;
};

TEST_F(AudioFaults, NoServerAtStartIsAClearErrorAndALaterStartWorks) {
    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    PulseCaptureService system(loop, CaptureTarget::systemAudio(), options());
    PulseServerMonitor monitor(loop, options(), 100ms);

    const auto before = std::chrono::steady_clock::now();
    const auto micResult = mic.startNow(std::nullopt);
    const auto systemResult = system.startNow();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "a missing server must fail fast";
    ASSERT_FALSE(micResult.ok());
    EXPECT_EQ(micResult.error().code(), Code::audioServerUnavailable);
    EXPECT_THAT(micResult.error().description(), ::testing::StartsWith("Audio server unavailable ("));
    ASSERT_FALSE(systemResult.ok());
    EXPECT_EQ(systemResult.error().code(), Code::systemAudioUnavailable);
    EXPECT_FALSE(mic.isCapturing());
    EXPECT_FALSE(monitor.isConnected());
    EXPECT_EQ(monitor.inputDevices(), std::nullopt);

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(mic.startNow(std::nullopt).ok());
    EXPECT_TRUE(system.startNow().ok());
    EXPECT_TRUE(waitFor([&] { return mic.buffer().sampleCount() > 1600 && system.buffer().sampleCount() > 1600; }));
    EXPECT_TRUE(waitFor([&] { return monitor.isConnected(); }, &loop));
    mic.stopNow();
    system.stopNow();
}

// A crashing server: both captures notice, say so, and start again once the
// server is back; the device monitor reconnects by itself.
TEST_F(AudioFaults, AServerKilledDuringCaptureIsReportedAndALaterStartWorks) {
    ASSERT_TRUE(server.start());
    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    PulseCaptureService system(loop, CaptureTarget::systemAudio(), options());
    PulseServerMonitor monitor(loop, options(), 100ms);
    std::vector<AudioCaptureError> micErrors, systemErrors;
    mic.setInterruptionHandler([&](const AudioCaptureError& e) { micErrors.push_back(e); });
    system.setInterruptionHandler([&](const AudioCaptureError& e) { systemErrors.push_back(e); });
    ASSERT_TRUE(mic.startNow(std::nullopt).ok());
    ASSERT_TRUE(system.startNow().ok());
    ASSERT_TRUE(waitFor([&] { return mic.buffer().sampleCount() > 1600 && monitor.isConnected(); }, &loop));

    ASSERT_TRUE(server.kill());
    ASSERT_TRUE(waitFor([&] { return !micErrors.empty() && !systemErrors.empty(); }, &loop));
    const AudioCaptureError lost = AudioCaptureError::audioServerLost("the connection to the audio server was lost");
    EXPECT_EQ(micErrors, std::vector{lost});
    EXPECT_EQ(systemErrors, std::vector{lost});
    EXPECT_FALSE(mic.isCapturing());
    EXPECT_FALSE(system.isCapturing());
    EXPECT_THAT(logs.sink().messages("MicCapture"), Contains("Mic capture interrupted: " + lost.description()));
    EXPECT_THAT(logs.sink().messages("SystemCapture"),
                Contains("System audio capture interrupted: " + lost.description()));
    EXPECT_TRUE(waitFor([&] { return !monitor.isConnected() && !monitor.inputDevices(); }, &loop));

    // Stopping the dead capture is harmless and keeps what was captured.
    const std::int64_t captured = mic.buffer().sampleCount();
    mic.stopNow();
    system.stopNow();
    EXPECT_EQ(mic.buffer().sampleCount(), captured);

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(mic.startNow(std::nullopt).ok());
    EXPECT_TRUE(waitFor([&] { return mic.buffer().sampleCount() > captured + 1600; }));
    EXPECT_TRUE(waitFor([&] { return monitor.isConnected(); }, &loop));
    mic.stopNow();
}

// The chosen microphone is unplugged mid-capture: the stream ends, the
// service says why, and stop still works.
TEST_F(AudioFaults, TheChosenDeviceVanishingEndsTheCaptureWithAnError) {
    ASSERT_TRUE(server.start());
    const auto sink = server.loadModule("module-null-sink", {"sink_name=quillmere_usb_feed"});
    const auto source = server.loadModule("module-remap-source",
                                          {"master=quillmere_usb_feed.monitor", "source_name=quillmere_usb_mic"});
    ASSERT_TRUE(sink && source);
    const auto index = server.sourceIndex("quillmere_usb_mic");
    ASSERT_TRUE(index);
    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    std::vector<AudioCaptureError> errors;
    mic.setInterruptionHandler([&](const AudioCaptureError& e) { errors.push_back(e); });
    ASSERT_TRUE(mic.startNow(*index).ok());
    ASSERT_TRUE(waitFor([&] { return mic.buffer().sampleCount() > 1600; }));

    server.unloadModule(*source);
    ASSERT_TRUE(waitFor([&] { return !errors.empty(); }, &loop));
    EXPECT_EQ(errors, std::vector{AudioCaptureError::captureInterrupted("the recorded device was removed")});
    EXPECT_FALSE(mic.isCapturing());
    // It stayed with its device rather than moving to the default microphone.
    const auto defaultMic = server.sourceIndex(TestAudioServer::kMic);
    ASSERT_TRUE(defaultMic);
    std::istringstream outputs(server.pactl({"list", "short", "source-outputs"}).output);
    std::string line;
    while (std::getline(outputs, line)) {
        std::istringstream fields(line);
        std::uint32_t output = 0, recordedSource = 0;
        fields >> output >> recordedSource;
        EXPECT_NE(recordedSource, *defaultMic) << line;
    }
    mic.stopNow();
    EXPECT_THAT(logs.sink().messages("MicCapture").back(), ::testing::StartsWith("Mic capture stopped, "));

    // Starting it again reports the device as gone.
    const auto again = mic.startNow(*index);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code(), Code::noMicrophoneAvailable);
    server.unloadModule(*sink);
}

// The default microphone is unplugged while the capture follows the default
// input, and nothing else records: the server moves the stream onto an
// output's monitor. The capture ends there, and of what the speakers play
// meanwhile nothing reaches the buffer; once the microphone is back a new
// start records it again.
TEST_F(AudioFaults, AMicrophoneMovedOntoAnOutputsMonitorEndsAndKeepsNothingOfIt) {
    QUILLMERE_REQUIRE_TOOL("sox");
    ASSERT_TRUE(server.start());
    const auto tone = folder.path() / "tone.wav";
    ASSERT_TRUE(test::writeTone(tone, 48'000, 440.0, 3.0, 0.5));
    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    std::vector<AudioCaptureError> errors;
    mic.setInterruptionHandler([&](const AudioCaptureError& e) { errors.push_back(e); });
    ASSERT_TRUE(mic.startNow(std::nullopt).ok());
    ASSERT_TRUE(waitFor([&] { return mic.buffer().sampleCount() > 1600; }));

    std::optional<std::uint32_t> micModule;
    std::istringstream modules(server.pactl({"list", "short", "modules"}).output);
    for (std::string row; std::getline(modules, row);) {
        if (row.find("module-remap-source") != std::string::npos &&
            row.find(TestAudioServer::kMic) != std::string::npos) {
            micModule = static_cast<std::uint32_t>(std::stoul(row));
        }
    }
    ASSERT_TRUE(micModule);
    server.unloadModule(*micModule);
    ASSERT_TRUE(waitFor([&] { return !errors.empty(); }, &loop));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().code(), Code::captureInterrupted);
    EXPECT_FALSE(mic.isCapturing());

    const std::int64_t before = mic.buffer().sampleCount();
    ASSERT_TRUE(server.play(tone));  // the other side, on the speakers
    const auto heard = mic.buffer().samples(before, mic.buffer().sampleCount());
    EXPECT_FALSE(test::audibleSpan(heard, 0.05f)) << "the speakers recorded as the microphone";
    mic.stopNow();

    ASSERT_TRUE(server.loadModule("module-remap-source", {"master=quillmere_test_mic_feed.monitor",
                                                          std::string("source_name=") + TestAudioServer::kMic}));
    server.pactl({"set-default-source", TestAudioServer::kMic});
    const std::int64_t back = mic.buffer().sampleCount();
    ASSERT_TRUE(mic.startNow(std::nullopt).ok());
    EXPECT_TRUE(waitFor([&] { return mic.buffer().sampleCount() > back + 1600; }));
    mic.stopNow();
}

// Outputs and inputs going away one after the other. Without a microphone
// PulseAudio makes an output's monitor the default source, which must not
// pass for the user's microphone; without an output there is nothing for
// system capture to record.
TEST_F(AudioFaults, AMissingMicrophoneOrOutputIsReportedAsSuch) {
    ASSERT_TRUE(server.start());
    std::map<std::string, std::uint32_t> sinkModules;
    std::istringstream modules(server.pactl({"list", "short", "modules"}).output);
    std::string line;
    while (std::getline(modules, line)) {
        std::istringstream fields(line);
        std::uint32_t index = 0;
        std::string name, arguments;
        fields >> index >> name >> arguments;
        if (name == "module-null-sink") sinkModules[arguments.substr(arguments.find('=') + 1)] = index;
    }
    ASSERT_EQ(sinkModules.size(), 2u);
    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    PulseCaptureService system(loop, CaptureTarget::systemAudio(), options());

    // The microphone's feed, and with it the virtual microphone, goes.
    server.unloadModule(sinkModules.at(TestAudioServer::kMicFeed));
    ASSERT_TRUE(waitFor([&] { return !server.sourceIndex(TestAudioServer::kMic); }));
    ASSERT_EQ(server.pactl({"get-default-source"}).output, std::string(TestAudioServer::kSpeakers) + ".monitor\n");
    const auto noMic = mic.startNow(std::nullopt);
    ASSERT_FALSE(noMic.ok());
    EXPECT_EQ(noMic.error().description(), "No microphone available");
    EXPECT_FALSE(mic.isCapturing());
    ASSERT_TRUE(system.startNow().ok());
    system.stopNow();

    server.unloadModule(sinkModules.at(TestAudioServer::kSpeakers));
    ASSERT_TRUE(waitFor([&] { return server.pactl({"list", "short", "sources"}).output.empty(); }));
    const auto noOutput = system.startNow();
    ASSERT_FALSE(noOutput.ok());
    EXPECT_EQ(noOutput.error().code(), Code::systemAudioUnavailable);
    EXPECT_FALSE(system.isCapturing());
    EXPECT_FALSE(mic.startNow(std::nullopt).ok());
}

}  // namespace
}  // namespace quillmere

// The capture service's two targets against the private test audio server: generated
// speech and tones played into its virtual microphone and its default output
// come back through our buffers.

#include "audio/TestAudioServer.h"

#include "audio/PulseCaptureService.h"
#include "platform/Log.h"
#include "samples/AudioRMS.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pulse/def.h>

#include <cmath>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using test::TestAudioServer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Three blocks of 1 024 frames at 48 kHz, in 16 kHz samples.
constexpr double kFewBlocks = 3 * 1024 / 3.0;

float rmsOf(const std::vector<float>& samples, std::pair<size_t, size_t> span) {
    return audioRMS(std::span<const float>(samples).subspan(span.first, span.second - span.first));
}

std::vector<float> everything(ThreadSafeAudioBuffer& buffer) { return buffer.samples(0, buffer.sampleCount()); }

class ScopedModule {
public:
    ScopedModule(const TestAudioServer& server, const std::string& name, const std::vector<std::string>& args)
        : server_(server), index_(server.loadModule(name, args)) {}
    ~ScopedModule() {
        if (index_) server_.unloadModule(*index_);
    }
    bool loaded() const { return index_.has_value(); }

private:
    const TestAudioServer& server_;
    std::optional<std::uint32_t> index_;
};

class PulseCapture : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLMERE_REQUIRE_AUDIO_SERVER(server);
        QUILLMERE_REQUIRE_TOOL("espeak-ng");
        QUILLMERE_REQUIRE_TOOL("sox");
        QUILLMERE_REQUIRE_TOOL("paplay");
    }

    // Speech and its reference samples at 16 kHz.
    std::vector<float> speech(const std::filesystem::path& file) {
        if (!test::writeSpeech(file, "Quillmere records the meeting and writes it down.")) return {};
        return test::readAs16kMono(file);
    }

    AudioServerOptions options() const { return {server.address(), 5s}; }

    TestAudioServer server = TestAudioServer::shared();
    VirtualMainLoop loop;
    test::TemporaryFolder folder;
    ScopedLogCapture logs;
};

TEST_F(PulseCapture, MicrophoneSpeechArrivesWithItsDurationAndLevel) {
    const auto file = folder.path() / "speech.wav";
    const std::vector<float> reference = speech(file);
    const auto referenceSpan = test::audibleSpan(reference, 0.02f);
    ASSERT_TRUE(referenceSpan);

    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    ASSERT_TRUE(mic.startNow(std::nullopt).ok());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(mic.isCapturing());
    ASSERT_TRUE(server.play(file, TestAudioServer::kMicFeed));
    mic.stopNow();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const std::vector<float> captured = everything(mic.buffer());
    // The stream runs at 16 kHz the whole time, silence included: a stream
    // that paused in the silences would lose seconds. The margin is for the
    // server's start-up and the sanitizers' slowdown.
    EXPECT_NEAR(double(captured.size()), elapsed * 16000, 0.5 * 16000);
    const auto span = test::audibleSpan(captured, 0.02f);
    ASSERT_TRUE(span) << "no speech in " << captured.size() << " samples";
    EXPECT_NEAR(double(span->second - span->first), double(referenceSpan->second - referenceSpan->first), kFewBlocks);
    EXPECT_NEAR(rmsOf(captured, *span), rmsOf(reference, *referenceSpan), 0.1 * rmsOf(reference, *referenceSpan));
    EXPECT_FALSE(mic.isCapturing());

    const auto lines = logs.sink().messages("MicCapture");
    EXPECT_THAT(lines, Contains("Mic capture started at 48000.000000 Hz"));
    EXPECT_THAT(lines, Contains("Mic capture stopped, " + std::to_string(captured.size()) + " samples"));
}

// What the other applications play goes to the system buffer only.
TEST_F(PulseCapture, SpeechOnTheDefaultOutputArrivesInTheSystemBufferOnly) {
    const auto file = folder.path() / "speech.wav";
    const std::vector<float> reference = speech(file);
    const auto referenceSpan = test::audibleSpan(reference, 0.02f);
    ASSERT_TRUE(referenceSpan);

    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    PulseCaptureService system(loop, CaptureTarget::systemAudio(), options());
    ASSERT_TRUE(mic.startNow(std::nullopt).ok());
    ASSERT_TRUE(system.startNow().ok());
    ASSERT_TRUE(server.play(file));
    system.stopNow();
    mic.stopNow();

    const std::vector<float> captured = everything(system.buffer());
    const auto span = test::audibleSpan(captured, 0.02f);
    ASSERT_TRUE(span) << "no speech in " << captured.size() << " samples";
    EXPECT_NEAR(double(span->second - span->first), double(referenceSpan->second - referenceSpan->first), kFewBlocks);
    EXPECT_NEAR(rmsOf(captured, *span), rmsOf(reference, *referenceSpan), 0.1 * rmsOf(reference, *referenceSpan));

    const std::vector<float> micSamples = everything(mic.buffer());
    EXPECT_GT(micSamples.size(), 16000u);
    EXPECT_FALSE(test::audibleSpan(micSamples, 0.001f)) << "the microphone heard the output";

    const auto lines = logs.sink().messages("SystemCapture");
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines, Contains(HasSubstr("Quillmere Test Speakers")));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Microphone Feed")))) << "a virtual microphone's feed is no output";
    EXPECT_THAT(lines, Contains(HasSubstr("SystemAudio diag: 1 callbacks, ")));
    EXPECT_EQ(lines.back(), "System audio capture stopped, " + std::to_string(captured.size()) + " samples");
}

struct NativeFormat {
    int rate;
    int channels;
};

class PulseCaptureNativeFormat : public PulseCapture, public ::testing::WithParamInterface<NativeFormat> {};

// A source running at 44.1 or 48 kHz still fills the buffer at 16 kHz: a
// one-second 440 Hz tone comes back one second long, at 440 Hz and its level.
TEST_P(PulseCaptureNativeFormat, StillGivesSixteenKilohertz) {
    const NativeFormat format = GetParam();
    const std::string feed = "quillmere_rate_feed_" + std::to_string(format.rate);
    const std::string source = "quillmere_rate_mic_" + std::to_string(format.rate);
    ScopedModule sink(
        server, "module-null-sink",
        {"sink_name=" + feed, "rate=" + std::to_string(format.rate), "channels=" + std::to_string(format.channels)});
    ScopedModule mic_(server, "module-remap-source", {"master=" + feed + ".monitor", "source_name=" + source});
    ASSERT_TRUE(sink.loaded() && mic_.loaded());
    const auto index = server.sourceIndex(source);
    ASSERT_TRUE(index);
    const auto tone = folder.path() / "tone.wav";
    ASSERT_TRUE(test::writeTone(tone, format.rate, 440, 1.0, 0.5));

    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    ASSERT_TRUE(mic.startNow(*index).ok());
    ASSERT_TRUE(server.play(tone, feed));
    mic.stopNow();

    EXPECT_THAT(logs.sink().messages("MicCapture"),
                Contains("Mic capture started at " + std::to_string(format.rate) + ".000000 Hz"));
    ASSERT_TRUE(mic.converterFormat());
    EXPECT_EQ(*mic.converterFormat(), (CaptureFormat{double(format.rate), unsigned(format.channels)}));
    const std::vector<float> captured = everything(mic.buffer());
    const auto span = test::audibleSpan(captured, 0.05f);
    ASSERT_TRUE(span);
    EXPECT_NEAR(double(span->second - span->first), 16000.0, kFewBlocks);
    const std::vector<float> toneSamples(captured.begin() + long(span->first), captured.begin() + long(span->second));
    EXPECT_NEAR(test::dominantFrequency(toneSamples), 440.0, 5.0);
    EXPECT_NEAR(rmsOf(captured, *span), 0.5 / std::sqrt(2.0), 0.03);
}

INSTANTIATE_TEST_SUITE_P(Rates, PulseCaptureNativeFormat,
                         ::testing::Values(NativeFormat{44100, 2}, NativeFormat{48000, 1}), [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.channels) + "ch";
                         });

TEST_F(PulseCapture, StartAndStopReportOnTheMainLoop) {
    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    std::optional<AudioCaptureError> interruption;
    mic.setInterruptionHandler([&](const AudioCaptureError& error) { interruption = error; });
    std::optional<Result<void, AudioCaptureError>> started;
    mic.start(std::nullopt, [&](Result<void, AudioCaptureError> result) { started = std::move(result); });
    ASSERT_TRUE(test::waitFor([&] { return started.has_value(); }, &loop));
    EXPECT_TRUE(started->ok());
    ASSERT_TRUE(test::waitFor([&] { return mic.buffer().sampleCount() >= 1600; }, &loop));

    bool stopped = false;
    mic.stop([&] { stopped = true; });
    ASSERT_TRUE(test::waitFor([&] { return stopped; }, &loop));
    // Nothing arrives after stop has reported back: the capture's threads are
    // gone, and whatever the loop still holds or runs later adds nothing, nor
    // reports the stopped stream as interrupted.
    const std::int64_t count = mic.buffer().sampleCount();
    EXPECT_FALSE(mic.isCapturing());
    loop.advance(1s);
    EXPECT_EQ(mic.buffer().sampleCount(), count);
    EXPECT_FALSE(interruption) << interruption->description();
}

TEST_F(PulseCapture, ADeviceThatDoesNotExistIsNoMicrophone) {
    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    const auto result = mic.startNow(AudioDeviceId{987654});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().description(), "No microphone available");
    EXPECT_THAT(logs.sink().messages("MicCapture"),
                Contains("Failed to set audio device 987654: audio server error " + std::to_string(PA_ERR_NOENTITY)));
    EXPECT_FALSE(mic.isCapturing());
}

TEST_F(PulseCapture, TheMicrophoneConverterIsReusedWhileTheFormatStays) {
    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    ASSERT_TRUE(mic.startNow(std::nullopt).ok());
    const void* first = mic.converterIdentity();
    mic.stopNow();
    ASSERT_TRUE(mic.startNow(std::nullopt).ok());
    EXPECT_EQ(mic.converterIdentity(), first);
    mic.stopNow();
}

TEST_F(PulseCapture, StopWithoutStartOnlyLogsTheCount) {
    PulseCaptureService mic(loop, CaptureTarget::microphone(), options());
    mic.stopNow();
    PulseCaptureService system(loop, CaptureTarget::systemAudio(), options());
    system.stopNow();
    EXPECT_THAT(logs.sink().messages("MicCapture"), ::testing::ElementsAre("Mic capture stopped, 0 samples"));
    EXPECT_THAT(logs.sink().messages("SystemCapture"),
                ::testing::ElementsAre("System audio capture stopped, 0 samples"));
}

}  // namespace
}  // namespace quillmere

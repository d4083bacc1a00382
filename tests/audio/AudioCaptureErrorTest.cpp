// Error texts and the system-capture diagnostic line.

#include "audio/AudioCaptureError.h"
#include "audio/SystemAudioCaptureService.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Code = AudioCaptureError::Code;

TEST(AudioCaptureError, DescriptionsTellTheUserWhatToCheck) {
    struct Case {
        AudioCaptureError error;
        std::string description;
    };
    const Case cases[] = {
        {AudioCaptureError::noMicrophoneAvailable("No such entity"), "No microphone available"},
        {AudioCaptureError::converterCreationFailed(), "Failed to create audio converter"},
        {AudioCaptureError::systemAudioUnavailable("Connection refused"),
         "System audio unavailable — check that PulseAudio or PipeWire is running and an output device is "
         "selected (pactl info, pavucontrol)"},
        {AudioCaptureError::audioServerUnavailable("Connection refused"),
         "Audio server unavailable (Connection refused) — check that PulseAudio or PipeWire is running and "
         "this user may use it"},
        {AudioCaptureError::captureInterrupted("the recorded device was removed"),
         "Audio capture interrupted: the recorded device was removed"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.description(), c.description) << toString(c.error.code());
    EXPECT_EQ(AudioCaptureError::noMicrophoneAvailable("No such entity").detail(), "No such entity");
}

TEST(AudioCaptureError, LogsWithItsDescription) {
    ScopedLogCapture capture;
    Logger("MicCapture").error("Mic capture failed: {}", AudioCaptureError::noMicrophoneAvailable());
    EXPECT_THAT(capture.sink().messages("MicCapture"),
                ::testing::ElementsAre("Mic capture failed: No microphone available"));
}

// The first appended block always logs; the next only once 5 s have passed.
TEST(SystemAudioDiagnostics, LogsTheFirstBlockThenEveryFiveSeconds) {
    ScopedLogCapture capture;
    MonotonicClock::time_point now{};
    SystemAudioDiagnostics diagnostics([&] { return now; });
    ThreadSafeAudioBuffer buffer;
    const std::vector<float> block(1600, 0.05f);

    buffer.append(block);
    diagnostics.blockAppended(block, buffer);
    now += 4999ms;
    buffer.append(block);
    diagnostics.blockAppended(block, buffer);
    now += 1ms;
    buffer.append(block);
    diagnostics.blockAppended(block, buffer);

    EXPECT_EQ(diagnostics.callbackCount(), 3);
    EXPECT_THAT(
        capture.sink().messages("SystemCapture"),
        ::testing::ElementsAre("SystemAudio diag: 1 callbacks, 1600 total samples, last RMS=0.050000, level=0.5000",
                               "SystemAudio diag: 3 callbacks, 4800 total samples, last RMS=0.050000, level=0.5000"));
}

}  // namespace
}  // namespace quillmere

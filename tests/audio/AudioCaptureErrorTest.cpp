// Error texts of audio capture.

#include "audio/AudioCaptureError.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using Code = AudioCaptureError::Code;

// Each factory must give exactly the listed text. The factories treat their argument differently:
// noMicrophoneAvailable and systemAudioUnavailable leave it out, audioServerUnavailable puts it in
// parentheses, and captureInterrupted and audioServerLost append it after a colon.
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
        {AudioCaptureError::audioServerLost("the connection to the audio server was lost"),
         "Lost the connection to the audio server: the connection to the audio server was lost"},
    };
    // The code's name is streamed into the failure message, so a mismatch shows which case failed.
    for (const Case& c : cases) EXPECT_EQ(c.error.description(), c.description) << toString(c.error.code());
    // An argument that the description leaves out is still kept, and detail() returns it
    // unchanged.
    EXPECT_EQ(AudioCaptureError::noMicrophoneAvailable("No such entity").detail(), "No such entity");
}

TEST(AudioCaptureError, LogsWithItsDescription) {
    ScopedLogCapture capture;
    // Formatting the error into a log line writes its description. Called with no argument, the
    // factory gives the bare text.
    Logger("MicCapture").error("Mic capture failed: {}", AudioCaptureError::noMicrophoneAvailable());
    EXPECT_THAT(capture.sink().messages("MicCapture"),
                ::testing::ElementsAre("Mic capture failed: No microphone available"));
}

}  // namespace
}  // namespace quillmere

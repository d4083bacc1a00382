/*
 * Gives each capture error code two spellings: its enumerator name for logs (toString) and the
 * text shown to the user (description). Each switch lists every code; the return after it covers a
 * value outside the enumerators.
 */
#include "audio/AudioCaptureError.h"

namespace quillmere {

const char* toString(AudioCaptureError::Code code) {
    switch (code) {
    case AudioCaptureError::Code::noMicrophoneAvailable: return "noMicrophoneAvailable";
    case AudioCaptureError::Code::converterCreationFailed: return "converterCreationFailed";
    case AudioCaptureError::Code::systemAudioUnavailable: return "systemAudioUnavailable";
    case AudioCaptureError::Code::audioServerUnavailable: return "audioServerUnavailable";
    case AudioCaptureError::Code::captureInterrupted: return "captureInterrupted";
    case AudioCaptureError::Code::audioServerLost: return "audioServerLost";
    }
    return "unknown";
}

// The first three codes use fixed text. The last three append detail_, and audioServerUnavailable
// puts it in parentheses, so an empty detail leaves "()" in its message.
std::string AudioCaptureError::description() const {
    switch (code_) {
    case Code::noMicrophoneAvailable: return "No microphone available";
    case Code::converterCreationFailed: return "Failed to create audio converter";
    case Code::systemAudioUnavailable:
        // There is no permission to grant on Linux: what fails is the audio
        // server or the output device whose monitor we record.
        return "System audio unavailable — check that PulseAudio or PipeWire is running and an output device "
               "is selected (pactl info, pavucontrol)";
    case Code::audioServerUnavailable:
        return "Audio server unavailable (" + detail_ +
               ") — check that PulseAudio or PipeWire is running and this user may use it";
    case Code::captureInterrupted: return "Audio capture interrupted: " + detail_;
    case Code::audioServerLost: return "Lost the connection to the audio server: " + detail_;
    }
    return "Audio capture failed";
}

}  // namespace quillmere

#pragma once

// The errors of both capture services. The first three are the cases the
// rest of the application knows; the last three are what PulseAudio adds: the
// audio server cannot be reached or refuses the stream (at start), a running
// capture that ends without being stopped (its device went away, or the
// server put the stream on a device we did not ask for), and a running
// capture whose connection to the audio server was lost (the server crashed
// or restarted: every stream ended with it).

#include <string>

namespace quillmere {

class AudioCaptureError {
public:
    enum class Code {
        noMicrophoneAvailable,
        converterCreationFailed,
        systemAudioUnavailable,
        audioServerUnavailable,
        captureInterrupted,
        audioServerLost,
    };

    AudioCaptureError() = default;
    explicit AudioCaptureError(Code code, std::string detail = {}) : code_(code), detail_(std::move(detail)) {}

    static AudioCaptureError noMicrophoneAvailable(std::string detail = {}) {
        return AudioCaptureError(Code::noMicrophoneAvailable, std::move(detail));
    }
    static AudioCaptureError converterCreationFailed(std::string detail = {}) {
        return AudioCaptureError(Code::converterCreationFailed, std::move(detail));
    }
    static AudioCaptureError systemAudioUnavailable(std::string detail = {}) {
        return AudioCaptureError(Code::systemAudioUnavailable, std::move(detail));
    }
    static AudioCaptureError audioServerUnavailable(std::string detail) {
        return AudioCaptureError(Code::audioServerUnavailable, std::move(detail));
    }
    static AudioCaptureError captureInterrupted(std::string detail) {
        return AudioCaptureError(Code::captureInterrupted, std::move(detail));
    }
    static AudioCaptureError audioServerLost(std::string detail) {
        return AudioCaptureError(Code::audioServerLost, std::move(detail));
    }

    Code code() const { return code_; }
    // What went wrong underneath (the audio server's own words); for logs.
    const std::string& detail() const { return detail_; }
    // The user-facing text.
    std::string description() const;

    bool operator==(const AudioCaptureError& other) const = default;

private:
    Code code_ = Code::noMicrophoneAvailable;
    std::string detail_;
};

const char* toString(AudioCaptureError::Code code);

}  // namespace quillmere

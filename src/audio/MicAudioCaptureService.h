#pragma once

// Records the user's microphone: the input device chosen in the device
// registry, or the audio server's default source when none is chosen (then
// the capture follows the default when it changes). The audio arrives in the
// source's own format and is converted to 16 kHz mono float on the service's
// processing thread ("mic-processing"), which appends it to buffer().
//
// startNow() and stopNow() block for at most a few seconds and must not run
// on the main loop; start() and stop() run them on the service's own control
// thread and report back on the main loop.

#include "audio/AudioCapture.h"
#include "audio/AudioFormatConverter.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace quillmere {

class PulseCaptureEngine;

struct AudioServerOptions {
    std::string server;  // a PulseAudio server address; empty: the session's server
    std::chrono::milliseconds timeout{5000};
};

class MicAudioCaptureService final : public MicAudioCapture {
public:
    MicAudioCaptureService(MainLoop& loop, AudioServerOptions options = {});
    ~MicAudioCaptureService() override;

    void start(std::optional<AudioDeviceId> deviceID, CaptureStartCompletion done) override;
    void stop(std::function<void()> done) override;
    ThreadSafeAudioBuffer& buffer() override { return buffer_; }
    void setInterruptionHandler(CaptureInterruptionHandler handler) override;

    Result<void, AudioCaptureError> startNow(std::optional<AudioDeviceId> deviceID);
    void stopNow();
    bool isCapturing() const;
    // The converter's input format, kept across captures; for tests.
    std::optional<CaptureFormat> converterFormat() const;
    const void* converterIdentity() const;

private:
    void interrupted(const std::string& reason);

    MainLoop& loop_;
    AudioServerOptions options_;
    ThreadSafeAudioBuffer buffer_;
    Lifetime lifetime_;
    mutable std::mutex handlerMutex_;
    CaptureInterruptionHandler interruptionHandler_;
    mutable std::mutex controlMutex_;  // one start or stop at a time
    std::unique_ptr<PulseCaptureEngine> engine_;
    std::unique_ptr<WorkerPool> control_;  // runs start() and stop() in order
};

}  // namespace quillmere

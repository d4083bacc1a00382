#pragma once

// Records what the other applications play: the monitor of the audio
// server's current default output (sink). The stream stays on that output;
// when the default changes, the recording coordinator restarts the capture
// (DefaultOutputWatcher). Conversion and appending run on the service's
// processing thread ("system-audio-processing"), as for the microphone.
//
// A monitor carries everything played to the output, this application's own
// sounds included: PulseAudio has no per-process exclusion for monitors.

#include "audio/AudioCapture.h"
#include "audio/MicAudioCaptureService.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"

#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace quillmere {

class PulseCaptureEngine;

// The periodic diagnostic line of system capture: the first appended block
// and then at most one every 5 s. Processing thread only.
class SystemAudioDiagnostics {
public:
    using Clock = std::function<MonotonicClock::time_point()>;
    explicit SystemAudioDiagnostics(Clock clock = [] { return MonotonicClock::now(); }) : clock_(std::move(clock)) {}

    void blockAppended(std::span<const float> samples, const ThreadSafeAudioBuffer& buffer);
    std::int64_t callbackCount() const { return callbackCount_; }

private:
    Clock clock_;
    std::int64_t callbackCount_ = 0;
    std::optional<MonotonicClock::time_point> lastDiagnosticTime_;
};

class SystemAudioCaptureService final : public SystemAudioCapture {
public:
    SystemAudioCaptureService(MainLoop& loop, AudioServerOptions options = {});
    ~SystemAudioCaptureService() override;

    void start(CaptureStartCompletion done) override;
    void stop(std::function<void()> done) override;
    ThreadSafeAudioBuffer& buffer() override { return buffer_; }
    void setInterruptionHandler(CaptureInterruptionHandler handler) override;

    Result<void, AudioCaptureError> startNow();
    void stopNow();
    bool isCapturing() const;

private:
    void interrupted(const std::string& reason);

    MainLoop& loop_;
    AudioServerOptions options_;
    ThreadSafeAudioBuffer buffer_;
    SystemAudioDiagnostics diagnostics_;  // processing thread only
    Lifetime lifetime_;
    mutable std::mutex handlerMutex_;
    CaptureInterruptionHandler interruptionHandler_;
    std::mutex controlMutex_;
    std::unique_ptr<PulseCaptureEngine> engine_;
    std::unique_ptr<WorkerPool> control_;
};

}  // namespace quillmere

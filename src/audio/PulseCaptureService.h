#pragma once

// Records one target on the audio server: the user's microphone, or what the
// other applications play. A CaptureTarget says which, and the names the
// service goes by (its threads, its stream in mixers, its log category).
//
// The microphone target records the input device passed to start(), or the
// server's default source when none is (then the capture follows the default
// when it changes); a source that is the monitor of an output is refused, at
// start and when the server moves the stream there (the default input went
// away): the capture then ends as interrupted. The
// system-audio target records the monitors of the outputs the call plays to,
// or of every output mixed, and follows them by itself (PulseOutputCapture).
// A monitor carries everything played to the output, this application's own
// sounds included: PulseAudio has no per-process exclusion for monitors.
//
// The audio arrives in the source's own format and is converted to 16 kHz
// mono float on the service's processing thread, which appends it to
// buffer(). startNow() and stopNow() block for at most a few seconds and must
// not run on the main loop; start() and stop() run them on the service's own
// control thread and report back on the main loop.

#include "audio/AudioCapture.h"
#include "audio/AudioFormatConverter.h"
#include "audio/AudioServerOptions.h"
#include "audio/SystemAudioDiagnostics.h"
#include "platform/Lifetime.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"

#include <memory>
#include <mutex>
#include <string>

namespace quillmere {

class PulseCaptureEngine;
class PulseOutputCapture;
struct PulseError;
struct PulseSourceInfo;

// What one capture service records, and the names it goes by.
struct CaptureTarget {
    enum class Source {
        input,                 // a chosen input device or the default source
        defaultOutputMonitor,  // the monitor of the default output
    };

    Source source = Source::input;
    std::string logCategory;
    std::string label;              // how log lines name it: "<label> capture stopped"
    std::string streamName;         // what mixers such as pavucontrol show
    std::string controlThreadName;  // thread names: at most 15 characters
    std::string loopThreadName;
    std::string processingThreadName;
    bool periodicDiagnostics = false;  // the "SystemAudio diag" line while capturing

    static CaptureTarget microphone();
    static CaptureTarget systemAudio();
};

// Serves the recorder as its MicAudioCapture or its SystemAudioCapture,
// according to the target. start() without a device records the target's
// default; a device given to the system-audio target is ignored.
class PulseCaptureService final : public MicAudioCapture, public SystemAudioCapture {
public:
    PulseCaptureService(MainLoop& loop, CaptureTarget target, AudioServerOptions options = {});
    ~PulseCaptureService() override;
    PulseCaptureService(const PulseCaptureService&) = delete;
    PulseCaptureService& operator=(const PulseCaptureService&) = delete;

    void start(std::optional<AudioDeviceId> deviceID, CaptureStartCompletion done) override;
    void start(CaptureStartCompletion done) override;
    void stop(std::function<void()> done) override;
    ThreadSafeAudioBuffer& buffer() override { return buffer_; }
    void setInterruptionHandler(CaptureInterruptionHandler handler) override;
    void setCallStreams(CallStreamMatcher matcher) override;
    void setOutputsChangedHandler(OutputsChangedHandler handler) override;
    std::string sourceDescription() const override;
    bool followsOutputs() const override { return !recordsInput(); }

    Result<void, AudioCaptureError> startNow(std::optional<AudioDeviceId> deviceID = std::nullopt);
    void stopNow();
    bool isCapturing() const;
    // The converter's input format; the microphone keeps its converter across
    // captures while the format stays. For tests.
    std::optional<CaptureFormat> converterFormat() const;
    const void* converterIdentity() const;

private:
    bool recordsInput() const { return target_.source == CaptureTarget::Source::input; }
    Result<PulseSourceInfo, AudioCaptureError> findSource(std::optional<AudioDeviceId> deviceID);
    AudioCaptureError streamRefused(const PulseError& error) const;
    void interrupted(const std::string& reason, bool serverLost);
    void outputsChanged(const std::string& description, const std::string& lost);

    MainLoop& loop_;
    const CaptureTarget target_;
    const Logger log_;
    ThreadSafeAudioBuffer buffer_;
    SystemAudioDiagnostics diagnostics_;  // processing thread only
    Lifetime lifetime_;
    mutable std::mutex handlerMutex_;
    CaptureInterruptionHandler interruptionHandler_;
    OutputsChangedHandler outputsChangedHandler_;
    mutable std::mutex controlMutex_;              // one start or stop at a time
    std::unique_ptr<PulseCaptureEngine> engine_;   // the microphone
    std::unique_ptr<PulseOutputCapture> outputs_;  // system audio
    std::unique_ptr<WorkerPool> control_;          // runs start() and stop() in order
};

}  // namespace quillmere

/*
 * Runs one capture target on the audio server. The microphone target steps a PulseCaptureEngine
 * through connecting, finding the source, preparing the converter and opening the stream; the
 * system-audio target hands the whole start to PulseOutputCapture. start() and stop() queue
 * startNow() and stopNow() on the single control thread, so they run in the order they were asked
 * for, and then post their completion to the main loop. controlMutex_ allows one start, stop or
 * settings change at a time. Interruption and output-change reports arrive on other threads and
 * are passed to the main loop behind a Lifetime handle.
 */
#include "audio/PulseCaptureService.h"

#include "audio/PulseCaptureEngine.h"
#include "audio/PulseOutputCapture.h"

namespace quillmere {

CaptureTarget CaptureTarget::microphone() {
    // An input source, so the constructor builds a PulseCaptureEngine. With no
    // periodicDiagnostics, no AppendedHook is installed.
    return {.source = Source::input,
            .logCategory = "MicCapture",
            .label = "Mic",
            .streamName = "Microphone",
            .controlThreadName = "mic-control",
            .loopThreadName = "mic-pulse",
            .processingThreadName = "mic-processing"};
}

CaptureTarget CaptureTarget::systemAudio() {
    // Each thread name here is at most 15 characters; "system-audio-pr" is exactly 15.
    return {.source = Source::defaultOutputMonitor,
            .logCategory = "SystemCapture",
            .label = "System audio",
            .streamName = "System audio",
            .controlThreadName = "system-control",
            .loopThreadName = "system-pulse",
            .processingThreadName = "system-audio-pr",
            .periodicDiagnostics = true};
}

// Exactly one back end is built: outputs_ for system audio or engine_ for the microphone. The
// other pointer stays null, and the methods below test it to tell the targets apart.
PulseCaptureService::PulseCaptureService(MainLoop& loop, CaptureTarget target, AudioServerOptions options)
    : loop_(loop),
      target_(std::move(target)),
      log_(target_.logCategory),
      control_(std::make_unique<WorkerPool>(1, target_.controlThreadName)) {
    PulseCaptureEngine::AppendedHook appended;
    // Without diagnostics, appended stays an empty std::function and no per-block work is added.
    if (target_.periodicDiagnostics) {
        // Runs on the processing thread, which is the only thread that touches diagnostics_.
        appended = [this](std::span<const float> samples) { diagnostics_.blockAppended(samples, buffer_); };
    }
    auto interruptedHook = [this](const std::string& reason, bool serverLost) { interrupted(reason, serverLost); };
    if (!recordsInput()) {
        outputs_ = std::make_unique<PulseOutputCapture>(
            buffer_,
            PulseOutputOptions{std::move(options.server), target_.loopThreadName, target_.processingThreadName,
                               target_.streamName, options.timeout},
            std::move(appended), std::move(interruptedHook),
            [this](const std::string& description, const std::string& lost) { outputsChanged(description, lost); });
        return;
    }
    // The last option is refuseMonitorAfterMove. recordsInput() is always true on this path, so a
    // microphone stream that the server moves onto a monitor ends the capture instead of recording
    // it.
    engine_ = std::make_unique<PulseCaptureEngine>(
        buffer_,
        PulseCaptureOptions{std::move(options.server), target_.loopThreadName, target_.processingThreadName,
                            target_.streamName, options.timeout, recordsInput()},
        std::move(appended), std::move(interruptedHook));
}

// The order matters. The control thread is stopped first, so no startNow() or stopNow() touches a
// back end while it is destroyed. The back ends, which call interrupted() and outputsChanged(), go
// next. Ending lifetime_ last turns jobs already posted with this into no-ops.
PulseCaptureService::~PulseCaptureService() {
    control_.reset();  // finishes the starts and stops already asked for
    engine_.reset();   // no thread of ours runs after this
    outputs_.reset();
    lifetime_.end();  // main-loop jobs still queued now do nothing
}

void PulseCaptureService::start(std::optional<AudioDeviceId> deviceID, CaptureStartCompletion done) {
    // The main-loop job captures only done and the result, not this, so it can run after the
    // service is gone; done is called once, after startNow() returns.
    control_->submit([this, deviceID, done = std::move(done)]() mutable {
        auto result = startNow(deviceID);
        loop_.post([done = std::move(done), result = std::move(result)]() mutable {
            if (done) done(std::move(result));
        });
    });
}

void PulseCaptureService::start(CaptureStartCompletion done) { start(std::nullopt, std::move(done)); }

void PulseCaptureService::stop(std::function<void()> done) {
    // Queued behind any earlier start, so a stop asked for right after a start closes what that
    // start opened.
    control_->submit([this, done = std::move(done)]() mutable {
        stopNow();
        loop_.post([done = std::move(done)] {
            if (done) done();
        });
    });
}

void PulseCaptureService::setInterruptionHandler(CaptureInterruptionHandler handler) {
    std::lock_guard lock(handlerMutex_);
    interruptionHandler_ = std::move(handler);
}

void PulseCaptureService::setCallStreams(CallStreamMatcher matcher) {
    // Only system audio uses a matcher; the microphone target ignores it. Taking controlMutex_
    // keeps the swap from interleaving with a start or stop on the control thread. The new matcher
    // takes effect at the next refresh.
    if (!outputs_) return;
    std::lock_guard lock(controlMutex_);
    outputs_->setCallStreams(std::move(matcher));
}

void PulseCaptureService::setOutputsChangedHandler(OutputsChangedHandler handler) {
    std::lock_guard lock(handlerMutex_);
    outputsChangedHandler_ = std::move(handler);
}

std::string PulseCaptureService::sourceDescription() const {
    // Always empty for the microphone target.
    if (!outputs_) return {};
    return outputs_->description();
}

Result<void, AudioCaptureError> PulseCaptureService::startNow(std::optional<AudioDeviceId> deviceID) {
    std::lock_guard lock(controlMutex_);
    if (!recordsInput()) {
        // Every failure to reach an output's monitor is systemAudioUnavailable:
        // the coordinator then records the microphone alone.
        if (auto started = outputs_->start(); !started) {
            log_.error("No output to record: {}", started.error());
            return fail(AudioCaptureError::systemAudioUnavailable(started.error().description()));
        }
        log_.info("System audio capture started — recording {}", outputs_->description());
        return {};
    }
    // Every failure after a successful connect calls engine_->close() before returning, so a
    // refused start leaves no connection or stream open.
    if (auto connected = engine_->connect(); !connected)
        return fail(AudioCaptureError::audioServerUnavailable(connected.error().description()));

    auto source = findSource(deviceID);
    if (!source) {
        engine_->close();
        return fail(source.error());
    }

    // The microphone keeps its converter while the format stays.
    const CaptureFormat format{static_cast<double>(source->spec.rate), source->spec.channels};
    if (auto prepared = engine_->prepareConverter(format, true); !prepared) {
        engine_->close();
        return fail(prepared.error());
    }

    // Without a chosen device the microphone records whatever the default
    // source is and follows it when the user changes it; a chosen device is
    // kept to: if it goes away the capture ends and is reported, rather than
    // moving to some other source.
    const bool followDefault = !deviceID;
    PulseSourceInfo stream = *source;
    // When following the default, openStream() receives the source with an empty name. Its rate
    // and channel count are still those of the default source found above, which the converter was
    // prepared for.
    if (followDefault) stream.name.clear();
    if (auto opened = engine_->openStream(stream, followDefault); !opened) {
        engine_->close();
        // streamRefused() decides whether the failure means no microphone or no server.
        return fail(streamRefused(opened.error()));
    }
    log_.info("Mic capture started at {:f} Hz", format.sampleRate);
    return {};
}

// Looks the source up by index for a chosen device, or asks for the server's default otherwise.
// Every lookup failure, monitor source or formatless source becomes noMicrophoneAvailable. Only a
// chosen device's lookup failure is logged with the server's error code.
Result<PulseSourceInfo, AudioCaptureError> PulseCaptureService::findSource(std::optional<AudioDeviceId> deviceID) {
    auto source = deviceID ? engine_->sourceByIndex(*deviceID) : engine_->defaultSource();
    if (!source) {
        if (deviceID)
            log_.error("Failed to set audio device {}: audio server error {}", *deviceID, source.error().code);
        return fail(AudioCaptureError::noMicrophoneAvailable(source.error().description()));
    }
    // Without any input PulseAudio makes an output's monitor the default
    // source; recording it would pass the far side off as the user.
    if (source->isMonitor) {
        return fail(AudioCaptureError::noMicrophoneAvailable("the source is the monitor of an output"));
    }
    // Rejected here because this rate and channel count become the converter's format in
    // startNow().
    if (source->spec.rate == 0 || source->spec.channels == 0) {
        return fail(AudioCaptureError::noMicrophoneAvailable("the source reports no sample format"));
    }
    return *source;
}

// A source that no longer exists (PA_ERR_NOENTITY) or a killed stream (PA_ERR_KILLED) means no
// microphone. Any other code, such as a timeout, is blamed on the audio server.
AudioCaptureError PulseCaptureService::streamRefused(const PulseError& error) const {
    if (error.code == PA_ERR_NOENTITY || error.code == PA_ERR_KILLED) {
        return AudioCaptureError::noMicrophoneAvailable(error.description());
    }
    return AudioCaptureError::audioServerUnavailable(error.description());
}

void PulseCaptureService::stopNow() {
    // Whichever back end this target has is closed. close() waits until the captured blocks are in
    // buffer_, so the logged sample count includes the tail.
    std::lock_guard lock(controlMutex_);
    if (outputs_) {
        outputs_->close();
    } else {
        engine_->close();
    }
    log_.info("{} capture stopped, {} samples", target_.label, buffer_.sampleCount());
}

bool PulseCaptureService::isCapturing() const { return outputs_ ? outputs_->isCapturing() : engine_->isCapturing(); }

std::optional<CaptureFormat> PulseCaptureService::converterFormat() const {
    // Locked because a start on the control thread may replace the converter through
    // prepareConverter().
    std::lock_guard lock(controlMutex_);
    if (!engine_) return std::nullopt;
    if (!engine_->hasConverter()) return std::nullopt;
    return engine_->converter()->inputFormat();
}

// Returns the converter's address, so a test can tell whether a later start reused it or made a
// new one. It is null with no converter, or for system audio.
const void* PulseCaptureService::converterIdentity() const {
    std::lock_guard lock(controlMutex_);
    if (!engine_) return nullptr;
    return engine_->converter();
}

void PulseCaptureService::interrupted(const std::string& reason, bool serverLost) {
    // On the processing thread, after every block captured before the end.
    const AudioCaptureError error =
        serverLost ? AudioCaptureError::audioServerLost(reason) : AudioCaptureError::captureInterrupted(reason);
    log_.error("{} capture interrupted: {}", target_.label, error);
    // The handler is copied under handlerMutex_ and called outside it, so a handler may call
    // setInterruptionHandler() without deadlocking.
    loop_.post([this, lifetime = lifetime_.handle(), error] {
        // The handle reports whether the service was destroyed before this job ran; checking it
        // first keeps the job away from a gone object's members.
        if (!lifetime.alive()) return;
        CaptureInterruptionHandler handler;
        {
            std::lock_guard lock(handlerMutex_);
            handler = interruptionHandler_;
        }
        if (handler) handler(error);
    });
}

}  // namespace quillmere

namespace quillmere {

// A non-empty lost names an output that went away while it was being recorded, and is logged as an
// error. An empty one is a plain change of which outputs are recorded. The handler is delivered
// the same way as in interrupted().
void PulseCaptureService::outputsChanged(const std::string& description, const std::string& lost) {
    // On the libpulse thread.
    if (!lost.empty()) log_.error("Output {} went away — recording {}", lost, description);
    else log_.info("Recording the other side from {}", description);
    loop_.post([this, lifetime = lifetime_.handle(), description, lost] {
        if (!lifetime.alive()) return;
        OutputsChangedHandler handler;
        {
            std::lock_guard lock(handlerMutex_);
            handler = outputsChangedHandler_;
        }
        if (handler) handler(description, lost);
    });
}

}  // namespace quillmere

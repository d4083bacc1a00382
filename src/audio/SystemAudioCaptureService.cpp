/*
 * Records what the default output plays by capturing its monitor source through PulseCaptureEngine
 * into buffer_. start and stop run their work on a one-thread pool under controlMutex_ and report
 * completion on the main loop. The engine's callbacks feed the diagnostics and pass interruptions
 * to the handler through the main loop, where lifetime_ makes jobs queued after destruction do
 * nothing.
 */
#include "audio/SystemAudioCaptureService.h"

#include "audio/PulseCaptureEngine.h"
#include "platform/Log.h"
#include "samples/AudioRMS.h"

#include <unistd.h>

namespace quillmere {

namespace {
const Logger log("SystemCapture");
constexpr auto kDiagnosticInterval = std::chrono::seconds(5);
}  // namespace

// Every block is counted, but logging happens at most once per kDiagnosticInterval; the first
// block always logs because lastDiagnosticTime_ starts empty.
void SystemAudioDiagnostics::blockAppended(std::span<const float> samples, const ThreadSafeAudioBuffer& buffer) {
    ++callbackCount_;
    const MonotonicClock::time_point now = clock_();
    if (lastDiagnosticTime_ && now - *lastDiagnosticTime_ < kDiagnosticInterval) return;
    log.info("SystemAudio diag: {} callbacks, {} total samples, last RMS={:.6f}, level={:.4f}", callbackCount_,
             buffer.sampleCount(), audioRMS(samples), buffer.currentLevel());
    lastDiagnosticTime_ = now;
}

SystemAudioCaptureService::SystemAudioCaptureService(MainLoop& loop, AudioServerOptions options)
    : loop_(loop), options_(std::move(options)), control_(std::make_unique<WorkerPool>(1, "system-control")) {
    engine_ = std::make_unique<PulseCaptureEngine>(
        buffer_,
        PulseCaptureOptions{options_.server, "system-pulse", "system-audio-pr", "System audio", options_.timeout},
        [this](std::span<const float> samples) { diagnostics_.blockAppended(samples, buffer_); },
        [this](const std::string& reason) { interrupted(reason); });
}

SystemAudioCaptureService::~SystemAudioCaptureService() {
    // The control pool goes before the engine, because its jobs call into the engine.
    control_.reset();
    engine_.reset();  // no thread of ours runs after this
    lifetime_.end();  // main-loop jobs still queued now do nothing
}

void SystemAudioCaptureService::start(CaptureStartCompletion done) {
    // The pool has one thread, so starts and stops run in the order they were submitted.
    control_->submit([this, done = std::move(done)]() mutable {
        auto result = startNow();
        // The result moves into a main-loop job, so done runs on the main loop rather than the
        // control thread.
        loop_.post([done = std::move(done), result = std::move(result)]() mutable {
            if (done) done(std::move(result));
        });
    });
}

void SystemAudioCaptureService::stop(std::function<void()> done) {
    control_->submit([this, done = std::move(done)]() mutable {
        stopNow();
        loop_.post([done = std::move(done)] {
            if (done) done();
        });
    });
}

void SystemAudioCaptureService::setInterruptionHandler(CaptureInterruptionHandler handler) {
    // handlerMutex_ is also taken by interrupted's main-loop job, which copies the handler.
    std::lock_guard lock(handlerMutex_);
    interruptionHandler_ = std::move(handler);
}

Result<void, AudioCaptureError> SystemAudioCaptureService::startNow() {
    std::lock_guard lock(controlMutex_);
    // Every failure to reach the output's monitor is systemAudioUnavailable:
    // the coordinator then records the microphone alone.
    if (auto connected = engine_->connect(); !connected) {
        log.error("Cannot reach the audio server: {}", connected.error());
        return fail(AudioCaptureError::systemAudioUnavailable(connected.error().description()));
    }
    auto monitor = engine_->defaultSinkMonitor();
    // A monitor reported with a zero rate or zero channels becomes an error here, so it takes the
    // same path as a missing monitor.
    if (monitor && (monitor->spec.rate == 0 || monitor->spec.channels == 0)) {
        monitor = fail(PulseError{PA_ERR_NOTSUPPORTED});  // an output without a sample format
    }
    if (!monitor) {
        log.error("No default output to record: {}", monitor.error());
        // Each failure after connect closes the engine, and once a converter exists also forgets
        // it, leaving the engine as stopNow would.
        engine_->close();
        return fail(AudioCaptureError::systemAudioUnavailable(monitor.error().description()));
    }
    // A new converter for every capture, as the output may have changed.
    const CaptureFormat format{static_cast<double>(monitor->spec.rate), monitor->spec.channels};
    if (auto prepared = engine_->prepareConverter(format, false); !prepared) {
        engine_->close();
        return fail(prepared.error());
    }
    // Kept to this output: if it goes away the capture ends and is reported,
    // rather than moving to some other source such as the microphone.
    if (auto opened = engine_->openStream(*monitor, false); !opened) {
        log.error("Cannot record the output's monitor {}: {}", monitor->name, opened.error());
        engine_->close();
        engine_->forgetConverter();
        return fail(AudioCaptureError::systemAudioUnavailable(opened.error().description()));
    }
    log.info("System audio capture started — format: {:f}Hz {}ch, monitor source {}, record stream {}",
             format.sampleRate, format.channels, monitor->index, engine_->streamIndex());
    return {};
}

void SystemAudioCaptureService::stopNow() {
    std::lock_guard lock(controlMutex_);
    engine_->close();
    engine_->forgetConverter();
    log.info("System audio capture stopped, {} samples", buffer_.sampleCount());
}

bool SystemAudioCaptureService::isCapturing() const { return engine_->isCapturing(); }

// Only the error is captured; the handler is read when the job runs. It is copied under the lock
// and called without it held.
void SystemAudioCaptureService::interrupted(const std::string& reason) {
    const AudioCaptureError error = AudioCaptureError::captureInterrupted(reason);
    log.error("System audio capture interrupted: {}", error);
    loop_.post([this, lifetime = lifetime_.handle(), error] {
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

#include "recorder/CaptureSupervisor.h"

#include "platform/Log.h"
#include "recorder/AudioDeviceService.h"

#include <memory>
#include <utility>

namespace quillmere {

namespace {

// A recording's lines share one category, whichever part writes them.
const Logger log("RecordingCoordinator");

constexpr const char* kMicrophoneUnavailable = "Microphone unavailable — check permissions";
constexpr const char* kSystemAudioUnavailable = "System audio unavailable — recording mic only";
constexpr const char* kMicrophoneLost = "Microphone stopped — recording the other side only while it restarts";
constexpr const char* kSystemAudioLost = "System audio stopped — recording the microphone only while it restarts";

}  // namespace

CaptureSupervisor::CaptureSupervisor(Services services) : services_(std::move(services)) {
    services_.micCapture.setInterruptionHandler(
        lifetime_.guard([this](const AudioCaptureError& error) { microphoneEnded(error); }));
    services_.systemAudioCapture.setInterruptionHandler(
        lifetime_.guard([this](const AudioCaptureError& error) { systemAudioEnded(error); }));
}

CaptureSupervisor::~CaptureSupervisor() {
    removeOutputListener();
    services_.micCapture.setInterruptionHandler(nullptr);
    services_.systemAudioCapture.setInterruptionHandler(nullptr);
}

void CaptureSupervisor::after(Duration delay, std::function<void()> job) {
    services_.loop.postDelayed(delay, lifetime_.guard(std::move(job)));
}

bool CaptureSupervisor::isCapturing(std::uint64_t run) const {
    return run == run_ && (phase_ == Phase::running || phase_ == Phase::paused);
}

// --- The phases of a recording ---------------------------------------------------

void CaptureSupervisor::clearBuffers() {
    services_.micCapture.buffer().clear();
    services_.systemAudioCapture.buffer().clear();
}

void CaptureSupervisor::begin() {
    phase_ = Phase::running;
    const std::uint64_t run = ++run_;
    installOutputListener();
    services_.loop.post(lifetime_.guard([this, run] { startUp(run); }));
    levelTimer_ =
        ScopedTimer(services_.loop, services_.loop.startRepeating(kLevelInterval, [this] { measureLevels(); }));
}

void CaptureSupervisor::setPaused(bool paused) {
    if (paused && phase_ == Phase::running) phase_ = Phase::paused;
    if (!paused && phase_ == Phase::paused) phase_ = Phase::running;
}

void CaptureSupervisor::stop(std::function<void()> stopped) {
    phase_ = Phase::stopping;
    removeOutputListener();
    chosenMicWatch_.cancel();
    ++healthCheck_;  // a running health check ends
    services_.loop.post(lifetime_.guard([this, stopped = std::move(stopped)] {
        auto remaining = std::make_shared<int>(2);
        auto oneStopped = lifetime_.guard([remaining, stopped] {
            if (--*remaining == 0 && stopped) stopped();
        });
        services_.micCapture.stop(oneStopped);
        services_.systemAudioCapture.stop(oneStopped);
    }));
}

void CaptureSupervisor::end() {
    phase_ = Phase::idle;
    levelTimer_.reset();
}

// --- Start-up --------------------------------------------------------------------

void CaptureSupervisor::startUp(std::uint64_t run) {
    if (!isCapturing(run)) return;  // stopped before the task began
    std::optional<AudioDeviceId> deviceID;
    micOnDefaultInstead_ = false;
    if (auto* devices = services_.audioDevices) {
        deviceID = devices->selectedDeviceID();
        if (devices->isSelectedDeviceMissing()) {
            micOnDefaultInstead_ = true;
            micFallbackWarning_ = "Microphone \u201C" + devices->selectedDeviceName() +
                                  "\u201D not connected \u2014 recording from the default input";
            services_.listener.captureWarning(micFallbackWarning_);
        }
        chosenMicWatch_ = devices->observeSelectedDeviceMissing(
            [this, run](const bool& missing) { chosenMicrophoneChanged(run, missing); });
    }

    auto started = [this, lifetime = lifetime_.handle(), run](Result<void, AudioCaptureError> result) {
        if (!lifetime.alive()) return;
        if (!result.ok()) {
            log.error("Mic capture failed: {}", result.error());
            if (isCapturing(run)) services_.listener.captureWarning(kMicrophoneUnavailable);
        } else if (!isCapturing(run)) {
            // The stop came while the capture was starting: it must not be left running.
            if (!isUnderWay()) services_.micCapture.stop({});
            return;
        }
        if (!isCapturing(run)) return;
        after(kSystemAudioStartDelay, [this, run] {
            if (!isCapturing(run)) return;  // stopped meanwhile: start neither system audio nor the loop
            startSystemAudio(run, [this, run] {
                startHealthCheck(run);
                services_.listener.captureStarted();
            });
        });
    };
    services_.micCapture.start(deviceID, std::move(started));
}

void CaptureSupervisor::startSystemAudio(std::uint64_t run, std::function<void()> then) {
    services_.systemAudioCapture.start(
        [this, lifetime = lifetime_.handle(), run, then = std::move(then)](Result<void, AudioCaptureError> result) {
            if (!lifetime.alive()) return;
            if (!result.ok()) {
                log.error("System audio capture failed: {}", result.error());
                if (isCapturing(run)) {
                    services_.listener.captureWarning(kSystemAudioUnavailable);
                    services_.listener.systemAudioUnavailable();
                }
            } else if (!isCapturing(run)) {
                if (!isUnderWay()) services_.systemAudioCapture.stop({});
                return;
            }
            if (!isCapturing(run)) return;
            if (then) then();
        });
}

// --- Health check ----------------------------------------------------------------

void CaptureSupervisor::startHealthCheck(std::uint64_t run) {
    // One check at a time: a newer one (after an output change) replaces the older.
    const std::uint64_t check = ++healthCheck_;
    after(kFirstHealthCheckDelay, [this, run, check] { healthCheckStep(run, check, 1); });
}

bool CaptureSupervisor::healthCheckCancelled(std::uint64_t run, std::uint64_t check) const {
    return run != run_ || check != healthCheck_ || phase_ != Phase::running;
}

void CaptureSupervisor::healthCheckStep(std::uint64_t run, std::uint64_t check, std::int64_t attempt) {
    if (healthCheckCancelled(run, check)) return;
    const AudioBufferHealth health = services_.systemAudioCapture.buffer().healthCheck(kHealthCheckWindowSamples);
    const double rms = health.rms;
    if (health.sampleCount >= 1 && health.rms > kHealthCheckMinimumRms) {
        log.info("System audio health check OK (attempt {}): {} samples, RMS={:f}", attempt, health.sampleCount, rms);
        return;
    }
    log.error("System audio health check failed (attempt {}/{}): {} samples, RMS={:f} — restarting capture", attempt,
              kHealthCheckAttempts, health.sampleCount, rms);
    services_.systemAudioCapture.stop(lifetime_.guard([this, run, check, attempt] {
        after(kHealthCheckRestartPause, [this, run, check, attempt] {
            // Stopped above, so started again even when a pause came meanwhile:
            // capture runs on while paused.
            if (check != healthCheck_ || !isCapturing(run)) return;
            startSystemAudio(run, [this, run, check, attempt] {
                if (attempt >= kHealthCheckAttempts) {
                    log.error("System audio health check: all {} retries exhausted", kHealthCheckAttempts);
                    return;
                }
                after(kLaterHealthCheckDelay,
                      [this, run, check, attempt] { healthCheckStep(run, check, attempt + 1); });
            });
        });
    }));
}

// --- Output device ---------------------------------------------------------------

void CaptureSupervisor::installOutputListener() {
    removeOutputListener();
    if (services_.outputWatcher == nullptr) return;
    services_.outputWatcher->setDefaultOutputChangedHandler([this, lifetime = lifetime_.handle()] {
        if (!lifetime.alive()) return;
        services_.loop.post(lifetime_.guard([this] { outputDeviceChanged(); }));
    });
    outputListenerInstalled_ = true;
}

void CaptureSupervisor::removeOutputListener() {
    if (!outputListenerInstalled_) return;
    if (services_.outputWatcher != nullptr) services_.outputWatcher->setDefaultOutputChangedHandler(nullptr);
    outputListenerInstalled_ = false;
}

void CaptureSupervisor::outputDeviceChanged() {
    // While paused or stopping the change is ignored.
    if (phase_ != Phase::running) return;
    log.info("Output device changed mid-recording — restarting system audio capture");
    const std::uint64_t run = run_;
    services_.loop.post(lifetime_.guard([this, run] {
        services_.systemAudioCapture.stop(lifetime_.guard([this, run] {
            after(kOutputChangeRestartDelay, [this, run] {
                // A pause that came meanwhile must not leave system audio stopped.
                if (!isCapturing(run)) return;
                startSystemAudio(run, [this, run] { startHealthCheck(run); });
            });
        }));
    }));
}

// --- A capture that ends by itself -----------------------------------------------------
//
// The audio server went away, or the device or output disappeared. The
// recording goes on with the other side (the chunk loop transcribes whichever
// is live), the user is told, and the capture is started again.

void CaptureSupervisor::microphoneEnded(const AudioCaptureError& error) {
    if (!isCapturing(run_)) return;  // a stop is under way
    log.error("Mic capture ended by itself: {} — restarting it", error);
    services_.listener.captureWarning(kMicrophoneLost);
    recoverMicrophone(run_, 1);
}

void CaptureSupervisor::recoverMicrophone(std::uint64_t run, std::int64_t attempt) {
    after(kCaptureRecoveryDelay, [this, run, attempt] {
        if (!isCapturing(run)) return;
        // The chosen device, unless it is missing and the default input stands in.
        std::optional<AudioDeviceId> deviceID;
        auto* devices = services_.audioDevices;
        if (devices != nullptr && !micOnDefaultInstead_) deviceID = devices->selectedDeviceID();
        auto restarted = [this, run, attempt](Result<void, AudioCaptureError> result) {
            if (!isCapturing(run)) {
                if (result.ok() && !isUnderWay()) services_.micCapture.stop({});
                return;
            }
            if (result.ok()) {
                log.info("Mic capture restarted (attempt {})", attempt);
                services_.listener.captureWarningWithdrawn(kMicrophoneLost);
                return;
            }
            if (attempt >= kCaptureRecoveryAttempts) {
                log.error("Mic capture could not be restarted after {} attempts: {}", attempt, result.error());
                return;
            }
            recoverMicrophone(run, attempt + 1);
        };
        services_.micCapture.start(deviceID, lifetime_.guard(std::move(restarted)));
    });
}

void CaptureSupervisor::systemAudioEnded(const AudioCaptureError& error) {
    if (!isCapturing(run_)) return;
    log.error("System audio capture ended by itself: {} — restarting it", error);
    services_.listener.captureWarning(kSystemAudioLost);
    const std::uint64_t run = run_;
    after(kHealthCheckRestartPause, [this, run] {
        if (!isCapturing(run)) return;
        services_.systemAudioCapture.start(lifetime_.guard([this, run](Result<void, AudioCaptureError> result) {
            if (!isCapturing(run)) {
                if (result.ok() && !isUnderWay()) services_.systemAudioCapture.stop({});
                return;
            }
            if (!result.ok()) {
                log.error("System audio capture failed: {}", result.error());
                services_.listener.systemAudioUnavailable();
                return;  // the warning stays: the recording goes on with the microphone
            }
            log.info("System audio capture restarted");
            services_.listener.captureWarningWithdrawn(kSystemAudioLost);
            startHealthCheck(run);
        }));
    });
}

// --- Chosen microphone -------------------------------------------------------------

void CaptureSupervisor::chosenMicrophoneChanged(std::uint64_t run, bool missing) {
    if (!isCapturing(run)) return;
    AudioDeviceService* devices = services_.audioDevices;
    if (devices == nullptr) return;
    if (missing) {
        if (micOnDefaultInstead_) return;
        micOnDefaultInstead_ = true;
        micFallbackWarning_ = "Microphone \u201C" + devices->selectedDeviceName() +
                              "\u201D disconnected \u2014 recording from the default input";
        services_.listener.captureWarning(micFallbackWarning_);
        log.info("Chosen microphone {} disconnected mid-recording — recording from the default input",
                 devices->selectedDeviceName());
        restartMicrophone(run, std::nullopt);
        return;
    }
    const std::optional<AudioDeviceId> chosen = devices->selectedDeviceID();
    if (!micOnDefaultInstead_ || !chosen) return;
    micOnDefaultInstead_ = false;
    services_.listener.captureWarningWithdrawn(micFallbackWarning_);
    log.info("Chosen microphone {} is back — recording from it", devices->selectedDeviceName());
    restartMicrophone(run, chosen);
}

void CaptureSupervisor::restartMicrophone(std::uint64_t run, std::optional<AudioDeviceId> deviceID) {
    // The new capture replaces the one still held and appends to the same buffer.
    services_.micCapture.start(
        deviceID, [this, lifetime = lifetime_.handle(), run, deviceID](Result<void, AudioCaptureError> result) {
            if (!lifetime.alive()) return;
            if (!result.ok()) {
                log.error("Mic capture failed: {}", result.error());
                if (!isCapturing(run)) return;
                if (deviceID) {
                    // The default input is better than no microphone at all.
                    micOnDefaultInstead_ = true;
                    restartMicrophone(run, std::nullopt);
                } else {
                    services_.listener.captureWarning(kMicrophoneUnavailable);
                }
                return;
            }
            if (!isCapturing(run) && !isUnderWay()) services_.micCapture.stop({});
        });
}

// --- Levels ----------------------------------------------------------------------------

void CaptureSupervisor::measureLevels() {
    services_.listener.levelsMeasured(services_.micCapture.buffer().currentLevel(),
                                      services_.systemAudioCapture.buffer().currentLevel());
}

}  // namespace quillmere

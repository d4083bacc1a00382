/*
 * Supervises the microphone and system audio captures for the length of one recording. begin posts
 * startUp, which starts the microphone, then system audio after a delay, then a health check
 * before reporting the start; stop then stops both captures, and end returns to idle. Each
 * recording gets a new run_ number, and every delayed job carries the run it was made for, so jobs
 * left over from an earlier recording do nothing; healthCheck_ numbers the health checks the same
 * way, and each outage has its own id. A capture that ends by itself is restarted with a doubling
 * delay until it is back, and captureBack then withdraws the warnings and reports the gap. When
 * the chosen microphone goes missing, micOnDefaultInstead_ moves recording to the default input
 * until the device returns.
 */
#include "recorder/CaptureSupervisor.h"

#include "platform/Log.h"
#include "recorder/AudioDeviceService.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace quillmere {

namespace {

// A recording's lines share one category, whichever part writes them.
const Logger log("RecordingCoordinator");

// These texts also serve as keys: captureWarningWithdrawn is passed the same constant that
// captureWarning was, so a warning and its withdrawal must use one string.
constexpr const char* kMicrophoneUnavailable = "Microphone unavailable — check permissions";
constexpr const char* kSystemAudioUnavailable = "System audio unavailable — recording mic only";
constexpr const char* kMicrophoneLost = "Microphone stopped — recording the other side only while it restarts";
constexpr const char* kSystemAudioLost = "System audio stopped — recording the microphone only while it restarts";
constexpr const char* kAudioServerLost = "Audio server lost — reconnecting; the recording goes on";

// Failed reconnections are logged at the first, second, fourth, eighth, ... attempt.
bool worthLogging(std::int64_t attempt) { return (attempt & (attempt - 1)) == 0; }

}  // namespace

// --- Gaps ------------------------------------------------------------------------

std::int64_t CaptureGap::seconds() const {
    // Rounded to the nearest second but never below 1: 0.3 s reports 1 s, and 2.5 s rounds away
    // from zero to 3 s.
    return std::max<std::int64_t>(1, std::llround(std::chrono::duration<double>(length).count()));
}

std::string CaptureGap::transcriptText() const {
    // For a 12 s microphone gap this gives "[microphone lost — 12 s missing]".
    const std::string missing = std::to_string(seconds()) + " s missing]";
    switch (cause) {
    case Cause::audioServerRestarted: return "[audio server restarted \u2014 " + missing;
    case Cause::microphoneLost: return "[microphone lost \u2014 " + missing;
    case Cause::systemAudioLost: return "[system audio lost \u2014 " + missing;
    }
    // Reached only for a cause value outside the listed ones.
    return "[audio lost \u2014 " + missing;
}

std::string CaptureGap::warningText() const {
    // The warning names the side: a system audio gap of 7 s reads "System audio lost for a while —
    // 7 s of audio missing from the other side".
    const std::string missing = std::to_string(seconds()) + " s of audio missing";
    switch (cause) {
    case Cause::audioServerRestarted: return "Audio server restarted \u2014 " + missing;
    case Cause::microphoneLost: return "Microphone lost for a while \u2014 " + missing + " from your side";
    case Cause::systemAudioLost: return "System audio lost for a while \u2014 " + missing + " from the other side";
    }
    return "Audio lost \u2014 " + missing;
}

Duration CaptureSupervisor::reconnectDelay(std::int64_t attempt) {
    // Attempt 1 waits the first delay and each later attempt doubles it: with a first delay d,
    // attempt 3 waits 4d. Doubling stops once the cap is reached, so large attempt counts cannot
    // overflow, and the result is capped.
    Duration delay = kReconnectFirstDelay;
    for (std::int64_t i = 1; i < attempt && delay < kReconnectMaxDelay; ++i) delay *= 2;
    return std::min(delay, kReconnectMaxDelay);
}

CaptureSupervisor::CaptureSupervisor(Services services) : services_(std::move(services)) {
    // The handlers are installed for the supervisor's whole life, not per recording; the run
    // checks inside captureEnded and outputsChanged decide whether a call matters.
    services_.micCapture.setInterruptionHandler(
        lifetime_.guard([this](const AudioCaptureError& error) { captureEnded(Side::microphone, error); }));
    services_.systemAudioCapture.setInterruptionHandler(
        lifetime_.guard([this](const AudioCaptureError& error) { captureEnded(Side::systemAudio, error); }));
    services_.systemAudioCapture.setOutputsChangedHandler(lifetime_.guard(
        [this](const std::string& description, const std::string& lost) { outputsChanged(description, lost); }));
}

CaptureSupervisor::~CaptureSupervisor() {
    // Clearing the handlers keeps the captures and the output watcher from calling into a
    // destroyed supervisor.
    removeOutputListener();
    services_.micCapture.setInterruptionHandler(nullptr);
    services_.systemAudioCapture.setInterruptionHandler(nullptr);
    services_.systemAudioCapture.setOutputsChangedHandler(nullptr);
}

void CaptureSupervisor::after(Duration delay, std::function<void()> job) {
    // Every delayed job is wrapped by lifetime_, like the other callbacks here, so it can outlive
    // the supervisor's use of it.
    services_.loop.postDelayed(delay, lifetime_.guard(std::move(job)));
}

bool CaptureSupervisor::isCapturing(std::uint64_t run) const {
    // A paused recording still counts as capturing, because pausing keeps both captures running;
    // stopping and idle do not count.
    return run == run_ && (phase_ == Phase::running || phase_ == Phase::paused);
}

// --- The phases of a recording ---------------------------------------------------

void CaptureSupervisor::clearBuffers() {
    services_.micCapture.buffer().clear();
    services_.systemAudioCapture.buffer().clear();
}

void CaptureSupervisor::begin() {
    phase_ = Phase::running;
    // The new run number makes every callback still pending from the previous recording fail its
    // isCapturing check.
    const std::uint64_t run = ++run_;
    begunAt_ = services_.loop.now();
    // Outages and the server-lost time belong to one recording and start empty.
    micOutage_ = {};
    systemOutage_ = {};
    serverLostSince_.reset();
    installOutputListener();
    // Posted rather than called, so begin returns first; startUp checks the run because a stop may
    // come before the job runs.
    services_.loop.post(lifetime_.guard([this, run] { startUp(run); }));
    // Levels are measured at kLevelInterval from now until end resets the timer, including while
    // paused and stopping.
    levelTimer_ =
        ScopedTimer(services_.loop, services_.loop.startRepeating(kLevelInterval, [this] { measureLevels(); }));
}

void CaptureSupervisor::setPaused(bool paused) {
    // Only running and paused switch into each other; a pause while stopping or idle is ignored.
    if (paused && phase_ == Phase::running) phase_ = Phase::paused;
    if (!paused && phase_ == Phase::paused) phase_ = Phase::running;
}

void CaptureSupervisor::stop(std::function<void()> stopped) {
    // Setting stopping first makes every pending start, reconnection and health check drop out on
    // its isCapturing check.
    phase_ = Phase::stopping;
    removeOutputListener();
    chosenMicWatch_.cancel();
    ++healthCheck_;  // a running health check ends
    services_.loop.post(lifetime_.guard([this, stopped = std::move(stopped)] {
        // Both captures share one counter of 2: the first stop brings it to 1 and the second to 0,
        // and only then is stopped called, whichever finishes first.
        auto remaining = std::make_shared<int>(2);
        auto oneStopped = lifetime_.guard([remaining, stopped] {
            if (--*remaining == 0 && stopped) stopped();
        });
        services_.micCapture.stop(oneStopped);
        services_.systemAudioCapture.stop(oneStopped);
    }));
}

void CaptureSupervisor::end() {
    // Idle also makes any reconnection still waiting do nothing.
    phase_ = Phase::idle;
    levelTimer_.reset();
}

// --- Start-up --------------------------------------------------------------------

void CaptureSupervisor::startUp(std::uint64_t run) {
    if (!isCapturing(run)) return;  // stopped before the task began
    std::optional<AudioDeviceId> deviceID;
    // Reset on each start-up, so a fallback from an earlier recording does not carry over.
    micOnDefaultInstead_ = false;
    if (auto* devices = services_.audioDevices) {
        // Empty when the chosen device is missing or no device is chosen, so the capture then
        // opens the default input.
        deviceID = devices->selectedDeviceID();
        if (devices->isSelectedDeviceMissing()) {
            micOnDefaultInstead_ = true;
            micFallbackWarning_ = "Microphone \u201C" + devices->selectedDeviceName() +
                                  "\u201D not connected \u2014 recording from the default input";
            services_.listener.captureWarning(micFallbackWarning_);
        }
        // Follows the chosen device for this run only; stop cancels the subscription.
        chosenMicWatch_ = devices->observeSelectedDeviceMissing(
            [this, run](const bool& missing) { chosenMicrophoneChanged(run, missing); });
    }

    // The lifetime handle is checked before anything else, since this callback comes from the
    // capture and may arrive after the supervisor is gone.
    auto started = [this, lifetime = lifetime_.handle(), run](Result<void, AudioCaptureError> result) {
        if (!lifetime.alive()) return;
        if (!result.ok()) {
            log.error("Mic capture failed: {}", result.error());
            if (isCapturing(run)) {
                services_.listener.captureWarning(kMicrophoneUnavailable);
                // No audio server yet (it is starting, or restarting): the
                // microphone is connected as soon as there is one.
                if (result.error().code() == AudioCaptureError::Code::audioServerUnavailable) {
                    // Handled as a capture that ended by itself, so the reconnect loop keeps
                    // trying until the server is up.
                    captureEnded(Side::microphone, AudioCaptureError::audioServerLost(result.error().detail()));
                }
            }
        } else if (!isCapturing(run)) {
            // The stop came while the capture was starting: it must not be left running.
            startCompletedLate(Side::microphone, true);
            return;
        }
        if (!isCapturing(run)) return;
        // System audio starts after the microphone's result even when the microphone failed; only
        // a stop prevents it.
        after(kSystemAudioStartDelay, [this, run] {
            if (!isCapturing(run)) return;  // stopped meanwhile: start neither system audio nor the loop
            startSystemAudio(run, [this, run] {
                // The health check and captureStarted come after system audio's result, whether it
                // started or not.
                startHealthCheck(run);
                services_.listener.captureStarted();
            });
        });
    };
    services_.micCapture.start(deviceID, std::move(started));
}

void CaptureSupervisor::startSystemAudio(std::uint64_t run, std::function<void()> then, bool restart) {
    // With restart set, a failure hands the side to the reconnect loop and skips then; on a first
    // start, then runs even after a failure.
    services_.systemAudioCapture.start([this, lifetime = lifetime_.handle(), run, then = std::move(then),
                                        restart](Result<void, AudioCaptureError> result) {
        if (!lifetime.alive()) return;
        if (!result.ok()) {
            log.error("System audio capture failed: {}", result.error());
            if (isCapturing(run)) {
                services_.listener.captureWarning(kSystemAudioUnavailable);
                services_.listener.systemAudioUnavailable();
                // Stopped for a restart and refused now: reconnected like
                // a capture that ended by itself.
                if (restart) captureEnded(Side::systemAudio, result.error());
            }
            if (restart) return;
        } else if (!isCapturing(run)) {
            startCompletedLate(Side::systemAudio, true);
            return;
        } else {
            // On success any outage on this side ends; with none, captureBack does nothing.
            captureBack(Side::systemAudio);
        }
        if (!isCapturing(run)) return;
        if (then) then();
    });
}

// --- Health check ----------------------------------------------------------------

void CaptureSupervisor::startHealthCheck(std::uint64_t run) {
    // One check at a time: a newer one (after an output change) replaces the older.
    const std::uint64_t check = ++healthCheck_;
    // The check's number goes with every step, so a newer check or a stop (which raises
    // healthCheck_) ends the older one.
    after(kFirstHealthCheckDelay, [this, run, check] { healthCheckStep(run, check, 1); });
}

bool CaptureSupervisor::healthCheckCancelled(std::uint64_t run, std::uint64_t check) const {
    // A pause also cancels the steps, so silence while paused never triggers a restart.
    return run != run_ || check != healthCheck_ || phase_ != Phase::running;
}

void CaptureSupervisor::healthCheckStep(std::uint64_t run, std::uint64_t check, std::int64_t attempt) {
    if (healthCheckCancelled(run, check)) return;
    const AudioBufferHealth health = services_.systemAudioCapture.buffer().healthCheck(kHealthCheckWindowSamples);
    const double rms = health.rms;
    // Passes only with at least one sample in the window and an RMS above the minimum; a silent or
    // empty buffer counts as a failure.
    if (health.sampleCount >= 1 && health.rms > kHealthCheckMinimumRms) {
        log.info("System audio health check OK (attempt {}): {} samples, RMS={:f}", attempt, health.sampleCount, rms);
        return;
    }
    log.error("System audio health check failed (attempt {}/{}): {} samples, RMS={:f} — restarting capture", attempt,
              kHealthCheckAttempts, health.sampleCount, rms);
    // A failed check stops system audio, waits kHealthCheckRestartPause, restarts it, and checks
    // again after kLaterHealthCheckDelay, up to kHealthCheckAttempts attempts.
    services_.systemAudioCapture.stop(lifetime_.guard([this, run, check, attempt] {
        after(kHealthCheckRestartPause, [this, run, check, attempt] {
            // Stopped above, so started again even when a pause came meanwhile:
            // capture runs on while paused.
            if (check != healthCheck_ || !isCapturing(run)) return;
            startSystemAudio(
                run,
                [this, run, check, attempt] {
                    // After the last attempt's restart no further check is scheduled; system audio
                    // keeps running as it is.
                    if (attempt >= kHealthCheckAttempts) {
                        log.error("System audio health check: all {} retries exhausted", kHealthCheckAttempts);
                        return;
                    }
                    after(kLaterHealthCheckDelay,
                          [this, run, check, attempt] { healthCheckStep(run, check, attempt + 1); });
                },
                true);
        });
    }));
}

// --- Output device ---------------------------------------------------------------

void CaptureSupervisor::installOutputListener() {
    // Removing first means a second begin does not leave two listeners.
    removeOutputListener();
    if (services_.outputWatcher == nullptr) return;
    // The change is handled on the loop through a posted job, not inside the watcher's call.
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
    // While paused or stopping the change is ignored; a capture that
    // follows the outputs by itself needs no restart (which would cost the
    // audio of the restart's pause).
    if (phase_ != Phase::running || services_.systemAudioCapture.followsOutputs()) return;
    log.info("Output device changed mid-recording — restarting system audio capture");
    // The current run goes with the jobs, so a change that arrives just before a stop does not
    // restart capture in the next recording.
    const std::uint64_t run = run_;
    services_.loop.post(lifetime_.guard([this, run] {
        services_.systemAudioCapture.stop(lifetime_.guard([this, run] {
            after(kOutputChangeRestartDelay, [this, run] {
                // A pause that came meanwhile must not leave system audio stopped.
                if (!isCapturing(run)) return;
                // Starting a new health check raises healthCheck_, which ends any older check
                // still pending.
                startSystemAudio(
                    run, [this, run] { startHealthCheck(run); }, true);
            });
        }));
    }));
}

void CaptureSupervisor::outputsChanged(const std::string& description, const std::string& lost) {
    if (!isUnderWay()) return;
    // The warning needs both a lost output name and a capturing run; the new source is reported
    // even without it.
    if (!lost.empty() && isCapturing(run_)) {
        log.error("Output {} went away mid-recording — the other side now comes from {}", lost, description);
        services_.listener.captureWarning("Output \u201C" + lost +
                                          "\u201D went away \u2014 recording the other side from " + description);
    }
    services_.listener.otherSideSourceChanged(description);
}

// --- A capture that ends by itself -----------------------------------------------------
//
// The audio server went away (it crashed or restarted: both sides end), or the
// device or output disappeared, or the server moved the microphone onto an
// output's monitor. The recording goes on with whichever side is live, the
// user is told, and the capture is started again, with a growing delay, for as
// long as the recording runs. Once it is back the gap is reported.

void CaptureSupervisor::captureEnded(Side side, const AudioCaptureError& error) {
    if (!isCapturing(run_)) return;  // a stop is under way
    Outage& lost = outage(side);
    // A second end on the same side during its outage is ignored, so one outage runs one reconnect
    // loop.
    if (lost.active) return;  // already reconnecting
    const bool serverLost = error.code() == AudioCaptureError::Code::audioServerLost;
    // Each outage gets a new id from outages_, which reconnect attempts compare to recognise their
    // own outage.
    lost = Outage{true, services_.loop.now(), serverLost, ++outages_};
    const bool microphone = side == Side::microphone;
    log.error("{} capture ended by itself: {} \u2014 reconnecting", microphone ? "Mic" : "System audio", error);
    if (serverLost) {
        // When both sides lose the server, the gap starts at the first one's loss.
        if (!serverLostSince_) serverLostSince_ = lost.since;
        services_.listener.captureWarning(kAudioServerLost);
    } else {
        services_.listener.captureWarning(microphone ? kMicrophoneLost : kSystemAudioLost);
    }
    // Starts at attempt 1, the shortest delay.
    reconnect(side, run_, lost.id, 1);
}

void CaptureSupervisor::reconnect(Side side, std::uint64_t run, std::uint64_t outageId, std::int64_t attempt) {
    // After the delay, the attempt goes ahead only while the same run captures and this exact
    // outage is still open.
    after(reconnectDelay(attempt), [this, side, run, outageId, attempt] {
        const Outage& lost = outage(side);
        if (!isCapturing(run) || !lost.active || lost.id != outageId) return;
        auto done = lifetime_.guard([this, side, run, outageId, attempt](Result<void, AudioCaptureError> result) {
            if (!isCapturing(run)) {
                // A start that succeeded after the stop is stopped again here.
                startCompletedLate(side, result.ok());
                return;
            }
            const Outage& now = outage(side);
            if (!now.active || now.id != outageId) return;  // another start brought it back
            if (result.ok()) {
                log.info("{} capture back after {} attempt(s)", side == Side::microphone ? "Mic" : "System audio",
                         attempt);
                captureBack(side);
                // Restarted system audio gets a new health check, as at start-up.
                if (side == Side::systemAudio) startHealthCheck(run);
                return;
            }
            // Attempts 1, 2, 4 and 8 are logged, and attempt 3 is not: 3 & 2 is 2, not 0.
            if (worthLogging(attempt)) {
                log.error("{} capture not back yet (attempt {}): {}", side == Side::microphone ? "Mic" : "System audio",
                          attempt, result.error());
            }
            // Each failure schedules the next attempt with a doubled delay, for as long as the run
            // captures.
            reconnect(side, run, outageId, attempt + 1);
        });
        if (side == Side::systemAudio) {
            services_.systemAudioCapture.start(std::move(done));
            return;
        }
        // The chosen device, unless it is missing and the default input stands in.
        std::optional<AudioDeviceId> deviceID;
        auto* devices = services_.audioDevices;
        // While the default input stands in, the microphone reconnects to it rather than to the
        // chosen device.
        if (devices != nullptr && !micOnDefaultInstead_) deviceID = devices->selectedDeviceID();
        services_.micCapture.start(deviceID, std::move(done));
    });
}

void CaptureSupervisor::captureBack(Side side) {
    Outage& lost = outage(side);
    // Returns when no outage is open, as after a normal first start.
    if (!lost.active) return;
    lost.active = false;
    const auto now = services_.loop.now();
    std::optional<CaptureGap> gap;
    // Gaps are placed by offset from begunAt_: begun at 10:00:00, server lost at 10:05:00 and back
    // at 10:05:08 gives a gap 5 min in, 8 s long.
    if (lost.serverLost) {
        // The first side back ends the server's outage; the other one has
        // nothing more to say.
        if (serverLostSince_) {
            gap = CaptureGap{CaptureGap::Cause::audioServerRestarted, *serverLostSince_ - begunAt_,
                             now - *serverLostSince_};
            serverLostSince_.reset();
        }
        // This side's outage is already inactive here, so the server warning is withdrawn only
        // when the other side is not still in a server-lost outage.
        if (!micOutage_.active || !micOutage_.serverLost) {
            if (!systemOutage_.active || !systemOutage_.serverLost) {
                services_.listener.captureWarningWithdrawn(kAudioServerLost);
            }
        }
    } else {
        const bool microphone = side == Side::microphone;
        gap = CaptureGap{microphone ? CaptureGap::Cause::microphoneLost : CaptureGap::Cause::systemAudioLost,
                         lost.since - begunAt_, now - lost.since};
        services_.listener.captureWarningWithdrawn(microphone ? kMicrophoneLost : kSystemAudioLost);
    }
    // Also withdraws the warnings a failed first start may have raised for this side.
    if (side == Side::microphone) {
        services_.listener.captureWarningWithdrawn(kMicrophoneUnavailable);
    } else {
        services_.listener.captureWarningWithdrawn(kSystemAudioUnavailable);
        services_.listener.systemAudioAvailable();
    }
    // Gaps shorter than kShortestReportedGap are only closed, not reported.
    if (gap && gap->length >= kShortestReportedGap) {
        log.info("Recording resumed after {} s without audio ({})", gap->seconds(), gap->transcriptText());
        services_.listener.captureGap(*gap);
    }
}

void CaptureSupervisor::startCompletedLate(Side side, bool ok) {
    // A newer recording that captures owns the capture now; otherwise the
    // stop under way (or done) must find it stopped, whatever order the
    // capture completes its calls in.
    if (!ok || isCapturing(run_)) return;
    // Stopped with an empty callback: nobody waits for this stop.
    if (side == Side::microphone) {
        services_.micCapture.stop({});
    } else {
        services_.systemAudioCapture.stop({});
    }
}

// --- Chosen microphone -------------------------------------------------------------

void CaptureSupervisor::chosenMicrophoneChanged(std::uint64_t run, bool missing) {
    if (!isCapturing(run)) return;
    AudioDeviceService* devices = services_.audioDevices;
    if (devices == nullptr) return;
    if (missing) {
        // Already on the default input: a repeated missing report changes nothing.
        if (micOnDefaultInstead_) return;
        micOnDefaultInstead_ = true;
        micFallbackWarning_ = "Microphone \u201C" + devices->selectedDeviceName() +
                              "\u201D disconnected \u2014 recording from the default input";
        services_.listener.captureWarning(micFallbackWarning_);
        log.info("Chosen microphone {} disconnected mid-recording — recording from the default input",
                 devices->selectedDeviceName());
        // An empty device id opens the default input.
        restartMicrophone(run, std::nullopt);
        return;
    }
    const std::optional<AudioDeviceId> chosen = devices->selectedDeviceID();
    // Switches back only when the default input stands in and the chosen device is listed with an
    // id again.
    if (!micOnDefaultInstead_ || !chosen) return;
    micOnDefaultInstead_ = false;
    // Withdrawn with the exact text that was raised, which names the device.
    services_.listener.captureWarningWithdrawn(micFallbackWarning_);
    log.info("Chosen microphone {} is back — recording from it", devices->selectedDeviceName());
    restartMicrophone(run, chosen);
}

// A failed start on the chosen device falls back once to the default input; a failure on the
// default input only warns and does not enter the reconnect loop.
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
            if (!isCapturing(run)) {
                startCompletedLate(Side::microphone, true);
                return;
            }
            // Closes any microphone outage, reports its gap and withdraws the microphone warnings.
            captureBack(Side::microphone);
        });
}

// --- Levels ----------------------------------------------------------------------------

void CaptureSupervisor::measureLevels() {
    // One reading per side for each tick of the level timer.
    services_.listener.levelsMeasured(services_.micCapture.buffer().currentLevel(),
                                      services_.systemAudioCapture.buffer().currentLevel());
}

}  // namespace quillmere

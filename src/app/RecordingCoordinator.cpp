#include "app/RecordingCoordinator.h"

#include "audio/AudioCapture.h"
#include "audio/AudioDeviceService.h"
#include "integration/MeetingDetectionService.h"
#include "integration/NotificationService.h"
#include "platform/Log.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "storage/DateFormatters.h"
#include "storage/DurationText.h"
#include "storage/MarkdownExportService.h"
#include "storage/MeetingConfiguration.h"
#include "storage/TranscriptStorageService.h"

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quillmere {

namespace {

const Logger log("RecordingCoordinator");

constexpr const char* kSystemAudioUnavailable = "System audio unavailable — recording mic only";

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

bool samePath(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

}  // namespace

RecordingCoordinator::RecordingCoordinator(Services services) : services_(std::move(services)) {}

RecordingCoordinator::~RecordingCoordinator() { removeOutputListener(); }

void RecordingCoordinator::after(Duration delay, std::function<void()> job) {
    services_.loop.postDelayed(delay, lifetime_.guard(std::move(job)));
}

bool RecordingCoordinator::isRecording() const {
    return services_.appState.recordingState() != RecordingState::idle;
}

bool RecordingCoordinator::isCapturing(std::uint64_t run) const {
    const RecordingState state = services_.appState.recordingState();
    return run == run_ && (state == RecordingState::recording || state == RecordingState::paused);
}

// --- Start ---------------------------------------------------------------------

void RecordingCoordinator::startRecording(const std::string& title, const std::optional<Meeting>& resumingFrom) {
    AppState& app = services_.appState;
    const RecordingState state = app.recordingState();
    if (state != RecordingState::idle) {
        if (isFinishingMeeting(state)) {
            app.setWarningMessage("Please wait — the previous meeting is still being processed");
        } else {
            app.setWarningMessage("A recording is already in progress — stop it before starting a new one");
        }
        log.info("startRecording blocked: state is {}", toString(state));
        return;
    }
    if (!app.guardModelReady()) {
        log.error("Recording blocked: model not ready");
        return;
    }

    Meeting meeting;
    meeting.startTime = services_.loop.wallNow();
    if (resumingFrom) {
        meeting.title = resumingFrom->title;
        meeting.segments = app.liveSegments();
        meeting.notes = app.meetingNotes();
    } else {
        meeting.title = title.empty() ? "Meeting — " + services_.formatters.shortDateTime(meeting.startTime) : title;
        app.setLiveSegments({});
        app.setMeetingNotes({});
    }
    app.setCurrentMeeting(meeting);

    elapsedTime_ = 0.0;
    if (resumingFrom && resumingFrom->endTime) {
        const double seconds = std::chrono::duration<double>(*resumingFrom->endTime - resumingFrom->startTime).count();
        elapsedTime_ = seconds > 0.0 ? seconds : 0.0;
    }
    app.setFormattedElapsedTime(formattedDuration(elapsedTime_));

    app.setErrorMessage(std::nullopt);
    app.setWarningMessage(std::nullopt);
    // A failure of the previous recording's system audio says nothing about this one.
    app.setSystemAudioAvailable(true);

    services_.micCapture.buffer().clear();
    services_.systemAudioCapture.buffer().clear();

    app.setRecordingState(RecordingState::recording);
    const std::uint64_t run = ++run_;

    installOutputListener();
    elapsedTimer_ = ScopedTimer(services_.loop, services_.loop.startRepeating(kElapsedTick, [this] { tickElapsed(); }));
    autosaveTimer_ =
        ScopedTimer(services_.loop, services_.loop.startRepeating(kAutosaveInterval, [this] { autosave(); }));

    services_.loop.post(lifetime_.guard([this, run] { captureStartUp(run); }));

    levelTimer_ = ScopedTimer(services_.loop, services_.loop.startRepeating(kLevelInterval, [this] { updateLevels(); }));

    app.setSelectedDestination(SidebarDestination::liveRecording());
    app.showMainWindow();

    if (services_.startSound != nullptr) services_.startSound->play();
    log.info("Recording started: {}", meeting.title);
    if (onRecordingStarted) onRecordingStarted(meeting);
}

void RecordingCoordinator::captureStartUp(std::uint64_t run) {
    if (!isCapturing(run)) return;  // stopped before the task began
    std::optional<AudioDeviceId> deviceID;
    micOnDefaultInstead_ = false;
    if (auto* devices = services_.appState.audioDeviceService()) {
        deviceID = devices->selectedDeviceID();
        if (devices->isSelectedDeviceMissing()) {
            micOnDefaultInstead_ = true;
            micFallbackWarning_ = "Microphone \u201C" + devices->selectedDeviceName() +
                                  "\u201D not connected \u2014 recording from the default input";
            addWarning(micFallbackWarning_);
        }
        chosenMicWatch_ = devices->observeSelectedDeviceMissing(
            [this, run](const bool& missing) { chosenMicrophoneChanged(run, missing); });
    }

    services_.micCapture.start(deviceID, [this, lifetime = lifetime_.handle(),
                                          run](Result<void, AudioCaptureError> result) {
        if (!lifetime.alive()) return;
        if (!result.ok()) {
            log.error("Mic capture failed: {}", result.error());
            if (isCapturing(run)) services_.appState.setWarningMessage("Microphone unavailable — check permissions");
        } else if (!isCapturing(run)) {
            // The stop came while the capture was starting: it must not be left running.
            if (!isRecording()) services_.micCapture.stop({});
            return;
        }
        if (!isCapturing(run)) return;
        after(kSystemAudioStartDelay, [this, run] {
            if (!isCapturing(run)) return;  // stopped meanwhile: start neither system audio nor the loop
            startSystemAudio(run, [this, run] {
                startHealthCheck(run);
                // A pause during the start-up leaves the loop to resumeRecording().
                if (services_.appState.recordingState() == RecordingState::recording) {
                    services_.chunkedTranscription.startLoop();
                }
            });
        });
    });
}

void RecordingCoordinator::startSystemAudio(std::uint64_t run, std::function<void()> then) {
    services_.systemAudioCapture.start([this, lifetime = lifetime_.handle(), run,
                                        then = std::move(then)](Result<void, AudioCaptureError> result) {
        if (!lifetime.alive()) return;
        AppState& app = services_.appState;
        if (!result.ok()) {
            log.error("System audio capture failed: {}", result.error());
            if (isCapturing(run)) {
                const auto& existing = app.warningMessage();
                app.setWarningMessage(existing ? *existing + " | " + kSystemAudioUnavailable
                                               : std::string(kSystemAudioUnavailable));
                app.setSystemAudioAvailable(false);
            }
        } else if (!isCapturing(run)) {
            if (!isRecording()) services_.systemAudioCapture.stop({});
            return;
        }
        if (!isCapturing(run)) return;
        if (then) then();
    });
}

// --- Health check ----------------------------------------------------------------

void RecordingCoordinator::startHealthCheck(std::uint64_t run) {
    // One check at a time: a newer one (after an output change) replaces the older.
    const std::uint64_t check = ++healthCheck_;
    after(kFirstHealthCheckDelay, [this, run, check] { healthCheckStep(run, check, 1); });
}

bool RecordingCoordinator::healthCheckCancelled(std::uint64_t run, std::uint64_t check) const {
    return run != run_ || check != healthCheck_ ||
           services_.appState.recordingState() != RecordingState::recording;
}

void RecordingCoordinator::healthCheckStep(std::uint64_t run, std::uint64_t check, std::int64_t attempt) {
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
                after(kLaterHealthCheckDelay, [this, run, check, attempt] { healthCheckStep(run, check, attempt + 1); });
            });
        });
    }));
}

// --- Output device ---------------------------------------------------------------

void RecordingCoordinator::installOutputListener() {
    removeOutputListener();
    if (services_.outputWatcher == nullptr) return;
    services_.outputWatcher->setDefaultOutputChangedHandler(
        [this, lifetime = lifetime_.handle()] {
            if (!lifetime.alive()) return;
            services_.loop.post(lifetime_.guard([this] { outputDeviceChanged(); }));
        });
    outputListenerInstalled_ = true;
}

void RecordingCoordinator::removeOutputListener() {
    if (!outputListenerInstalled_) return;
    if (services_.outputWatcher != nullptr) services_.outputWatcher->setDefaultOutputChangedHandler(nullptr);
    outputListenerInstalled_ = false;
}

void RecordingCoordinator::outputDeviceChanged() {
    // While paused or stopping the change is ignored.
    if (services_.appState.recordingState() != RecordingState::recording) return;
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

// --- Chosen microphone -------------------------------------------------------------

void RecordingCoordinator::chosenMicrophoneChanged(std::uint64_t run, bool missing) {
    if (!isCapturing(run)) return;
    AudioDeviceService* devices = services_.appState.audioDeviceService();
    if (devices == nullptr) return;
    if (missing) {
        if (micOnDefaultInstead_) return;
        micOnDefaultInstead_ = true;
        micFallbackWarning_ = "Microphone \u201C" + devices->selectedDeviceName() +
                              "\u201D disconnected \u2014 recording from the default input";
        addWarning(micFallbackWarning_);
        log.info("Chosen microphone {} disconnected mid-recording — recording from the default input",
                 devices->selectedDeviceName());
        restartMicrophone(run, std::nullopt);
        return;
    }
    const std::optional<AudioDeviceId> chosen = devices->selectedDeviceID();
    if (!micOnDefaultInstead_ || !chosen) return;
    micOnDefaultInstead_ = false;
    removeWarning(micFallbackWarning_);
    log.info("Chosen microphone {} is back — recording from it", devices->selectedDeviceName());
    restartMicrophone(run, chosen);
}

void RecordingCoordinator::restartMicrophone(std::uint64_t run, std::optional<AudioDeviceId> deviceID) {
    // The new capture replaces the one still held and appends to the same buffer.
    services_.micCapture.start(deviceID, [this, lifetime = lifetime_.handle(), run,
                                          deviceID](Result<void, AudioCaptureError> result) {
        if (!lifetime.alive()) return;
        if (!result.ok()) {
            log.error("Mic capture failed: {}", result.error());
            if (!isCapturing(run)) return;
            if (deviceID) {
                // The default input is better than no microphone at all.
                micOnDefaultInstead_ = true;
                restartMicrophone(run, std::nullopt);
            } else {
                addWarning("Microphone unavailable — check permissions");
            }
            return;
        }
        if (!isCapturing(run) && !isRecording()) services_.micCapture.stop({});
    });
}

void RecordingCoordinator::addWarning(const std::string& warning) {
    AppState& app = services_.appState;
    const auto& existing = app.warningMessage();
    if (existing && existing->find(warning) != std::string::npos) return;
    app.setWarningMessage(existing ? *existing + " | " + warning : warning);
}

void RecordingCoordinator::removeWarning(const std::string& warning) {
    AppState& app = services_.appState;
    const auto& existing = app.warningMessage();
    if (!existing || warning.empty()) return;
    std::string remaining = *existing;
    for (const std::string& part : {" | " + warning, warning + " | ", warning}) {
        if (const size_t at = remaining.find(part); at != std::string::npos) {
            remaining.erase(at, part.size());
            break;
        }
    }
    if (remaining == *existing) return;
    app.setWarningMessage(remaining.empty() ? std::nullopt : std::optional<std::string>(remaining));
}

// --- Pause and resume --------------------------------------------------------------

void RecordingCoordinator::pauseRecording() {
    AppState& app = services_.appState;
    if (app.recordingState() != RecordingState::recording) return;
    app.setRecordingState(RecordingState::paused);
    elapsedTimer_.reset();
    services_.chunkedTranscription.stopLoop();
    app.cancelPreviewThrottle();
    log.info("Recording paused");
}

void RecordingCoordinator::resumeRecording() {
    AppState& app = services_.appState;
    if (app.recordingState() != RecordingState::paused) return;
    app.setRecordingState(RecordingState::recording);
    elapsedTimer_ = ScopedTimer(services_.loop, services_.loop.startRepeating(kElapsedTick, [this] { tickElapsed(); }));
    if (app.currentMeeting()) services_.chunkedTranscription.startLoop();
    log.info("Recording resumed");
}

// --- Stop --------------------------------------------------------------------------

void RecordingCoordinator::stopRecording() {
    AppState& app = services_.appState;
    const RecordingState state = app.recordingState();
    if (state != RecordingState::recording && state != RecordingState::paused) return;
    removeOutputListener();
    chosenMicWatch_.cancel();
    app.setRecordingState(RecordingState::exporting);
    app.cancelPreviewThrottle();
    ++healthCheck_;  // a running health check ends
    const std::uint64_t run = run_;
    services_.loop.post(lifetime_.guard([this, run] {
        auto remaining = std::make_shared<int>(2);
        auto oneStopped = lifetime_.guard([this, run, remaining] {
            if (--*remaining == 0) finishStop(run);
        });
        services_.micCapture.stop(oneStopped);
        services_.systemAudioCapture.stop(oneStopped);
    }));
}

void RecordingCoordinator::finishStop(std::uint64_t run) {
    if (run != run_) return;
    AppState& app = services_.appState;
    app.setRecordingState(RecordingState::processing);
    services_.chunkedTranscription.stopLoop();
    if (app.currentMeeting()) {
        services_.chunkedTranscription.processTail(lifetime_.guard([this, run] { exportMeeting(run); }));
    } else {
        exportMeeting(run);
    }
}

void RecordingCoordinator::exportMeeting(std::uint64_t run) {
    AppState& app = services_.appState;
    if (run != run_) return;
    if (!app.currentMeeting()) {
        complete();
        return;
    }
    auto meeting = std::make_shared<Meeting>(*app.currentMeeting());
    meeting->endTime = services_.loop.wallNow();
    meeting->segments = app.liveSegments();
    meeting->notes = app.meetingNotes();

    // The whole-transcript pass runs off the main loop; the result comes back to it.
    MainLoop& loop = services_.loop;
    const FullTranscriptPipeline& pipeline = services_.fullTranscriptPipeline;
    auto segments = std::make_shared<std::vector<TranscriptSegment>>(meeting->segments);
    services_.background([&loop, &pipeline, segments, meeting, lifetime = lifetime_.handle(), this, run] {
        *segments = pipeline.process(std::move(*segments));
        loop.post([segments, meeting, lifetime, this, run] {
            if (!lifetime.alive() || run != run_) return;
            AppState& app = services_.appState;
            meeting->segments = *segments;
            app.setLiveSegments(std::move(*segments));
            auto written = services_.markdownExport.exportMeeting(*meeting, services_.config.outputDirectory.get());
            if (written.ok()) {
                meeting->outputPath = written.value();
            } else {
                log.error("Export failed: {}", written.error());
                app.setErrorMessage("Export failed: " + written.error().description());
            }
            app.setCurrentMeeting(*meeting);
            complete();
        });
    });
}

void RecordingCoordinator::complete() {
    AppState& app = services_.appState;
    app.setRecordingState(RecordingState::idle);
    stopTimers();

    const bool empty = app.liveSegments().empty() && isBlank(app.meetingNotes());
    MeetingDetectionService* detection = app.meetingDetection();
    if (!empty) {
        app.reloadRecentMeetings();
        if (const auto& current = app.currentMeeting()) {
            if (auto* notifications = app.notificationService()) notifications->sendCompletionNotification(*current);
            const auto& recent = app.recentMeetings();
            const Meeting* chosen = nullptr;
            for (const auto& candidate : recent) {
                if (samePath(candidate.outputPath, current->outputPath)) {
                    chosen = &candidate;
                    break;
                }
            }
            if (chosen == nullptr && !recent.empty()) chosen = &recent.front();
            if (chosen != nullptr) app.setSelectedDestination(SidebarDestination::meeting(chosen->id));
        }
        if (detection != nullptr) detection->setAutoStartedByApp(std::nullopt);
        log.info("Recording stopped and exported");
        const auto& current = app.currentMeeting();
        if (current && current->outputPath && onMeetingExported) {
            const Meeting exported = *current;
            onMeetingExported(exported);
        }
        return;
    }

    if (const auto& current = app.currentMeeting(); current && current->outputPath) {
        std::error_code ignored;
        std::filesystem::remove(*current->outputPath, ignored);
    }
    services_.transcriptStorage.clearAutosave(services_.config.outputDirectory.get());
    app.setCurrentMeeting(std::nullopt);
    app.reloadRecentMeetings();
    app.setSelectedDestination(SidebarDestination::liveRecording());
    if (detection != nullptr) detection->setAutoStartedByApp(std::nullopt);
    log.info("Empty meeting cleaned up — no transcript or notes");
}

// --- Timers --------------------------------------------------------------------------

void RecordingCoordinator::stopTimers() {
    elapsedTimer_.reset();
    autosaveTimer_.reset();
    levelTimer_.reset();
}

void RecordingCoordinator::tickElapsed() {
    elapsedTime_ += 1.0;
    services_.appState.setFormattedElapsedTime(formattedDuration(elapsedTime_));
}

void RecordingCoordinator::autosave() {
    AppState& app = services_.appState;
    if (!app.currentMeeting()) return;
    Meeting copy = *app.currentMeeting();
    copy.segments = app.liveSegments();  // previews included
    copy.notes = app.meetingNotes();
    if (!services_.transcriptStorage.autosave(copy, services_.config.outputDirectory.get())) {
        app.setWarningMessage("Autosave failed — transcript may not be recoverable if app crashes");
    }
}

void RecordingCoordinator::updateLevels() {
    services_.appState.setMicLevel(services_.micCapture.buffer().currentLevel());
    services_.appState.setSystemAudioLevel(services_.systemAudioCapture.buffer().currentLevel());
}

}  // namespace quillmere

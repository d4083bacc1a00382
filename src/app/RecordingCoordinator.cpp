#include "app/RecordingCoordinator.h"

#include "recorder/RecordingSpool.h"

#include "app/Navigation.h"
#include "app/SpeechModels.h"
#include "audio/AudioCapture.h"
#include "detection/MeetingDetectionService.h"
#include "detection/NotificationService.h"
#include "model/DateFormatters.h"
#include "model/DurationText.h"
#include "platform/Log.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "recorder/AudioDeviceService.h"
#include "settings/MeetingConfiguration.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptStorageService.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quillmere {

namespace {

const Logger log("RecordingCoordinator");

constexpr const char* kSystemAudioUnavailable = "System audio unavailable — recording mic only";
constexpr const char* kMicrophoneLost = "Microphone stopped — recording the other side only while it restarts";
constexpr const char* kSystemAudioLost = "System audio stopped — recording the microphone only while it restarts";

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos; }

bool samePath(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

}  // namespace

RecordingCoordinator::RecordingCoordinator(Services services) : services_(std::move(services)) {
    services_.micCapture.setInterruptionHandler(
        lifetime_.guard([this](const AudioCaptureError& error) { microphoneEnded(error); }));
    services_.systemAudioCapture.setInterruptionHandler(
        lifetime_.guard([this](const AudioCaptureError& error) { systemAudioEnded(error); }));
    if (services_.spool != nullptr) {
        services_.spool->onSpoolingStopped = [this](const std::string& warning) {
            services_.appState.addWarning(warning);
        };
    }
}

RecordingCoordinator::~RecordingCoordinator() {
    if (services_.spool != nullptr) services_.spool->onSpoolingStopped = nullptr;
    removeOutputListener();
    services_.micCapture.setInterruptionHandler(nullptr);
    services_.systemAudioCapture.setInterruptionHandler(nullptr);
}

void RecordingCoordinator::after(Duration delay, std::function<void()> job) {
    services_.loop.postDelayed(delay, lifetime_.guard(std::move(job)));
}

bool RecordingCoordinator::isRecording() const { return services_.appState.recordingState() != RecordingState::idle; }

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
            app.addWarning("Please wait — the previous meeting is still being processed");
        } else {
            app.addWarning("A recording is already in progress — stop it before starting a new one");
        }
        log.info("startRecording blocked: state is {}", toString(state));
        return;
    }
    if (!services_.models.guardModelReady()) {
        log.error("Recording blocked: model not ready");
        return;
    }

    // A resumed meeting goes on where it stopped: its clock, its new segments'
    // timestamps and the duration in its file all count the earlier part too.
    // The new start is set back by that part, so that the file's duration
    // (end minus start) is the earlier part plus the new one. Without a known
    // end the earlier part lasted at least until its last segment began.
    double earlierSeconds = 0.0;
    if (resumingFrom) {
        if (resumingFrom->endTime) {
            earlierSeconds = std::chrono::duration<double>(*resumingFrom->endTime - resumingFrom->startTime).count();
        }
        for (const auto& segment : app.liveSegments()) earlierSeconds = std::max(earlierSeconds, segment.timestamp);
        earlierSeconds = std::max(0.0, earlierSeconds);
    }
    Meeting meeting;
    meeting.startTime = services_.loop.wallNow() -
                        std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(earlierSeconds));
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
    app.setSegmentTimeOffset(earlierSeconds);

    elapsedTime_ = earlierSeconds;
    app.setFormattedElapsedTime(formattedDuration(elapsedTime_));

    app.setErrorMessage(std::nullopt);
    app.clearWarnings();
    // A failure of the previous recording's system audio says nothing about this one.
    app.setSystemAudioAvailable(true);

    services_.micCapture.buffer().clear();
    services_.systemAudioCapture.buffer().clear();
    if (services_.spool != nullptr) services_.spool->begin(meeting, earlierSeconds);

    app.setRecordingState(RecordingState::recording);
    const std::uint64_t run = ++run_;

    installOutputListener();
    elapsedTimer_ = ScopedTimer(services_.loop, services_.loop.startRepeating(kElapsedTick, [this] { tickElapsed(); }));
    autosaveTimer_ =
        ScopedTimer(services_.loop, services_.loop.startRepeating(kAutosaveInterval, [this] { autosave(); }));

    services_.loop.post(lifetime_.guard([this, run] { captureStartUp(run); }));

    levelTimer_ =
        ScopedTimer(services_.loop, services_.loop.startRepeating(kLevelInterval, [this] { updateLevels(); }));

    services_.navigation.setSelectedDestination(SidebarDestination::liveRecording());
    services_.navigation.showMainWindow();

    if (services_.startSound != nullptr) services_.startSound->play();
    log.info("Recording started: {}", meeting.title);
    if (onRecordingStarted) onRecordingStarted(meeting);
}

void RecordingCoordinator::captureStartUp(std::uint64_t run) {
    if (!isCapturing(run)) return;  // stopped before the task began
    std::optional<AudioDeviceId> deviceID;
    micOnDefaultInstead_ = false;
    if (auto* devices = services_.audioDevices) {
        deviceID = devices->selectedDeviceID();
        if (devices->isSelectedDeviceMissing()) {
            micOnDefaultInstead_ = true;
            micFallbackWarning_ = "Microphone \u201C" + devices->selectedDeviceName() +
                                  "\u201D not connected \u2014 recording from the default input";
            services_.appState.addWarning(micFallbackWarning_);
        }
        chosenMicWatch_ = devices->observeSelectedDeviceMissing(
            [this, run](const bool& missing) { chosenMicrophoneChanged(run, missing); });
    }

    services_.micCapture.start(
        deviceID, [this, lifetime = lifetime_.handle(), run](Result<void, AudioCaptureError> result) {
            if (!lifetime.alive()) return;
            if (!result.ok()) {
                log.error("Mic capture failed: {}", result.error());
                if (isCapturing(run)) services_.appState.addWarning("Microphone unavailable — check permissions");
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
    services_.systemAudioCapture.start(
        [this, lifetime = lifetime_.handle(), run, then = std::move(then)](Result<void, AudioCaptureError> result) {
            if (!lifetime.alive()) return;
            AppState& app = services_.appState;
            if (!result.ok()) {
                log.error("System audio capture failed: {}", result.error());
                if (isCapturing(run)) {
                    app.addWarning(std::string(kSystemAudioUnavailable));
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
    return run != run_ || check != healthCheck_ || services_.appState.recordingState() != RecordingState::recording;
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
                after(kLaterHealthCheckDelay,
                      [this, run, check, attempt] { healthCheckStep(run, check, attempt + 1); });
            });
        });
    }));
}

// --- Output device ---------------------------------------------------------------

void RecordingCoordinator::installOutputListener() {
    removeOutputListener();
    if (services_.outputWatcher == nullptr) return;
    services_.outputWatcher->setDefaultOutputChangedHandler([this, lifetime = lifetime_.handle()] {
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

// --- A capture that ends by itself -----------------------------------------------------
//
// The audio server went away, or the device or output disappeared. The
// recording goes on with the other side (the chunk loop transcribes whichever
// is live), the user is told, and the capture is started again.

void RecordingCoordinator::microphoneEnded(const AudioCaptureError& error) {
    if (!isCapturing(run_)) return;  // a stop is under way
    log.error("Mic capture ended by itself: {} — restarting it", error);
    services_.appState.addWarning(kMicrophoneLost);
    recoverMicrophone(run_, 1);
}

void RecordingCoordinator::recoverMicrophone(std::uint64_t run, std::int64_t attempt) {
    after(kCaptureRecoveryDelay, [this, run, attempt] {
        if (!isCapturing(run)) return;
        // The chosen device, unless it is missing and the default input stands in.
        std::optional<AudioDeviceId> deviceID;
        auto* devices = services_.audioDevices;
        if (devices != nullptr && !micOnDefaultInstead_) deviceID = devices->selectedDeviceID();
        auto restarted = [this, run, attempt](Result<void, AudioCaptureError> result) {
            if (!isCapturing(run)) {
                if (result.ok() && !isRecording()) services_.micCapture.stop({});
                return;
            }
            if (result.ok()) {
                log.info("Mic capture restarted (attempt {})", attempt);
                services_.appState.removeWarning(kMicrophoneLost);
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

void RecordingCoordinator::systemAudioEnded(const AudioCaptureError& error) {
    if (!isCapturing(run_)) return;
    log.error("System audio capture ended by itself: {} — restarting it", error);
    services_.appState.addWarning(kSystemAudioLost);
    const std::uint64_t run = run_;
    after(kHealthCheckRestartPause, [this, run] {
        if (!isCapturing(run)) return;
        services_.systemAudioCapture.start(lifetime_.guard([this, run](Result<void, AudioCaptureError> result) {
            if (!isCapturing(run)) {
                if (result.ok() && !isRecording()) services_.systemAudioCapture.stop({});
                return;
            }
            if (!result.ok()) {
                log.error("System audio capture failed: {}", result.error());
                services_.appState.setSystemAudioAvailable(false);
                return;  // the warning stays: the recording goes on with the microphone
            }
            log.info("System audio capture restarted");
            services_.appState.removeWarning(kSystemAudioLost);
            startHealthCheck(run);
        }));
    });
}

// --- Chosen microphone -------------------------------------------------------------

void RecordingCoordinator::chosenMicrophoneChanged(std::uint64_t run, bool missing) {
    if (!isCapturing(run)) return;
    AudioDeviceService* devices = services_.audioDevices;
    if (devices == nullptr) return;
    if (missing) {
        if (micOnDefaultInstead_) return;
        micOnDefaultInstead_ = true;
        micFallbackWarning_ = "Microphone \u201C" + devices->selectedDeviceName() +
                              "\u201D disconnected \u2014 recording from the default input";
        services_.appState.addWarning(micFallbackWarning_);
        log.info("Chosen microphone {} disconnected mid-recording — recording from the default input",
                 devices->selectedDeviceName());
        restartMicrophone(run, std::nullopt);
        return;
    }
    const std::optional<AudioDeviceId> chosen = devices->selectedDeviceID();
    if (!micOnDefaultInstead_ || !chosen) return;
    micOnDefaultInstead_ = false;
    services_.appState.removeWarning(micFallbackWarning_);
    log.info("Chosen microphone {} is back — recording from it", devices->selectedDeviceName());
    restartMicrophone(run, chosen);
}

void RecordingCoordinator::restartMicrophone(std::uint64_t run, std::optional<AudioDeviceId> deviceID) {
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
                    services_.appState.addWarning("Microphone unavailable — check permissions");
                }
                return;
            }
            if (!isCapturing(run) && !isRecording()) services_.micCapture.stop({});
        });
}

// --- Pause and resume --------------------------------------------------------------

void RecordingCoordinator::pauseRecording() {
    AppState& app = services_.appState;
    if (app.recordingState() != RecordingState::recording) return;
    app.setRecordingState(RecordingState::paused);
    elapsedTimer_.reset();
    services_.chunkedTranscription.stopLoop();
    if (services_.spool != nullptr) services_.spool->setPaused(true);
    app.cancelPreviewThrottle();
    log.info("Recording paused");
}

void RecordingCoordinator::resumeRecording() {
    AppState& app = services_.appState;
    if (app.recordingState() != RecordingState::paused) return;
    app.setRecordingState(RecordingState::recording);
    elapsedTimer_ = ScopedTimer(services_.loop, services_.loop.startRepeating(kElapsedTick, [this] { tickElapsed(); }));
    if (services_.spool != nullptr) services_.spool->setPaused(false);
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
    if (services_.spool != nullptr) {
        spoolRun_ = run;
        spoolClosed_ = false;
        spoolFolder_.reset();
        spoolFate_.reset();
        services_.spool->finish(lifetime_.guard([this, run](std::optional<std::filesystem::path> folder) {
            if (run != spoolRun_) return;
            spoolClosed_ = true;
            spoolFolder_ = std::move(folder);
            if (spoolFate_) settleSpool(run, *spoolFate_);
        }));
    }
    if (app.currentMeeting()) {
        services_.chunkedTranscription.processTail(lifetime_.guard([this, run] { exportMeeting(run); }));
    } else {
        exportMeeting(run);
    }
}

template <class Work, class Done>
void RecordingCoordinator::onFileWorker(Work work, Done done) {
    static const Executor onTheLoop = [](std::function<void()> job) { job(); };
    runThenOnLoop(services_.fileWork ? services_.fileWork : onTheLoop, services_.loop, std::move(work),
                  lifetime_.guard(std::move(done)));
}

void RecordingCoordinator::exportMeeting(std::uint64_t run) {
    AppState& app = services_.appState;
    if (run != run_) return;
    if (!app.currentMeeting()) {
        complete(run, std::nullopt);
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
            const MarkdownExportService& exporter = services_.markdownExport;
            onFileWorker(
                [&exporter, copy = *meeting,
                 folder = services_.config.outputDirectory.get()]() -> Result<std::filesystem::path, std::string> {
                    auto written = exporter.exportMeeting(copy, folder);
                    if (!written) return fail(written.error().description());
                    return written.value();
                },
                [this, run, meeting](Result<std::filesystem::path, std::string> written) {
                    exported(run, meeting, std::move(written));
                });
        });
    });
}

void RecordingCoordinator::exported(std::uint64_t run, std::shared_ptr<Meeting> meeting,
                                    Result<std::filesystem::path, std::string> written) {
    if (run != run_) return;
    AppState& app = services_.appState;
    std::optional<std::string> saveError;
    if (written.ok()) {
        meeting->outputPath = written.value();
    } else {
        saveError = written.error();
        log.error("Export failed: {}", *saveError);
        app.setErrorMessage("Export failed: " + *saveError);
    }
    app.setCurrentMeeting(*meeting);
    complete(run, std::move(saveError));
}

void RecordingCoordinator::complete(std::uint64_t run, std::optional<std::string> saveError) {
    AppState& app = services_.appState;
    app.setRecordingState(RecordingState::idle);
    stopTimers();

    const bool empty = app.liveSegments().empty() && isBlank(app.meetingNotes());
    MeetingDetectionService* detection = services_.meetingDetection;
    if (detection != nullptr) detection->setAutoStartedByApp(std::nullopt);
    const TranscriptStorageService& storage = services_.transcriptStorage;
    const std::filesystem::path folder = services_.config.outputDirectory.get();

    if (empty) {
        std::optional<std::filesystem::path> written;
        if (const auto& current = app.currentMeeting()) written = current->outputPath;
        onFileWorker(
            [&storage, written, folder] {
                if (written) {
                    std::error_code ignored;
                    std::filesystem::remove(*written, ignored);
                }
                storage.clearAutosave(folder);
            },
            [] {});
        settleSpool(run, {});
        app.setCurrentMeeting(std::nullopt);
        services_.library.reloadRecentMeetings();
        services_.navigation.setSelectedDestination(SidebarDestination::liveRecording());
        log.info("Empty meeting cleaned up — no transcript or notes");
        return;
    }

    if (!app.currentMeeting()) {
        settleSpool(run, {});
        services_.library.reloadRecentMeetings();
        return;
    }
    const Meeting finished = *app.currentMeeting();
    auto* notifications = services_.notifications;
    if (saveError) {
        // The text lives only in memory now. The autosave gets the finished
        // meeting, so the next start writes it (the retry); the user is told
        // whether that copy could be kept.
        // Its text is complete: a recovery only writes it, and keeps its audio until then.
        settleSpool(run, {SpoolFate::Kind::keepForRecovery, {}});
        onFileWorker([&storage, finished,
                      folder] { return storage.autosave(finished, folder, std::numeric_limits<double>::max()); },
                     [this, finished, error = *saveError, notifications](bool keptForRecovery) {
                         if (notifications != nullptr) {
                             notifications->sendSaveFailedNotification(finished, error, keptForRecovery);
                         }
                         log.error("Recording stopped — transcript not saved: {} ({})", error,
                                   std::string(keptForRecovery ? "kept in the autosave for the next start"
                                                               : "the autosave could not be written either"));
                     });
        services_.library.reloadRecentMeetings();
        return;
    }

    // The file is the meeting now: the autosave would only bring it back.
    onFileWorker([&storage, folder] { storage.clearAutosave(folder); }, [] {});
    if (services_.config.keepAudioRecordings.get() && finished.outputPath) {
        settleSpool(run, {SpoolFate::Kind::keepNextToFile, *finished.outputPath});
    } else {
        settleSpool(run, {});
    }
    if (notifications != nullptr) notifications->sendCompletionNotification(finished);
    selectMeeting(run, finished.outputPath);
    log.info("Recording stopped and exported");
    if (finished.outputPath && onMeetingExported) onMeetingExported(finished);
}

void RecordingCoordinator::selectMeeting(std::uint64_t run, std::optional<std::filesystem::path> outputPath) {
    services_.library.reloadRecentMeetings([this, run, outputPath = std::move(outputPath)] {
        AppState& app = services_.appState;
        // A recording started meanwhile keeps the view on itself.
        if (run != run_ || app.recordingState() != RecordingState::idle) return;
        const auto& recent = services_.library.recentMeetings();
        const Meeting* chosen = nullptr;
        for (const auto& candidate : recent) {
            if (samePath(candidate.outputPath, outputPath)) {
                chosen = &candidate;
                break;
            }
        }
        if (chosen == nullptr && !recent.empty()) chosen = &recent.front();
        if (chosen != nullptr) services_.navigation.setSelectedDestination(SidebarDestination::meeting(chosen->id));
    });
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
    if (autosaveInFlight_) {
        // The disk has not finished the previous copy: one at a time, the
        // newest content goes with the next tick.
        log.error("Autosave skipped: the previous one is still being written");
        return;
    }
    Meeting copy = *app.currentMeeting();
    copy.segments = app.liveSegments();  // previews included
    copy.notes = app.meetingNotes();
    autosaveInFlight_ = true;
    const TranscriptStorageService& storage = services_.transcriptStorage;
    onFileWorker(
        [&storage, copy = std::move(copy), folder = services_.config.outputDirectory.get(),
         through = services_.chunkedTranscription.transcribedThroughSeconds()] {
            return storage.autosave(copy, folder, through);
        },
        [this, run = run_](bool written) {
            autosaveInFlight_ = false;
            if (!written && run == run_) {
                services_.appState.addWarning("Autosave failed — transcript may not be recoverable if app crashes");
            }
        });
}

void RecordingCoordinator::settleSpool(std::uint64_t run, SpoolFate fate) {
    if (services_.spool == nullptr || run != spoolRun_) return;
    if (!spoolClosed_) {
        // Its files are still being closed: settled when they are.
        spoolFate_ = std::move(fate);
        return;
    }
    if (spoolFolder_) {
        switch (fate.kind) {
        case SpoolFate::Kind::discard: services_.spool->remove(*spoolFolder_); break;
        case SpoolFate::Kind::keepForRecovery: break;
        case SpoolFate::Kind::keepNextToFile: keepAudioNextTo(std::move(fate.transcript), *spoolFolder_); break;
        }
    }
    spoolFolder_.reset();
    spoolFate_.reset();
    spoolRun_ = 0;
}

void RecordingCoordinator::keepAudioNextTo(std::filesystem::path transcript, std::filesystem::path spoolFolder) {
    const TranscriptStorageService& storage = services_.transcriptStorage;
    onFileWorker(
        [&storage, transcript, spoolFolder]() -> Result<std::filesystem::path, std::string> {
            auto kept = RecordingSpool::keepAudio(spoolFolder, transcript, storage);
            // The meeting is saved: its spool has no other use.
            std::error_code ignored;
            std::filesystem::remove_all(spoolFolder, ignored);
            return kept;
        },
        [this](const Result<std::filesystem::path, std::string>& kept) {
            if (kept) {
                log.info("Audio kept: {}", kept->string());
            } else {
                log.error("The meeting's audio could not be kept: {}", kept.error());
                services_.appState.addWarning("The meeting's audio could not be kept: " + kept.error());
            }
        });
}

void RecordingCoordinator::updateLevels() {
    services_.appState.setMicLevel(services_.micCapture.buffer().currentLevel());
    services_.appState.setSystemAudioLevel(services_.systemAudioCapture.buffer().currentLevel());
}

}  // namespace quillmere

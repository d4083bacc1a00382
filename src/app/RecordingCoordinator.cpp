#include "app/RecordingCoordinator.h"

#include "app/ModelSpeeds.h"
#include "app/Navigation.h"
#include "app/SpeechModels.h"
#include "app/TranscriptImprover.h"
#include "audio/AudioCapture.h"
#include "detection/MeetingApp.h"
#include "detection/MeetingDetectionService.h"
#include "model/DateFormatters.h"
#include "model/DurationText.h"
#include "model/Language.h"
#include "platform/Log.h"
#include "postprocessing/SeamNames.h"
#include "recorder/RecordingSpool.h"
#include "settings/MeetingConfiguration.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "transcription/LiveTranscript.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quillmere {

namespace {

const Logger log("RecordingCoordinator");

}  // namespace

RecordingCoordinator::RecordingCoordinator(Services services)
    : services_(std::move(services)),
      supervisor_(CaptureSupervisor::Services{services_.loop, services_.micCapture, services_.systemAudioCapture, *this,
                                              services_.outputWatcher, services_.audioDevices}),
      finisher_(MeetingFinisher::Services{
          services_.loop, services_.appState, services_.transcript, services_.library, services_.navigation,
          services_.chunkedTranscription, services_.transcriptStorage, services_.markdownExport, services_.config,
          services_.fullTranscriptPipeline, services_.background, services_.fileWork, services_.spool,
          services_.meetingDetection, services_.notifications, services_.improver}) {
    finisher_.onMeetingExported = [this](const Meeting& meeting) {
        if (onMeetingExported) onMeetingExported(meeting);
    };
    finisher_.onMeetingFileFinal = [this](const std::filesystem::path& file) {
        if (onMeetingFileFinal) onMeetingFileFinal(file);
    };
    if (services_.spool != nullptr) {
        services_.spool->onSpoolingStopped = [this](const std::string& warning) {
            // The spool holds only part of the recording: its text stays the live one.
            finisher_.keepLiveText();
            services_.appState.addWarning(warning);
        };
        services_.spool->onLowDiskSpace = [this](const std::string& warning) {
            services_.appState.addWarning(warning);
        };
    }
}

RecordingCoordinator::~RecordingCoordinator() {
    if (services_.spool != nullptr) {
        services_.spool->onSpoolingStopped = nullptr;
        services_.spool->onLowDiskSpace = nullptr;
    }
}

bool RecordingCoordinator::isRecording() const { return services_.appState.recordingState() != RecordingState::idle; }

// --- Start ---------------------------------------------------------------------

void RecordingCoordinator::startRecording(const std::string& title, const std::optional<Meeting>& resumingFrom,
                                          const std::optional<std::string>& language) {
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
        for (const auto& segment : services_.transcript.segments())
            earlierSeconds = std::max(earlierSeconds, segment.timestamp);
        earlierSeconds = std::max(0.0, earlierSeconds);
    }
    Meeting meeting;
    meeting.startTime = services_.loop.wallNow() -
                        std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(earlierSeconds));
    if (resumingFrom) {
        meeting.title = resumingFrom->title;
        meeting.segments = services_.transcript.segments();
        meeting.notes = app.meetingNotes();
    } else {
        meeting.title = title.empty() ? "Meeting — " + services_.formatters.shortDateTime(meeting.startTime) : title;
        services_.transcript.setSegments({});
        app.setMeetingNotes({});
    }
    // The language is settled for the whole recording here: a change of the
    // setting while it runs applies to the next one.
    SpeechLanguage speech;
    speech.choice = language.value_or(services_.config.language.get());
    speech.translate = services_.config.translateToEnglish.get();
    if (resumingFrom && resumingFrom->language && findSpokenLanguage(*resumingFrom->language) != nullptr) {
        speech.choice = *resumingFrom->language;
        speech.translate = resumingFrom->translatedToEnglish;
    }
    speech.fallback = services_.config.lastLanguage.get();
    services_.chunkedTranscription.transcriptionService().startSession(speech);
    // A language known from the start is in the autosaves too.
    if (!isAutomaticLanguage(speech.choice)) {
        meeting.language = speech.choice;
        meeting.translatedToEnglish = speech.translate;
    }
    // The attendees' names keep their capitals where a window starts with them.
    services_.chunkedTranscription.setKnownNames(
        attendeeNames(resumingFrom ? resumingFrom->attendees : meeting.attendees));
    app.setCurrentMeeting(meeting);
    services_.transcript.setTimeOffset(earlierSeconds);

    elapsedTime_ = earlierSeconds;
    app.setFormattedElapsedTime(formattedDuration(elapsedTime_));

    app.setErrorMessage(std::nullopt);
    app.clearWarnings();
    // A failure of the previous recording's system audio says nothing about this one.
    app.setSystemAudioAvailable(true);
    app.setOtherSideSource({});

    supervisor_.clearBuffers();
    // A call the detection started the recording for is recorded from the
    // outputs its own streams play to; otherwise every output is.
    CallStreamMatcher callStreams;
    if (services_.meetingDetection != nullptr) {
        if (const auto app = services_.meetingDetection->autoStartedByApp()) {
            callStreams = [belongs = processBelongsTo(*app)](const AudioPlaybackStream& stream) {
                return belongs(stream.processId);
            };
        }
    }
    services_.systemAudioCapture.setCallStreams(std::move(callStreams));
    if (services_.spool != nullptr) services_.spool->begin(meeting, earlierSeconds);

    app.setRecordingState(RecordingState::recording);
    ++run_;

    elapsedTimer_ = ScopedTimer(services_.loop, services_.loop.startRepeating(kElapsedTick, [this] { tickElapsed(); }));
    finisher_.begin(chooseLiveModel(resumingFrom.has_value()));
    supervisor_.begin();

    services_.navigation.setSelectedDestination(SidebarDestination::liveRecording());
    services_.navigation.showMainWindow();

    if (services_.startSound != nullptr) services_.startSound->play();
    log.info("Recording started: {}", meeting.title);
    if (onRecordingStarted) onRecordingStarted(meeting);
}

// --- Pause and resume --------------------------------------------------------------

void RecordingCoordinator::pauseRecording() {
    AppState& app = services_.appState;
    if (app.recordingState() != RecordingState::recording) return;
    app.setRecordingState(RecordingState::paused);
    supervisor_.setPaused(true);
    elapsedTimer_.reset();
    services_.chunkedTranscription.stopLoop();
    if (services_.spool != nullptr) services_.spool->setPaused(true);
    services_.transcript.cancelPreviewThrottle();
    log.info("Recording paused");
}

void RecordingCoordinator::resumeRecording() {
    AppState& app = services_.appState;
    if (app.recordingState() != RecordingState::paused) return;
    app.setRecordingState(RecordingState::recording);
    supervisor_.setPaused(false);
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
    app.setRecordingState(RecordingState::exporting);
    services_.transcript.cancelPreviewThrottle();
    const std::uint64_t run = run_;
    supervisor_.stop(lifetime_.guard([this, run] { finishStop(run); }));
}

void RecordingCoordinator::finishStop(std::uint64_t run) {
    if (run != run_) return;
    services_.appState.setRecordingState(RecordingState::processing);
    services_.chunkedTranscription.stopLoop();
    finisher_.finish(lifetime_.guard([this] { recordingOver(); }));
}

std::optional<std::string> RecordingCoordinator::chooseLiveModel(bool resumed) {
    TranscriptionService& speech = services_.chunkedTranscription.transcriptionService();
    // The work that competes with the recording for the processor stops.
    if (services_.improver != nullptr) services_.improver->cancel();
    if (services_.modelSpeeds == nullptr) return std::nullopt;
    services_.modelSpeeds->recordingStarted();
    const LiveModelPlan plan = services_.modelSpeeds->planForRecording();
    // A resumed meeting's recorded audio is only its newest part: nothing
    // could write the whole text again, so the chosen model writes it live.
    const bool useFaster =
        plan.improveAfterRecording && !resumed && services_.improver != nullptr && services_.spool != nullptr;
    speech.setFinalPassesOnPreviewModel(useFaster);
    if (!useFaster) return std::nullopt;
    log.info("Live text from {}; {} writes the final text once the recording stops", plan.liveModel, plan.finalModel);
    return plan.finalModel;
}

void RecordingCoordinator::recordingOver() {
    services_.chunkedTranscription.transcriptionService().setFinalPassesOnPreviewModel(false);
    services_.appState.setRecordingState(RecordingState::idle);
    elapsedTimer_.reset();
    supervisor_.end();
}

void RecordingCoordinator::tickElapsed() {
    elapsedTime_ += 1.0;
    services_.appState.setFormattedElapsedTime(formattedDuration(elapsedTime_));
}

// --- What the captures report ------------------------------------------------------

void RecordingCoordinator::captureWarning(const std::string& warning) { services_.appState.addWarning(warning); }

void RecordingCoordinator::captureWarningWithdrawn(const std::string& warning) {
    services_.appState.removeWarning(warning);
}

void RecordingCoordinator::systemAudioUnavailable() { services_.appState.setSystemAudioAvailable(false); }

void RecordingCoordinator::systemAudioAvailable() { services_.appState.setSystemAudioAvailable(true); }

void RecordingCoordinator::otherSideSourceChanged(const std::string& description) {
    // In the live panel, and in the meeting's file when it is written.
    services_.appState.setOtherSideSource(description);
    std::optional<Meeting> meeting = services_.appState.currentMeeting();
    if (!meeting || description.empty() || meeting->otherSideSource == description) return;
    meeting->otherSideSource = description;
    services_.appState.setCurrentMeeting(std::move(meeting));
}

void RecordingCoordinator::captureStarted() {
    // A pause during the start-up leaves the loop to resumeRecording().
    if (services_.appState.recordingState() == RecordingState::recording) {
        services_.chunkedTranscription.startLoop();
    }
}

void RecordingCoordinator::captureGap(const CaptureGap& gap) {
    // In the transcript where the audio is missing, so the file says so too;
    // and as a warning for as long as the recording runs.
    services_.transcript.addNotice(std::chrono::duration<double>(gap.start).count(), gap.transcriptText());
    services_.appState.addWarning(gap.warningText());
}

void RecordingCoordinator::levelsMeasured(float micLevel, float systemAudioLevel) {
    services_.appState.setMicLevel(micLevel);
    services_.appState.setSystemAudioLevel(systemAudioLevel);
}

}  // namespace quillmere

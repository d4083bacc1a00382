#pragma once

// Runs the one recording that can exist at a time: validates a start, creates
// the meeting and drives its states (recording, paused, exporting,
// processing, idle again), the elapsed time and the chunk loop. Two parts do
// the rest: the capture supervisor keeps the microphone and system audio going
// (start-up, health check, restarts, the output device, the chosen
// microphone, the levels) and reports what the user must see back here; the
// meeting finisher autosaves while the recording runs and, after a stop,
// takes the meeting onto disk. The coordinator is the only writer of the
// recording state.
//
// Main loop only. Sequential steps are continuations on the main loop; each
// re-reads the recording state, so a stop or pause that arrives in between
// (even during the 1.5 s start-up) is honoured: after a stop no capture and no
// chunk loop is left running, and a pause keeps the start-up from starting
// the loop. Continuations arriving after the coordinator is gone do nothing.
//
// What the owner must wire: every reference in Services must outlive the
// coordinator; `background` must run its jobs off the main loop (a worker
// pool) and must not run them after the whole-transcript pipeline is gone;
// `fileWork` must run its jobs one at a time, in order (one worker thread),
// and must not run them after the storage and the exporter are gone; empty,
// file work runs on the main loop.
// The chunk loop must have been created on the two captures' buffers. Then
// call appState.setRecordingCoordinator(&coordinator), and connect
// onRecordingStarted / onMeetingExported to run the user's automations.

#include "app/AppState.h"
#include "app/MeetingFinisher.h"
#include "detection/MeetingHandlers.h"
#include "model/Meeting.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "recorder/CaptureSupervisor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillmere {

class AudioDeviceService;
class ChunkedTranscriptionService;
class DateFormatters;
class DefaultOutputWatcher;
class FullTranscriptPipeline;
class LiveTranscript;
class MarkdownExportService;
class MeetingConfiguration;
class MeetingDetectionService;
class MicAudioCapture;
class Navigation;
class NotificationService;
class RecordingSpool;
class SpeechModels;
class SystemAudioCapture;
class ModelSpeeds;
class TranscriptImprover;
class TranscriptStorageService;

// The one sound played when a recording starts; the audio layer implements it.
class StartSound {
public:
    virtual ~StartSound() = default;
    virtual void play() = 0;
};

class RecordingCoordinator final : public RecordingControl, private CaptureSupervisor::Listener {
public:
    static constexpr Duration kElapsedTick = std::chrono::seconds(1);

    using Submit = MeetingFinisher::Submit;

    struct Services {
        MainLoop& loop;
        AppState& appState;
        LiveTranscript& transcript;  // emptied or continued at a start, its throttle stopped
        MeetingLibrary& library;     // the list read again once a meeting is saved
        SpeechModels& models;        // no start without a model
        Navigation& navigation;      // the recording, then the saved meeting, selected
        MicAudioCapture& micCapture;
        SystemAudioCapture& systemAudioCapture;
        ChunkedTranscriptionService& chunkedTranscription;
        TranscriptStorageService& transcriptStorage;
        const MarkdownExportService& markdownExport;
        MeetingConfiguration& config;
        const FullTranscriptPipeline& fullTranscriptPipeline;
        const DateFormatters& formatters;  // the default title's date
        Submit background;                 // the whole-transcript pass
        Executor fileWork;                 // serial; empty: on the main loop
        DefaultOutputWatcher* outputWatcher = nullptr;
        StartSound* startSound = nullptr;
        // Keeps the recording's audio on disk for a crash recovery; none: not kept.
        RecordingSpool* spool = nullptr;
        // The chosen microphone; none: the default input.
        AudioDeviceService* audioDevices = nullptr;
        // Told when a recording it started ends; none: no detection.
        MeetingDetectionService* meetingDetection = nullptr;
        // "Meeting saved" and the failures the user must hear of; none: the log only.
        NotificationService* notifications = nullptr;
        // Which model transcribes live when the chosen one cannot keep up;
        // none: the chosen one always.
        ModelSpeeds* modelSpeeds = nullptr;
        // Rewrites the transcript with the chosen model afterwards; none: the live text stays.
        TranscriptImprover* improver = nullptr;
    };

    explicit RecordingCoordinator(Services services);
    ~RecordingCoordinator() override;
    RecordingCoordinator(const RecordingCoordinator&) = delete;
    RecordingCoordinator& operator=(const RecordingCoordinator&) = delete;

    // All four return at once; refusals show up as a message on the state.
    // With `resumingFrom` the new recording continues that meeting (its
    // segments and notes are already in the state's liveSegments and
    // meetingNotes) under its title.
    // `language` ("auto" or a code, as parseLanguageChoice returns it) is
    // this recording's instead of the setting's; a resumed meeting keeps the
    // language it was in.
    void startRecording(const std::string& title, const std::optional<Meeting>& resumingFrom,
                        const std::optional<std::string>& language = std::nullopt);
    void pauseRecording();
    void resumeRecording();
    void stopRecording() override;

    // RecordingControl, for meeting detection and notifications.
    bool isRecording() const override;
    void startRecording(const std::string& title) override { startRecording(title, std::nullopt); }

    double elapsedTime() const { return elapsedTime_; }
    bool hasOutputListener() const { return supervisor_.hasOutputListener(); }

    // Automations: called on the main loop when a recording has begun (with
    // the new meeting), and after a meeting's file was written and the
    // meeting kept (with the exported meeting, which carries outputPath).
    std::function<void(const Meeting&)> onRecordingStarted;
    std::function<void(const Meeting&)> onMeetingExported;
    // Once a finished meeting's file holds its final text (see MeetingFinisher).
    std::function<void(const std::filesystem::path&)> onMeetingFileFinal;

private:
    // CaptureSupervisor::Listener: onto the state the user sees.
    void captureWarning(const std::string& warning) override;
    void captureWarningWithdrawn(const std::string& warning) override;
    void systemAudioUnavailable() override;
    void systemAudioAvailable() override;
    void otherSideSourceChanged(const std::string& description) override;
    void captureStarted() override;
    void levelsMeasured(float micLevel, float systemAudioLevel) override;
    void captureGap(const CaptureGap& gap) override;

    void finishStop(std::uint64_t run);
    // Whether the chosen model transcribes this recording live; the model
    // that writes its final text afterwards when a faster one does.
    std::optional<std::string> chooseLiveModel(bool resumed);
    // The meeting's outcome is known: the recording is over.
    void recordingOver();
    void tickElapsed();

    Services services_;
    CaptureSupervisor supervisor_;
    MeetingFinisher finisher_;
    double elapsedTime_ = 0.0;
    ScopedTimer elapsedTimer_;

    // Each start begins a new run; continuations of an older run find it over.
    std::uint64_t run_ = 0;

    Lifetime lifetime_;
};

}  // namespace quillmere

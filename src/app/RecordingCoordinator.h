#pragma once

// Runs the one recording that can exist at a time: validates a start, creates
// the meeting, starts microphone capture, then (1.5 s later) system-audio
// capture with a health check, and the chunk loop; keeps the elapsed time,
// the level meters and a periodic autosave going; follows changes of the
// default output and of the chosen microphone (the default input stands in
// while it is unplugged); restarts a capture that ended by itself (the
// recording goes on with the other side meanwhile, and the user is told); and
// on stop shuts capture down, transcribes the remaining audio, runs the
// whole-transcript pass on a background thread, writes the markdown file and
// hands the finished meeting to the sidebar. It is the only writer of the
// recording state.
//
// Once the file is written the autosave is cleared, so the next start never
// brings back a meeting that was saved (and perhaps deleted or edited since).
// When the file cannot be written the user is told so, and the autosave is
// rewritten with the finished meeting: the next start writes it.
//
// The working copy of the meeting lives in the application state
// (currentMeeting, liveSegments, meetingNotes); the coordinator keeps none.
//
// Main loop only. Sequential steps are continuations on the main loop; each
// re-reads the recording state, so a stop or pause that arrives in between
// (even during the 1.5 s start-up) is honoured: after a stop no capture and no
// chunk loop is left running, and a pause keeps the start-up from starting
// the loop. Continuations arriving after the coordinator is gone do nothing.
//
// File work (the autosave, the export, clearing and listing the folder) runs
// through `fileWork`, one job at a time in order, and its results come back
// to the main loop: a slow disk never stalls the loop.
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
#include "audio/AudioInputDevice.h"
#include "detection/MeetingHandlers.h"
#include "model/Meeting.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "platform/Subscription.h"
#include "platform/WorkerPool.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere {

class AudioCaptureError;
class AudioDeviceService;
class ChunkedTranscriptionService;
class DateFormatters;
class DefaultOutputWatcher;
class FullTranscriptPipeline;
class MarkdownExportService;
class MeetingConfiguration;
class MeetingDetectionService;
class MicAudioCapture;
class Navigation;
class NotificationService;
class RecordingSpool;
class SpeechModels;
class SystemAudioCapture;
class TranscriptStorageService;

// The one sound played when a recording starts; the audio layer implements it.
class StartSound {
public:
    virtual ~StartSound() = default;
    virtual void play() = 0;
};

class RecordingCoordinator final : public RecordingControl {
public:
    static constexpr Duration kElapsedTick = std::chrono::seconds(1);
    static constexpr Duration kAutosaveInterval = std::chrono::seconds(30);
    static constexpr Duration kLevelInterval = std::chrono::milliseconds(100);
    static constexpr Duration kSystemAudioStartDelay = std::chrono::milliseconds(1500);
    static constexpr Duration kFirstHealthCheckDelay = std::chrono::seconds(5);
    static constexpr Duration kLaterHealthCheckDelay = std::chrono::seconds(3);
    static constexpr Duration kHealthCheckRestartPause = std::chrono::milliseconds(500);
    static constexpr Duration kOutputChangeRestartDelay = std::chrono::milliseconds(1500);
    static constexpr std::int64_t kHealthCheckAttempts = 3;
    static constexpr std::int64_t kHealthCheckWindowSamples = 16'000;
    static constexpr float kHealthCheckMinimumRms = 0.001f;
    // A microphone capture that ended by itself is started again this long
    // after, up to this many times.
    static constexpr Duration kCaptureRecoveryDelay = std::chrono::milliseconds(1500);
    static constexpr std::int64_t kCaptureRecoveryAttempts = 3;

    // Runs a job on another thread.
    using Submit = std::function<void(std::function<void()>)>;

    struct Services {
        MainLoop& loop;
        AppState& appState;
        MeetingLibrary& library;  // the list read again once a meeting is saved
        SpeechModels& models;     // no start without a model
        Navigation& navigation;   // the recording, then the saved meeting, selected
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
    };

    explicit RecordingCoordinator(Services services);
    // Removes the output listener and ends the timers.
    ~RecordingCoordinator() override;
    RecordingCoordinator(const RecordingCoordinator&) = delete;
    RecordingCoordinator& operator=(const RecordingCoordinator&) = delete;

    // All four return at once; refusals show up as a message on the state.
    // With `resumingFrom` the new recording continues that meeting (its
    // segments and notes are already in the state's liveSegments and
    // meetingNotes) under its title.
    void startRecording(const std::string& title, const std::optional<Meeting>& resumingFrom);
    void pauseRecording();
    void resumeRecording();
    void stopRecording() override;

    // RecordingControl, for meeting detection and notifications.
    bool isRecording() const override;
    void startRecording(const std::string& title) override { startRecording(title, std::nullopt); }

    double elapsedTime() const { return elapsedTime_; }
    bool hasOutputListener() const { return outputListenerInstalled_; }

    // Automations: called on the main loop when a recording has begun (with
    // the new meeting), and after a meeting's file was written and the
    // meeting kept (with the exported meeting, which carries outputPath).
    std::function<void(const Meeting&)> onRecordingStarted;
    std::function<void(const Meeting&)> onMeetingExported;

private:
    void after(Duration delay, std::function<void()> job);
    // True while recording run `run` has not begun to stop.
    bool isCapturing(std::uint64_t run) const;

    void captureStartUp(std::uint64_t run);
    void startSystemAudio(std::uint64_t run, std::function<void()> then);
    void startHealthCheck(std::uint64_t run);
    void healthCheckStep(std::uint64_t run, std::uint64_t check, std::int64_t attempt);
    bool healthCheckCancelled(std::uint64_t run, std::uint64_t check) const;
    void microphoneEnded(const AudioCaptureError& error);
    void recoverMicrophone(std::uint64_t run, std::int64_t attempt);
    void systemAudioEnded(const AudioCaptureError& error);
    void installOutputListener();
    void removeOutputListener();
    void outputDeviceChanged();
    void chosenMicrophoneChanged(std::uint64_t run, bool missing);
    void restartMicrophone(std::uint64_t run, std::optional<AudioDeviceId> deviceID);

    void finishStop(std::uint64_t run);
    void exportMeeting(std::uint64_t run);
    void exported(std::uint64_t run, std::shared_ptr<Meeting> meeting,
                  Result<std::filesystem::path, std::string> written);
    void complete(std::uint64_t run, std::optional<std::string> saveError);
    void selectMeeting(std::uint64_t run, std::optional<std::filesystem::path> outputPath);
    void autosave();
    // What becomes of a recording's spooled audio once its meeting is settled.
    struct SpoolFate {
        enum class Kind {
            discard,          // a saved meeting (without kept audio), or an empty one
            keepForRecovery,  // the save failed: the next start writes the meeting
            keepNextToFile,   // "Keep audio recordings": joined into a file beside the transcript
        };
        Kind kind = Kind::discard;
        std::filesystem::path transcript;  // keepNextToFile's transcript
    };
    void settleSpool(std::uint64_t run, SpoolFate fate);
    void keepAudioNextTo(std::filesystem::path transcript, std::filesystem::path spoolFolder);
    // Runs `work` on the file worker, then `done(result)` on the main loop
    // while the coordinator lives.
    template <class Work, class Done>
    void onFileWorker(Work work, Done done);
    void tickElapsed();
    void updateLevels();
    void stopTimers();

    Services services_;
    double elapsedTime_ = 0.0;
    ScopedTimer elapsedTimer_;
    ScopedTimer autosaveTimer_;
    ScopedTimer levelTimer_;
    bool outputListenerInstalled_ = false;
    bool autosaveInFlight_ = false;
    // The chosen microphone is missing, so the capture runs on the default
    // input until the device is back; the warning that says so.
    bool micOnDefaultInstead_ = false;
    std::string micFallbackWarning_;
    // The spool of the run that finished capturing: its folder once its files
    // are closed, and what to do with it if the meeting was settled before.
    std::uint64_t spoolRun_ = 0;
    bool spoolClosed_ = false;
    std::optional<std::filesystem::path> spoolFolder_;
    std::optional<SpoolFate> spoolFate_;
    Subscription chosenMicWatch_;

    // Each start begins a new run; continuations of an older run find it over.
    std::uint64_t run_ = 0;
    // Each health check (and its cancellation) takes a new number.
    std::uint64_t healthCheck_ = 0;

    Lifetime lifetime_;
};

}  // namespace quillmere

#pragma once

// Takes a recording's meeting onto disk. While the recording runs it keeps an
// autosave every 30 s; once the captures have stopped it transcribes the
// audio left in the buffers, runs the whole-transcript pass on a background
// thread, writes the markdown file, settles the recording's spooled audio and
// hands the finished meeting to the sidebar. A meeting without words or
// notes leaves no file and no autosave.
//
// Once the file is written the autosave is cleared, so the next start never
// brings back a meeting that was saved (and perhaps deleted or edited since).
// When the file cannot be written the user is told so, and the autosave is
// rewritten with the finished meeting: the next start writes it.
//
// The working copy of the meeting lives in the application state
// (currentMeeting, liveSegments, meetingNotes); the finisher keeps none.
//
// Main loop only. Continuations arriving after the finisher is gone do
// nothing. File work (the autosave, the export, clearing the folder) runs
// through `fileWork`, one job at a time in order, and its results come back
// to the main loop: a slow disk never stalls the loop.
//
// What the owner must wire: every reference in Services must outlive the
// finisher; `background` must run its jobs off the main loop (a worker pool)
// and must not run them after the whole-transcript pipeline is gone;
// `fileWork` must run its jobs one at a time, in order (one worker thread),
// and must not run them after the storage and the exporter are gone; empty,
// file work runs on the main loop.

#include "model/Meeting.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "platform/WorkerPool.h"
#include "transcription/MeetingRetranscription.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere {

class AppState;
class LiveTranscript;
class ChunkedTranscriptionService;
class FullTranscriptPipeline;
class MarkdownExportService;
class MeetingConfiguration;
class MeetingDetectionService;
class MeetingLibrary;
class Navigation;
class NotificationService;
class RecordingSpool;
class TranscriptImprover;
class TranscriptStorageService;

class MeetingFinisher {
public:
    static constexpr Duration kAutosaveInterval = std::chrono::seconds(30);

    // Runs a job on another thread.
    using Submit = std::function<void(std::function<void()>)>;

    struct Services {
        MainLoop& loop;
        AppState& appState;
        LiveTranscript& transcript;  // the segments written
        MeetingLibrary& library;     // the list read again once the meeting is settled
        Navigation& navigation;      // the saved meeting selected, or the live page after an empty one
        // Transcribes the buffers' tail; tells how far the autosaved text goes.
        ChunkedTranscriptionService& chunkedTranscription;
        TranscriptStorageService& transcriptStorage;
        const MarkdownExportService& markdownExport;
        MeetingConfiguration& config;
        const FullTranscriptPipeline& fullTranscriptPipeline;
        Submit background;  // the whole-transcript pass
        Executor fileWork;  // serial; empty: on the main loop
        // The recording's audio on disk; none: not kept.
        RecordingSpool* spool = nullptr;
        // Told that the recording it started is over; none: no detection.
        MeetingDetectionService* meetingDetection = nullptr;
        // "Meeting saved" and the failures the user must hear of; none: the log only.
        NotificationService* notifications = nullptr;
        // Rewrites a saved meeting's transcript with the chosen model when a
        // faster one wrote the live text; none: the live text stays.
        TranscriptImprover* improver = nullptr;
    };

    explicit MeetingFinisher(Services services);
    MeetingFinisher(const MeetingFinisher&) = delete;
    MeetingFinisher& operator=(const MeetingFinisher&) = delete;

    // A recording has begun: its meeting is autosaved every 30 s until it is
    // finished. With `improveWith`, a faster model writes its live text and
    // that model transcribes the recorded audio again once the file is
    // written, its text replacing the live text.
    void begin(std::optional<std::string> improveWith = std::nullopt);
    // The recorded audio will not hold the whole recording: the live text is
    // kept, whichever model wrote it.
    void keepLiveText() { improveWith_.reset(); }
    // The recording's captures have stopped: its meeting is finished. `over`
    // runs once the outcome is known (written, not written, or nothing to
    // write), before the meeting is settled; the autosaves end with it.
    void finish(std::function<void()> over);

    // Called on the main loop after a meeting's file was written and the
    // meeting kept, with the exported meeting (which carries outputPath).
    std::function<void(const Meeting&)> onMeetingExported;
    // Called on the main loop once the meeting's file holds its final text:
    // after the export, or after the chosen model wrote the transcript again
    // (whether or not that worked). Nothing rewrites the file after it.
    std::function<void(const std::filesystem::path&)> onMeetingFileFinal;

private:
    void fileFinal(const std::filesystem::path& file) {
        if (onMeetingFileFinal) onMeetingFileFinal(file);
    }
    void exportMeeting(std::uint64_t run);
    void exported(std::uint64_t run, std::shared_ptr<Meeting> meeting,
                  Result<std::filesystem::path, std::string> written);
    // The outcome is known: the application state gets it, then the recording is over.
    void complete(std::uint64_t run, std::optional<std::string> saveError, bool keptForRecovery = false);
    bool isEmptyMeeting() const;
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
        std::filesystem::path transcript;  // keepNextToFile's transcript, a saved meeting's
        // The model that transcribes the audio again for the saved meeting
        // before the spool is discarded, or from the kept audio.
        std::optional<std::string> improveWith;
    };
    void settleSpool(std::uint64_t run, SpoolFate fate);
    void keepAudioNextTo(std::filesystem::path transcript, std::filesystem::path spoolFolder,
                         std::optional<std::string> improveWith);
    // Transcribes `audio` again with `model` for `transcript`, then runs `then`.
    void improve(std::filesystem::path transcript, RecordedSides audio, std::string model, std::function<void()> then);
    // Runs `work` on the file worker, then `done(result)` on the main loop
    // while the finisher lives.
    template <class Work, class Done>
    void onFileWorker(Work work, Done done);

    Services services_;
    ScopedTimer autosaveTimer_;
    bool autosaveInFlight_ = false;
    std::function<void()> over_;
    // The spool of the run that finished capturing: its folder once its files
    // are closed, and what to do with it if the meeting was settled before.
    std::uint64_t spoolRun_ = 0;
    bool spoolClosed_ = false;
    std::optional<std::filesystem::path> spoolFolder_;
    std::optional<SpoolFate> spoolFate_;
    // The model that writes this run's final text after a faster one wrote it live.
    std::optional<std::string> improveWith_;

    // Each begin() starts a new run; continuations of an older run find it over.
    std::uint64_t run_ = 0;

    Lifetime lifetime_;
};

}  // namespace quillmere

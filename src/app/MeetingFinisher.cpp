#include "app/MeetingFinisher.h"

#include "app/AppState.h"
#include "app/Navigation.h"
#include "app/TranscriptImprover.h"
#include "detection/MeetingDetectionService.h"
#include "detection/NotificationService.h"
#include "platform/Log.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "recorder/RecordingSpool.h"
#include "recorder/SpoolRecovery.h"
#include "settings/MeetingConfiguration.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "transcription/LiveTranscript.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptStorageService.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quillmere {

namespace {

// A recording's lines share one category, whichever part writes them.
const Logger log("RecordingCoordinator");

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos; }

bool samePath(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

}  // namespace

MeetingFinisher::MeetingFinisher(Services services) : services_(std::move(services)) {}

template <class Work, class Done>
void MeetingFinisher::onFileWorker(Work work, Done done) {
    static const Executor onTheLoop = [](std::function<void()> job) { job(); };
    runThenOnLoop(services_.fileWork ? services_.fileWork : onTheLoop, services_.loop, std::move(work),
                  lifetime_.guard(std::move(done)));
}

void MeetingFinisher::begin(std::optional<std::string> improveWith) {
    ++run_;
    improveWith_ = std::move(improveWith);
    autosaveTimer_ =
        ScopedTimer(services_.loop, services_.loop.startRepeating(kAutosaveInterval, [this] { autosave(); }));
}

// --- Finishing ----------------------------------------------------------------------

void MeetingFinisher::finish(std::function<void()> over) {
    over_ = std::move(over);
    const std::uint64_t run = run_;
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
    if (services_.appState.currentMeeting()) {
        services_.chunkedTranscription.processTail(lifetime_.guard([this, run] { exportMeeting(run); }));
    } else {
        exportMeeting(run);
    }
}

void MeetingFinisher::exportMeeting(std::uint64_t run) {
    AppState& app = services_.appState;
    if (run != run_) return;
    if (!app.currentMeeting()) {
        complete(run, std::nullopt);
        return;
    }
    auto meeting = std::make_shared<Meeting>(*app.currentMeeting());
    meeting->endTime = services_.loop.wallNow();
    meeting->segments = services_.transcript.segments();
    meeting->notes = app.meetingNotes();
    const TranscriptionService& speech = services_.chunkedTranscription.transcriptionService();
    meeting->language = speech.transcriptLanguage();
    meeting->translatedToEnglish = speech.sessionChoice().translate;
    const std::string textLanguage = speech.textLanguage();
    if (const auto detected = speech.sessionLanguage(); detected && *detected != services_.config.lastLanguage.get())
        services_.config.lastLanguage.set(*detected);

    // The whole-transcript pass runs off the main loop; the result comes back to it.
    MainLoop& loop = services_.loop;
    const FullTranscriptPipeline& pipeline = services_.fullTranscriptPipeline;
    auto segments = std::make_shared<std::vector<TranscriptSegment>>(meeting->segments);
    services_.background([&loop, &pipeline, segments, meeting, textLanguage, lifetime = lifetime_.handle(), this, run] {
        *segments = pipeline.process(std::move(*segments), textLanguage);
        loop.post([segments, meeting, lifetime, this, run] {
            if (!lifetime.alive() || run != run_) return;
            meeting->segments = *segments;
            services_.transcript.setSegments(std::move(*segments));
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

void MeetingFinisher::exported(std::uint64_t run, std::shared_ptr<Meeting> meeting,
                               Result<std::filesystem::path, std::string> written) {
    if (run != run_) return;
    AppState& app = services_.appState;
    if (written.ok()) {
        meeting->outputPath = written.value();
        app.setCurrentMeeting(*meeting);
        complete(run, std::nullopt);
        return;
    }
    const std::string saveError = written.error();
    log.error("Export failed: {}", saveError);
    app.setErrorMessage("Export failed: " + saveError);
    app.setCurrentMeeting(*meeting);
    if (isEmptyMeeting()) {
        complete(run, saveError);
        return;
    }
    // The text lives only in memory now. The autosave gets the finished
    // meeting, so the next start writes it (the retry); the recording is over
    // once it is known whether that copy could be kept.
    // Its text is complete: a recovery only writes it, and keeps its audio until then.
    autosaveTimer_.reset();
    const TranscriptStorageService& storage = services_.transcriptStorage;
    onFileWorker(
        [&storage, finished = *meeting, folder = services_.config.outputDirectory.get()] {
            return storage.autosave(finished, folder, std::numeric_limits<double>::max());
        },
        [this, run, saveError](bool keptForRecovery) { complete(run, saveError, keptForRecovery); });
}

bool MeetingFinisher::isEmptyMeeting() const {
    // The recorder's own notices (an outage's gap) are not something said.
    const auto& segments = services_.transcript.segments();
    return std::all_of(segments.begin(), segments.end(),
                       [](const TranscriptSegment& segment) { return isTranscriptNotice(segment); }) &&
           isBlank(services_.appState.meetingNotes());
}

void MeetingFinisher::complete(std::uint64_t run, std::optional<std::string> saveError, bool keptForRecovery) {
    if (run != run_) return;
    AppState& app = services_.appState;
    const bool empty = isEmptyMeeting();
    RecordingOutcome outcome;
    if (const auto& current = app.currentMeeting()) outcome.meetingId = current->id;
    if (empty || !app.currentMeeting()) {
        outcome.kind = RecordingOutcome::Kind::empty;
    } else if (saveError) {
        outcome.kind = RecordingOutcome::Kind::notSaved;
        outcome.error = *saveError;
        outcome.keptForRecovery = keptForRecovery;
    } else {
        outcome.kind = RecordingOutcome::Kind::saved;
        outcome.file = app.currentMeeting()->outputPath;
    }
    // Known before the state is idle again: whoever waits for the stop reads it then.
    app.setLastRecordingOutcome(std::move(outcome));
    if (auto over = std::exchange(over_, nullptr)) over();
    autosaveTimer_.reset();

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
        settleSpool(run, {SpoolFate::Kind::keepForRecovery, {}, std::nullopt});
        if (notifications != nullptr) notifications->sendSaveFailedNotification(finished, *saveError, keptForRecovery);
        log.error("Recording stopped — transcript not saved: {} ({})", *saveError,
                  std::string(keptForRecovery ? "kept in the autosave for the next start"
                                              : "the autosave could not be written either"));
        if (!keptForRecovery) {
            app.addWarning("The unsaved meeting could not be kept for recovery either");
        }
        services_.library.reloadRecentMeetings();
        return;
    }

    // The file is the meeting now: the autosave would only bring it back.
    onFileWorker([&storage, folder] { storage.clearAutosave(folder); }, [] {});
    // A faster model wrote the live text: the chosen one writes the final
    // text from the recorded audio, which waits for it.
    std::optional<std::string> improveWith;
    if (finished.outputPath && services_.improver != nullptr) improveWith = improveWith_;
    if (services_.config.keepAudioRecordings.get() && finished.outputPath) {
        settleSpool(run, {SpoolFate::Kind::keepNextToFile, *finished.outputPath, improveWith});
    } else if (finished.outputPath) {
        settleSpool(run, {SpoolFate::Kind::discard, *finished.outputPath, improveWith});
    } else {
        settleSpool(run, {});
    }
    if (notifications != nullptr) notifications->sendCompletionNotification(finished);
    selectMeeting(run, finished.outputPath);
    log.info("Recording stopped and exported");
    if (finished.outputPath && onMeetingExported) onMeetingExported(finished);
    // Without a second transcription the file is final now; with one, once it is done.
    if (finished.outputPath && !improveWith) fileFinal(*finished.outputPath);
}

void MeetingFinisher::selectMeeting(std::uint64_t run, std::optional<std::filesystem::path> outputPath) {
    services_.library.reloadRecentMeetings([this, run, outputPath = std::move(outputPath)] {
        AppState& app = services_.appState;
        // A recording started meanwhile keeps the view on itself.
        if (run != run_ || app.recordingState() != RecordingState::idle) return;
        const auto& recent = services_.library.meetings();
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

// --- Autosave ------------------------------------------------------------------------

void MeetingFinisher::autosave() {
    AppState& app = services_.appState;
    if (!app.currentMeeting()) return;
    if (autosaveInFlight_) {
        // The disk has not finished the previous copy: one at a time, the
        // newest content goes with the next tick.
        log.error("Autosave skipped: the previous one is still being written");
        return;
    }
    Meeting copy = *app.currentMeeting();
    copy.segments = services_.transcript.segments();  // previews included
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

// --- The spooled audio -----------------------------------------------------------------

void MeetingFinisher::settleSpool(std::uint64_t run, SpoolFate fate) {
    if (services_.spool == nullptr || run != spoolRun_) {
        // No audio to transcribe again: the file as written is final.
        if (fate.improveWith) fileFinal(fate.transcript);
        return;
    }
    if (!spoolClosed_) {
        // Its files are still being closed: settled when they are.
        spoolFate_ = std::move(fate);
        return;
    }
    if (!spoolFolder_ && fate.improveWith) fileFinal(fate.transcript);
    if (spoolFolder_) {
        switch (fate.kind) {
        case SpoolFate::Kind::discard:
            if (fate.improveWith) {
                // The spool's sides are the recording's audio; it goes once
                // they are read (a quit midway leaves it to the next start,
                // which clears it: the meeting has its file).
                const auto folder = *spoolFolder_;
                std::error_code error;
                const auto others = folder / RecordingSpool::kOthersFile;
                RecordedSides audio{folder / RecordingSpool::kMicrophoneFile, 0,
                                    std::filesystem::exists(others, error) ? std::optional(others) : std::nullopt, 0};
                improve(std::move(fate.transcript), std::move(audio), *fate.improveWith,
                        [this, folder] { services_.spool->remove(folder); });
            } else {
                services_.spool->remove(*spoolFolder_);
            }
            break;
        case SpoolFate::Kind::keepForRecovery: break;
        case SpoolFate::Kind::keepNextToFile:
            keepAudioNextTo(std::move(fate.transcript), *spoolFolder_, std::move(fate.improveWith));
            break;
        }
    }
    spoolFolder_.reset();
    spoolFate_.reset();
    spoolRun_ = 0;
}

void MeetingFinisher::improve(std::filesystem::path transcript, RecordedSides audio, std::string model,
                              std::function<void()> then) {
    const TranscriptionService& speech = services_.chunkedTranscription.transcriptionService();
    // The language the recording settled on is the one to decode in.
    SpeechLanguage language = speech.sessionChoice();
    if (auto settled = speech.sessionLanguage()) language.choice = *settled;
    services_.improver->improve(
        TranscriptImprover::Job{transcript, std::move(audio), std::move(model), std::move(language)},
        lifetime_.guard([this, then = std::move(then), transcript](bool) {
            then();
            fileFinal(transcript);
        }));
}

void MeetingFinisher::keepAudioNextTo(std::filesystem::path transcript, std::filesystem::path spoolFolder,
                                      std::optional<std::string> improveWith) {
    const TranscriptStorageService& storage = services_.transcriptStorage;
    onFileWorker(
        [&storage, transcript, spoolFolder]() -> Result<std::filesystem::path, std::string> {
            auto kept = RecordingSpool::keepAudio(spoolFolder, transcript, storage);
            if (!kept) {
                // The user asked for the audio: it is never deleted, only set aside.
                if (auto aside = SpoolRecovery::keepAside(spoolFolder)) {
                    return fail(kept.error() + "; it is kept in " + aside->string());
                }
                return fail(kept.error() + "; it stays in " + spoolFolder.string());
            }
            // The meeting is saved with its audio: the spool has no other use.
            std::error_code ignored;
            std::filesystem::remove_all(spoolFolder, ignored);
            return kept;
        },
        [this, transcript,
         improveWith = std::move(improveWith)](const Result<std::filesystem::path, std::string>& kept) {
            if (kept) {
                log.info("Audio kept: {}", kept->string());
                // From the kept audio: a quit midway loses neither it nor the live text.
                if (improveWith) improve(transcript, RecordedSides{*kept, 0, *kept, 1}, *improveWith, [] {});
            } else {
                log.error("The meeting's audio could not be kept: {}", kept.error());
                services_.appState.addWarning("The meeting's audio could not be kept: " + kept.error());
                if (improveWith) fileFinal(transcript);
            }
        });
}

}  // namespace quillmere

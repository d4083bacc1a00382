#pragma once

// After a recording whose live text came from a faster model than the chosen
// one (the chosen one could not keep up on this computer), the chosen model
// transcribes the recorded audio again and its text takes the place of the
// transcript section of the meeting's file; notes, the summary and the front
// matter stay. The user sees "Improving transcript…" with the fraction done
// (the application state's transcriptImprovement).
//
// The work runs on a thread of its own. Until the new text is complete the
// file keeps the live text, replaced in one atomic step: quitting midway, or
// a recording that starts meanwhile (which needs the processor), stops the
// work and leaves the live text as it is.
//
// Main loop only, except the work itself.

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "platform/WorkerPool.h"
#include "speech/SpeechEngine.h"
#include "speech/TranscriptionService.h"
#include "transcription/MeetingRetranscription.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere {

class AppState;
class PostProcessingPipeline;

class TranscriptImprover {
public:
    struct Job {
        std::filesystem::path transcript;  // the meeting's file, with the live text
        RecordedSides audio;               // the recording's sides, on its time axis
        std::string model;                 // the chosen model
        SpeechLanguage language;
    };
    // The fraction done; called on the worker thread.
    using Progress = std::function<void(double)>;
    // Does a job on the worker thread; stops early (and fails) once `cancel` is true.
    using Work = std::function<Result<void, std::string>(const Job&, const std::atomic<bool>& cancel, const Progress&)>;

    struct Services {
        MainLoop& loop;
        AppState& state;  // the progress the user sees, a failure as a warning
        Work work;
        // Runs the work off the main loop, one job at a time; it must not run
        // them after the improver's work function is gone.
        Executor worker;
    };

    explicit TranscriptImprover(Services services);
    ~TranscriptImprover();  // stops the work in progress
    TranscriptImprover(const TranscriptImprover&) = delete;
    TranscriptImprover& operator=(const TranscriptImprover&) = delete;

    // Starts `job`; one running already is stopped first. `done` runs on the
    // main loop with whether the file now holds the chosen model's text.
    void improve(Job job, std::function<void(bool improved)> done = {});
    // Stops the work in progress; the file keeps the live text.
    void cancel();
    bool isRunning() const { return running_ != nullptr; }

    // The real work: the chosen model loaded through `loader` into a file
    // transcriber, the text cleaned by `pipeline`.
    static Work fileTranscriberWork(std::shared_ptr<SpeechEngineLoader> loader,
                                    std::shared_ptr<const PostProcessingPipeline> pipeline);

private:
    struct Running;
    void finished(const std::shared_ptr<Running>& running, Result<void, std::string> outcome);

    Services services_;
    std::shared_ptr<Running> running_;
    Lifetime lifetime_;
};

}  // namespace quillmere

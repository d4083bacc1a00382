#pragma once

// The meetings waiting for an on-device summary, summarized one at a time.
//
// The list is kept in a small JSON file, so that meetings queued before a
// quit or a crash are summarized after the next start. The meeting being
// summarized and its progress ("2 of 5 parts") go to the application state,
// where the meeting view and the HTTP status read them. A failure becomes a
// warning and the meeting leaves the queue; a file that changed while it was
// summarized (the user typed a note) goes to the back of the queue once.
//
// Never while a recording runs: nothing starts while the recorder is busy,
// and a summary in progress is paused (its child process stopped, keeping
// the work done so far) until the recorder is idle again.
//
// Main loop only, except the work itself.

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "platform/Subscription.h"
#include "platform/WorkerPool.h"
#include "summary/MeetingFileSummary.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class AppState;
class ProcessRunner;

class SummaryQueue {
public:
    // Parts of the transcript done and known so far; called on the worker thread.
    using Progress = std::function<void(size_t done, size_t total)>;
    // Summarizes one meeting file on the worker thread. It stops early (and
    // fails) once `cancel` is true, and holds still while `pause` is true.
    using Work = std::function<Result<void, MeetingFileSummaryError>(
        const std::filesystem::path& meeting, const std::atomic<bool>& cancel, const std::atomic<bool>& pause,
        const Progress& progress)>;

    struct Services {
        MainLoop& loop;
        AppState& state;  // the progress the user sees, failures as warnings; its recorder state is watched
        Work work;
        // Runs the work off the main loop; the queue gives it one job at a time.
        Executor worker;
        // Where the list is kept (in the application's data folder).
        std::filesystem::path storeFile;
        // Whether a summary model is installed; empty: always.
        std::function<bool()> hasModel = {};
    };

    // What the user sees when no model can write a summary.
    static constexpr const char* kNoModel = "No summary model is installed; add one in Settings, Models";

    // Reads the list kept by the last run (a corrupt one is moved aside) and
    // starts the first meeting unless a recording runs.
    explicit SummaryQueue(Services services);
    ~SummaryQueue();  // stops the summary in progress; the list stays for the next start
    SummaryQueue(const SummaryQueue&) = delete;
    SummaryQueue& operator=(const SummaryQueue&) = delete;

    // Adds a meeting file at the back and returns its place, 1 being the one
    // summarized now; a meeting already queued keeps its place.
    size_t add(const std::filesystem::path& meeting);
    // The same when a summary model is installed; otherwise why not.
    Result<size_t, std::string> request(const std::filesystem::path& meeting);
    bool hasModel() const { return !services_.hasModel || services_.hasModel(); }
    // Takes a meeting out of the queue, stopping its summary when it runs;
    // false when it was not queued.
    bool cancel(const std::filesystem::path& meeting);
    // The place of a meeting, 1 being the one summarized now.
    std::optional<size_t> position(const std::filesystem::path& meeting) const;

    // The real work: quillmere-summarizer `program` run through `runner` with
    // the model `findModel` names when the work starts (none: the work fails).
    static Work summarizerWork(ProcessRunner& runner, std::filesystem::path program,
                               std::function<std::optional<std::filesystem::path>()> findModel,
                               unsigned contextTokens = 4096, unsigned answerTokens = 512);

private:
    struct Entry {
        std::filesystem::path meeting;
        bool retried = false;  // it changed once while summarized already
    };
    struct Running;

    void load();
    void save() const;
    void startNext();
    void finished(const std::shared_ptr<Running>& running, const Result<void, MeetingFileSummaryError>& outcome);
    void recorderChanged();
    void publish();
    bool recorderBusy() const;

    Services services_;
    std::vector<Entry> entries_;  // the first is the one running, when running_ is set
    std::shared_ptr<Running> running_;
    size_t partsDone_ = 0;
    size_t partsTotal_ = 0;
    Subscription stateSubscription_;
    Lifetime lifetime_;
};

}  // namespace quillmere

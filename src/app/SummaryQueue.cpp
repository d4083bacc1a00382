/*
 * Runs the persisted queue of meetings to summarize, whose front entry is the running one while
 * running_ is set. Each change to the list is saved, then startNext and publish follow in that
 * order. startNext hands the work to the worker with a shared Running record that holds the cancel
 * and pause flags. Progress and the outcome come back on the main loop and are dropped once the
 * queue is gone or running_ holds another record. Recorder state changes from AppState pause a
 * running summary or start the next one.
 */
#include "app/SummaryQueue.h"

#include "app/AppState.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "summary/SummarizerProcess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace quillmere {

namespace {

const Logger log("SummaryQueue");

using Kind = MeetingFileSummaryError::Kind;

}  // namespace

// The main loop and the worker job share this record, so the flags are atomic and the record
// outlives a cancel that drops it from running_.
struct SummaryQueue::Running {
    std::filesystem::path meeting;
    std::atomic<bool> cancel{false};
    std::atomic<bool> pause{false};
};

SummaryQueue::SummaryQueue(Services services) : services_(std::move(services)) {
    load();
    stateSubscription_ = services_.state.observe(lifetime_.guard([this](const AppState::Property& property) {
        if (property == AppState::Property::recordingState) recorderChanged();
    }));
    startNext();
    publish();
}

SummaryQueue::~SummaryQueue() {
    if (running_) {
        // Clearing pause as well lets a job held still by it see the cancel and stop.
        running_->cancel.store(true);
        running_->pause.store(false);
    }
    lifetime_.end();
}

size_t SummaryQueue::add(const std::filesystem::path& meeting) {
    // A duplicate gets its existing place back without another save or publish.
    if (auto place = position(meeting)) return *place;
    entries_.push_back(Entry{meeting, false});
    log.info("{} waits for its summary", meeting.string());
    save();
    startNext();
    publish();
    // The new entry is last, so its place is the list size: 3 when two are ahead of it.
    return entries_.size();
}

Result<size_t, std::string> SummaryQueue::request(const std::filesystem::path& meeting) {
    if (!hasModel()) return fail(std::string(kNoModel));
    return add(meeting);
}

bool SummaryQueue::cancel(const std::filesystem::path& meeting) {
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.meeting == meeting; });
    if (found == entries_.end()) return false;
    // Only the front entry can be running; any other is just taken out of the list.
    const bool wasRunning = running_ && found == entries_.begin();
    entries_.erase(found);
    log.info("The summary of {} was cancelled", meeting.string());
    if (wasRunning) {
        running_->cancel.store(true);
        running_->pause.store(false);
        // With running_ reset, the job's late progress and outcome fail the identity checks and
        // are ignored.
        running_.reset();
    }
    save();
    startNext();
    publish();
    return true;
}

std::optional<size_t> SummaryQueue::position(const std::filesystem::path& meeting) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].meeting == meeting) return i + 1;
    }
    return std::nullopt;
}

bool SummaryQueue::recorderBusy() const { return services_.state.recordingState() != RecordingState::idle; }

void SummaryQueue::recorderChanged() {
    const bool busy = recorderBusy();
    if (running_) {
        // exchange returns the old value, so the log line appears only when the state really
        // switches.
        if (running_->pause.exchange(busy) != busy) {
            log.info("The summary of {} {}", running_->meeting.string(),
                     busy ? "holds still while the recording runs" : "continues");
        }
    } else if (!busy) {
        startNext();
    }
    publish();
}

void SummaryQueue::startNext() {
    // Nothing starts while one runs, while the list is empty, or while the recorder is not idle.
    if (running_ || entries_.empty() || recorderBusy()) return;
    auto running = std::make_shared<Running>();
    running->meeting = entries_.front().meeting;
    running_ = running;
    partsDone_ = 0;
    partsTotal_ = 0;
    log.info("Summarizing {}", running->meeting.string());

    MainLoop& loop = services_.loop;
    // Progress carries a liveness handle and checks it on the loop together with whether this run
    // is still the current one.
    auto progress = [running, &loop, guard = lifetime_.handle(), this](size_t done, size_t total) {
        loop.post([this, guard, running, done, total] {
            if (!guard.alive() || running_ != running) return;
            partsDone_ = done;
            partsTotal_ = total;
            publish();
        });
    };
    runThenOnLoop(
        services_.worker, loop,
        [work = services_.work, running, progress = std::move(progress)]() -> Result<void, MeetingFileSummaryError> {
            // A cancel that comes between scheduling and starting skips the work.
            if (running->cancel.load()) return fail(MeetingFileSummaryError{Kind::cancelled, "cancelled"});
            return work(running->meeting, running->cancel, running->pause, progress);
        },
        lifetime_.guard(
            [this, running](const Result<void, MeetingFileSummaryError>& outcome) { finished(running, outcome); }));
}

void SummaryQueue::finished(const std::shared_ptr<Running>& running,
                            const Result<void, MeetingFileSummaryError>& outcome) {
    if (running_ != running) return;  // cancelled meanwhile
    running_.reset();
    // The finished entry is the front one, because running_ was set for it and cancel resets
    // running_ when it removes that entry.
    Entry entry = entries_.front();
    entries_.erase(entries_.begin());
    if (outcome) {
        log.info("{} has its summary", entry.meeting.string());
    } else if (outcome.error().kind == Kind::changed && !entry.retried) {
        log.info("{} changed while it was summarized; it is summarized again later", entry.meeting.string());
        entries_.push_back(Entry{entry.meeting, true});
    } else if (outcome.error().kind != Kind::cancelled) {
        log.error("No summary for {}: {}", entry.meeting.string(), outcome.error().description);
        services_.state.addWarning("The meeting " + entry.meeting.stem().string() +
                                   " could not be summarized: " + outcome.error().description);
    }
    save();
    startNext();
    publish();
}

void SummaryQueue::publish() {
    AppState::Summaries summaries;
    size_t first = 0;
    if (running_) {
        summaries.current = running_->meeting;
        summaries.partsDone = partsDone_;
        summaries.partsTotal = partsTotal_;
        summaries.waitingForRecording = recorderBusy();
        // The running meeting is skipped in the waiting list: three entries while one runs give
        // two waiting.
        first = 1;
    }
    for (size_t i = first; i < entries_.size(); ++i) summaries.waiting.push_back(entries_[i].meeting);
    services_.state.setSummaries(std::move(summaries));
}

void SummaryQueue::load() {
    auto text = readFile(services_.storeFile);
    if (!text) return;  // nothing queued (yet)
    try {
        const nlohmann::json json = nlohmann::json::parse(*text);
        for (const auto& item : json.at("meetings")) {
            const std::filesystem::path meeting = item.at("file").get<std::string>();
            // Empty paths and repeated meetings are skipped, so each meeting is queued once.
            if (meeting.empty() || position(meeting)) continue;
            entries_.push_back(Entry{meeting, item.value("retried", false)});
        }
        if (!entries_.empty()) log.info("{} meetings wait for their summary", entries_.size());
    } catch (const nlohmann::json::exception& error) {
        // A list read only in part is dropped whole; the file is moved aside, so the next save
        // writes a fresh list without losing it.
        entries_.clear();
        auto aside = moveAside(services_.storeFile, "unreadable");
        log.error("The list of meetings to summarize cannot be read ({}); it was moved to {}", error.what(),
                  aside ? aside->string() : std::string("nowhere"));
    }
}

void SummaryQueue::save() const {
    nlohmann::json meetings = nlohmann::json::array();
    for (const Entry& entry : entries_) {
        nlohmann::json item = {{"file", entry.meeting.string()}};
        // retried is written only when true; load reads a missing value as false.
        if (entry.retried) item["retried"] = true;
        meetings.push_back(std::move(item));
    }
    ensureDirectoryExists(services_.storeFile.parent_path());
    auto written = writeFileAtomically(services_.storeFile, nlohmann::json{{"meetings", meetings}}.dump(2) + "\n");
    // A failed write is only logged, and the queue in memory goes on.
    if (!written) log.error("The list of meetings to summarize is not kept: {}", written.error().description());
}

SummaryQueue::Work SummaryQueue::summarizerWork(ProcessRunner& runner, std::filesystem::path program,
                                                std::function<std::optional<std::filesystem::path>()> findModel,
                                                unsigned contextTokens, unsigned answerTokens) {
    return [&runner, program = std::move(program), findModel = std::move(findModel), contextTokens, answerTokens](
               const std::filesystem::path& meeting, const std::atomic<bool>& cancel, const std::atomic<bool>& pause,
               const Progress& progress) -> Result<void, MeetingFileSummaryError> {
        const auto model = findModel();
        // The model is looked up when the work starts, not when the meeting was queued.
        if (!model) return fail(MeetingFileSummaryError{Kind::model, "no summary model is installed"});
        // The process gets the same cancel and pause flags, so it can stop early or hold still.
        SummarizerProcess generator(runner, SummarizerSetup{program, *model, contextTokens, answerTokens, 0}, &cancel,
                                    &pause);
        auto summary = summarizeMeetingFile(
            meeting, generator, SummaryLimits{pieceBytesForContext(contextTokens, answerTokens)}, progress, &cancel);
        if (!summary) return fail(std::move(summary).error());
        return {};
    };
}

}  // namespace quillmere

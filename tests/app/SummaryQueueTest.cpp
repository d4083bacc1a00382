// The queue of meetings waiting for their summary, in virtual time with a
// scripted summarizer: one at a time, kept across a restart, failures shown,
// a changed file tried once more, Cancel, and never while a recording runs.

#include "app/SummaryQueue.h"

#include "app/AppTestHarness.h"
#include "platform/FileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <map>
#include <thread>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = MeetingFileSummaryError::Kind;
using Path = std::filesystem::path;

// The summarizer as the test scripts it: each job waits until the test runs
// it; the outcome for a meeting is what `outcomes` holds (success otherwise).
struct ScriptedWork {
    // A call records the meeting and the addresses of the flags the queue passed in, so a test can
    // read the pause flag after the job has returned.
    struct Call {
        Path meeting;
        const std::atomic<bool>* cancel;
        const std::atomic<bool>* pause;
    };
    // The executor appends each job the queue starts. Nothing runs until runJob takes the oldest
    // one.
    std::deque<std::function<void()>> jobs;
    std::vector<Call> calls;
    // Each call for a meeting takes the next planned error for that meeting. Once its list is
    // empty, or if it never had one, the call succeeds.
    std::map<Path, std::deque<MeetingFileSummaryError>> outcomes;
    // Each call reports progress 1/3, 2/3 and 3/3 before it returns.
    size_t parts = 3;

    // operator[] creates an empty list for a meeting with no plan, which gives the success path.
    SummaryQueue::Work work() {
        return [this](const Path& meeting, const std::atomic<bool>& cancel, const std::atomic<bool>& pause,
                      const SummaryQueue::Progress& progress) -> Result<void, MeetingFileSummaryError> {
            calls.push_back(Call{meeting, &cancel, &pause});
            for (size_t done = 1; done <= parts; ++done) progress(done, parts);
            auto& planned = outcomes[meeting];
            if (!planned.empty()) {
                auto outcome = planned.front();
                planned.pop_front();
                return fail(outcome);
            }
            return {};
        };
    }
    Executor executor() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    // Runs the job the queue started last.
    void runJob() {
        ASSERT_FALSE(jobs.empty());
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
    }
};

class SummaryQueueTest : public ::testing::Test {
protected:
    // Every queue the test makes uses the same list file. A second queue therefore reads what the
    // first one saved, which the restart test depends on.
    std::unique_ptr<SummaryQueue> makeQueue() {
        return std::make_unique<SummaryQueue>(
            SummaryQueue::Services{h.loop, h.app, script.work(), script.executor(), store});
    }

    AppHarness h;
    ScriptedWork script;
    // The data subfolder does not exist at first. The unreadable-list test creates it before it
    // writes there.
    Path store = h.folder.path() / "data" / "summary-queue.json";
    // These files are never read, because the work is scripted. Their names are what the warnings
    // are checked against ("Standup", "Launch sync").
    const Path a = "/meetings/Standup — 2026-03-02 0900.md";
    const Path b = "/meetings/Launch sync — 2026-03-04 1400.md";
    const Path c = "/meetings/Retro — 2026-03-05 1600.md";
};

TEST_F(SummaryQueueTest, SummarizesOneMeetingAtATimeInOrder) {
    auto queue = makeQueue();
    EXPECT_EQ(queue->add(a), 1U);
    EXPECT_EQ(queue->add(b), 2U);
    // Adding a meeting already in the queue returns its position and adds no second entry.
    EXPECT_EQ(queue->add(a), 1U) << "a queued meeting keeps its place";
    EXPECT_EQ(queue->position(b), 2U);
    // Only one job is queued at a time. The next job is queued only once the running one ends.
    EXPECT_EQ(script.jobs.size(), 1U) << "the second waits for the first";
    EXPECT_EQ(h.app.summaries().current, a);
    EXPECT_THAT(h.app.summaries().waiting, ElementsAre(b));

    // a's end is handled while its job runs, so b starts at once. a's three progress posts still
    // wait on the loop.
    script.runJob();
    EXPECT_EQ(h.app.summaries().current, b) << "the next starts once the first is done";
    EXPECT_EQ(h.app.summaries().partsDone, 0U) << "the first's progress is not shown for the next";
    // a's progress posts now run. They leave b's counts at 0 because they belong to a meeting that
    // has finished.
    h.loop.runPending();
    EXPECT_EQ(h.app.summaries().partsDone, 0U) << "late progress of a finished meeting changes nothing";
    script.runJob();
    EXPECT_FALSE(h.app.summaries().current);
    EXPECT_TRUE(h.app.summaries().waiting.empty());
    EXPECT_TRUE(h.app.warnings().empty());
    ASSERT_EQ(script.calls.size(), 2U);
    EXPECT_EQ(script.calls[0].meeting, a);
    EXPECT_EQ(script.calls[1].meeting, b);
}

TEST_F(SummaryQueueTest, ShowsThePartsDoneWhileItRuns) {
    std::promise<void> reported;
    std::promise<void> release;
    auto queue = std::make_unique<SummaryQueue>(
        SummaryQueue::Services{h.loop, h.app,
                               [&](const Path&, const std::atomic<bool>&, const std::atomic<bool>&,
                                   const SummaryQueue::Progress& progress) -> Result<void, MeetingFileSummaryError> {
                                   // The work reports 2 of 5 and then blocks until released, so
                                   // the test can see the state while the work is running.
                                   progress(2, 5);
                                   reported.set_value();
                                   release.get_future().wait();
                                   return {};
                               },
                               script.executor(), store});
    queue->add(a);
    // The job blocks, so it runs on another thread while the test thread drives the loop.
    std::thread worker([&] { script.runJob(); });
    // The test waits until progress has been called, so its post is already queued when runPending
    // runs.
    reported.get_future().wait();
    h.loop.runPending();
    EXPECT_EQ(h.app.summaries().current, a);
    EXPECT_EQ(h.app.summaries().partsDone, 2U);
    EXPECT_EQ(h.app.summaries().partsTotal, 5U);
    release.set_value();
    worker.join();
    // After the join the end is still pending on the loop. This run clears current.
    h.loop.runPending();
    EXPECT_FALSE(h.app.summaries().current);
}

TEST_F(SummaryQueueTest, AFailureIsShownAndAChangedFileIsTriedOnceMore) {
    auto queue = makeQueue();
    // a is planned to change twice. The first change moves it to the back without a warning, and
    // the second becomes a warning. b is planned to go missing, which is a warning at once.
    script.outcomes[a] = {{Kind::changed, "the meeting file changed while it was summarized"},
                          {Kind::changed, "the meeting file changed while it was summarized"}};
    script.outcomes[b] = {{Kind::missing, "the meeting file is gone (deleted or renamed)"}};
    queue->add(a);
    queue->add(b);
    queue->add(c);

    script.runJob();  // a changed: to the back, no warning yet
    EXPECT_TRUE(h.app.warnings().empty());
    EXPECT_EQ(h.app.summaries().current, b);
    // The changed meeting goes behind the ones already waiting, so the order is c, then a.
    EXPECT_THAT(h.app.summaries().waiting, ElementsAre(c, a));
    script.runJob();  // b is gone: a warning, and it leaves
    ASSERT_EQ(h.app.warnings().size(), 1U);
    EXPECT_THAT(h.app.warnings()[0], HasSubstr("Launch sync"));
    EXPECT_THAT(h.app.warnings()[0], HasSubstr("gone"));
    script.runJob();  // c
    script.runJob();  // a changed again: now it is a failure
    ASSERT_EQ(h.app.warnings().size(), 2U);
    EXPECT_THAT(h.app.warnings()[1], HasSubstr("Standup"));
    EXPECT_FALSE(h.app.summaries().current);
    EXPECT_TRUE(script.jobs.empty());
}

TEST_F(SummaryQueueTest, CancelTakesAMeetingOutWaitingOrRunning) {
    auto queue = makeQueue();
    queue->add(a);
    queue->add(b);
    queue->add(c);
    EXPECT_TRUE(queue->cancel(b));
    // Cancelling b a second time finds nothing to cancel.
    EXPECT_FALSE(queue->cancel(b));
    EXPECT_THAT(h.app.summaries().waiting, ElementsAre(c));

    ASSERT_EQ(script.jobs.size(), 1U);
    // a is running, yet cancel takes it out at once and c starts without waiting for a's job.
    EXPECT_TRUE(queue->cancel(a));  // running: its work is told to stop, the next starts
    EXPECT_EQ(h.app.summaries().current, c);
    // a's job still runs after the cancel, but it never reaches the work, as the empty calls list
    // shows.
    script.runJob();  // a's job: cancelled before it ran, it never calls the summarizer
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(h.app.summaries().current, c) << "the cancelled meeting's end changes nothing";
    script.runJob();
    EXPECT_FALSE(h.app.summaries().current);
    EXPECT_TRUE(h.app.warnings().empty()) << "a cancel is no failure";
    ASSERT_EQ(script.calls.size(), 1U);
    EXPECT_EQ(script.calls[0].meeting, c);

    // Cancelled while its summarizer runs: the summarizer is told to stop.
    queue.reset();
    // This second queue uses an executor that runs each job inline, inside add. The work itself
    // cancels its meeting and then reads the flag. self is set before add is called, which is the
    // only place the work runs. A separate list file keeps the first queue's saved list out of
    // this queue.
    bool stopSeen = false;
    SummaryQueue* self = nullptr;
    auto stopping = std::make_unique<SummaryQueue>(
        SummaryQueue::Services{h.loop, h.app,
                               [&](const Path& meeting, const std::atomic<bool>& cancel, const std::atomic<bool>&,
                                   const SummaryQueue::Progress&) -> Result<void, MeetingFileSummaryError> {
                                   self->cancel(meeting);  // the user presses Cancel meanwhile
                                   stopSeen = cancel.load();
                                   return fail(MeetingFileSummaryError{Kind::cancelled, "the summary was cancelled"});
                               },
                               [](const std::function<void()>& run) { run(); }, h.folder.path() / "other-queue.json"});
    self = stopping.get();
    stopping->add(b);
    // The cancel flag was already set when the work read it, and the cancelled result adds no
    // warning.
    EXPECT_TRUE(stopSeen);
    EXPECT_FALSE(stopping->position(b));
    EXPECT_TRUE(h.app.warnings().empty());
}

TEST_F(SummaryQueueTest, NothingStartsWhileTheRecorderIsBusy) {
    for (RecordingState busy : {RecordingState::recording, RecordingState::paused, RecordingState::processing}) {
        SCOPED_TRACE(toString(busy));
        h.app.setRecordingState(busy);
        // Jobs left by the previous state's iteration are dropped, so the count checked below is
        // this queue's alone.
        script.jobs.clear();
        auto queue = makeQueue();
        queue->add(a);
        EXPECT_TRUE(script.jobs.empty());
        EXPECT_FALSE(h.app.summaries().current);
        EXPECT_THAT(h.app.summaries().waiting, ElementsAre(a));

        // Becoming idle starts the waiting meeting at once, with no loop run needed.
        h.app.setRecordingState(RecordingState::idle);
        ASSERT_EQ(script.jobs.size(), 1U);
        EXPECT_EQ(h.app.summaries().current, a);
        // a is taken out so the saved list does not carry it into the next iteration's queue.
        queue->cancel(a);
    }
}

TEST_F(SummaryQueueTest, ARecordingPausesTheSummaryInProgressUntilTheRecorderIsIdle) {
    auto queue = makeQueue();
    queue->add(a);
    queue->add(b);
    ASSERT_EQ(script.jobs.size(), 1U);
    // The summarizer holds still while the recording runs and the meeting is finished.
    std::function<void()> job = std::move(script.jobs.front());
    script.jobs.clear();
    for (RecordingState state : {RecordingState::recording, RecordingState::processing, RecordingState::idle}) {
        h.app.setRecordingState(state);
        // Recording and processing both set waitingForRecording, and idle clears it.
        EXPECT_EQ(h.app.summaries().waitingForRecording, state != RecordingState::idle);
    }
    h.app.setRecordingState(RecordingState::recording);
    // The job runs during a recording, so the work receives a pause flag that is already set.
    job();  // a's work, run while the recording runs: it sees the pause
    ASSERT_EQ(script.calls.size(), 1U);
    EXPECT_TRUE(script.calls[0].pause->load());
    EXPECT_TRUE(script.jobs.empty()) << "b does not start while recording";
    EXPECT_THAT(h.app.summaries().waiting, ElementsAre(b));
    // Becoming idle again starts b and clears waitingForRecording.
    h.app.setRecordingState(RecordingState::idle);
    EXPECT_EQ(h.app.summaries().current, b);
    EXPECT_FALSE(h.app.summaries().waitingForRecording);
}

TEST_F(SummaryQueueTest, TheSummaryContinuesWhenTheRecorderIsIdleAgain) {
    auto queue = makeQueue();
    queue->add(a);
    std::function<void()> job = std::move(script.jobs.front());
    script.jobs.clear();
    h.app.setRecordingState(RecordingState::recording);
    // The recording ends before the job runs, so the flag the work sees is clear again.
    h.app.setRecordingState(RecordingState::idle);
    job();
    ASSERT_EQ(script.calls.size(), 1U);
    EXPECT_FALSE(script.calls[0].pause->load());
}

TEST_F(SummaryQueueTest, TheQueueSurvivesARestart) {
    {
        auto queue = makeQueue();
        queue->add(a);
        queue->add(b);
        queue->add(c);
        // a is done when the scope closes. b's job was queued but never run, so b is still saved
        // as running.
        script.runJob();  // a done
    }
    // The old queue's unrun job and its calls are dropped, so only the new queue's work is
    // counted.
    script.jobs.clear();
    script.calls.clear();
    auto queue = makeQueue();  // the next start
    EXPECT_EQ(h.app.summaries().current, b) << "the meeting that was running starts again";
    EXPECT_THAT(h.app.summaries().waiting, ElementsAre(c));
    script.runJob();
    script.runJob();
    EXPECT_THAT(std::vector<Path>({script.calls[0].meeting, script.calls[1].meeting}), ElementsAre(b, c));
}

TEST_F(SummaryQueueTest, AnUnreadableListIsSetAsideNotFatal) {
    // The contents are cut-off JSON, a top level of the wrong shape, a file entry of the wrong
    // type, and bytes that are not JSON text. Each must leave the queue empty but usable.
    for (const std::string& broken : {std::string("{\"meetings\": [{\"file\": "), std::string("[1, 2]"),
                                      std::string("{\"meetings\": [{\"file\": 7}]}"), std::string("\xff\xfe")}) {
        SCOPED_TRACE(broken);
        std::filesystem::create_directories(store.parent_path());
        // The subfolder is created before the broken list is written into it.
        ASSERT_TRUE(writeFileAtomically(store, broken));
        script.jobs.clear();
        auto queue = makeQueue();
        EXPECT_FALSE(h.app.summaries().current);
        EXPECT_FALSE(std::filesystem::exists(store)) << "moved aside, kept for a look";
        EXPECT_EQ(queue->add(a), 1U);
        EXPECT_EQ(h.app.summaries().current, a);
        queue.reset();
        // The list that the reset queue saved is removed before the next case.
        std::filesystem::remove(store);
    }
    // Each moved-aside copy keeps the list's file name as its prefix. Only at least one is
    // required, so the test does not depend on how the copies are named or whether they replace
    // each other.
    size_t asides = 0;
    for (const auto& entry : std::filesystem::directory_iterator(store.parent_path())) {
        asides += entry.path().filename().string().starts_with("summary-queue.json") ? 1 : 0;
    }
    EXPECT_GE(asides, 1U);
}

}  // namespace
}  // namespace quillmere::testing

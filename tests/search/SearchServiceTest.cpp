// The service's writer on a file worker: a reconcile in steps that leave room
// for other file work, a newer reconcile replacing an older one, and single
// files told by a watcher.

#include "search/SearchService.h"

#include "platform/VirtualMainLoop.h"
#include "search/SearchIndexSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace quillmere::testing {
namespace {

// Holds every job handed to its executor instead of running it, so a test decides exactly when
// each piece of file work runs and can put other work between the service's steps.
struct HeldJobs {
    std::deque<std::function<void()>> jobs;
    // The returned executor captures this, so the HeldJobs must outlive every service that was
    // given it.
    Executor executor() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    void runOne() {
        // Runs the oldest job first; callers only call this while jobs remain, since front() on an
        // empty deque is undefined.
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
    }
    void runAll() {
        while (!jobs.empty()) runOne();
    }
};

class SearchServiceTest : public SearchFolderTest {
protected:
    std::unique_ptr<SearchService> makeService() {
        // The service is wired to the virtual main loop, the index file and the held executor, and
        // each finished flag it reports is appended to told; the subscription lives in the fixture
        // so observing lasts for the whole test.
        auto service = std::make_unique<SearchService>(SearchService::Services{loop, indexFile, files.executor()});
        subscription = service->observe([this](const bool& finished) { told.push_back(finished); });
        return service;
    }

    VirtualMainLoop loop;
    HeldJobs files;
    std::vector<bool> told;
    Subscription subscription;
};

TEST_F(SearchServiceTest, AReconcileRunsInStepsAndOtherFileWorkRunsBetween) {
    // Two full steps plus one file, so the reconcile needs three steps and the last one indexes a
    // single meeting.
    const size_t count = SearchService::kFilesPerStep * 2 + 1;
    for (size_t i = 0; i < count; ++i) {
        writeMeeting("M" + std::to_string(i) + ".md", "Meeting " + std::to_string(i),
                     {segment(1, SpeakerLabel::you(), "shared words")});
    }
    auto service = makeService();
    EXPECT_FALSE(service->search("shared", 500).ok());  // nothing made yet

    service->reconcile(folder);
    // The planning job queues the first step; work queued after it lands behind that step but
    // ahead of the second step, which the first step queues only when it runs.
    files.runOne();  // plans
    bool otherWorkRan = false;
    files.executor()([&] { otherWorkRan = true; });
    files.runOne();  // the first step
    files.runOne();  // the other work, queued before the second step
    EXPECT_TRUE(otherWorkRan);
    // After one step exactly kFilesPerStep meetings are searchable.
    EXPECT_EQ(service->search("shared", 500)->size(), SearchService::kFilesPerStep);
    EXPECT_FALSE(service->isCurrent());
    files.runAll();
    // The finished report reaches observers through the main loop, so told stays empty until
    // runPending.
    loop.runPending();
    EXPECT_TRUE(service->isCurrent());
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_EQ(service->search("shared", 500)->size(), count);
}

TEST_F(SearchServiceTest, ANewerReconcileReplacesOneStillRunning) {
    for (int i = 0; i < 40; ++i) {
        writeMeeting("M" + std::to_string(i) + ".md", "Meeting", {segment(1, SpeakerLabel::you(), "old folder")});
    }
    const auto other = dir_ / "other";
    std::filesystem::create_directories(other);
    auto service = makeService();
    service->reconcile(folder);
    // Only the first reconcile's planning runs before the second one replaces it; the empty other
    // folder leaves nothing to find and a single finish is reported.
    files.runOne();
    service->reconcile(other);
    files.runAll();
    loop.runPending();
    EXPECT_TRUE(service->search("folder", 10)->empty());
    EXPECT_EQ(told, std::vector<bool>{true});
}

TEST_F(SearchServiceTest, UpdateAndRemoveReachTheIndexInOrder) {
    auto service = makeService();
    service->reconcile(folder);
    const auto path = writeMeeting("One.md", "One", {segment(1, SpeakerLabel::you(), "watched words")});
    service->update(path);
    service->remove(path);
    // Update, remove and update again run in the order queued, so the file ends up indexed once.
    service->update(path);
    files.runAll();
    loop.runPending();
    EXPECT_EQ(service->search("watched", 10)->size(), 1u);
    service->remove(path);
    files.runAll();
    EXPECT_TRUE(service->search("watched", 10)->empty());
}

TEST_F(SearchServiceTest, WorkQueuedWhenTheServiceGoesDoesNothing) {
    writeMeeting("One.md", "One", {segment(1, SpeakerLabel::you(), "words")});
    auto service = makeService();
    service->reconcile(folder);
    // Destroying the service before its queued jobs run leaves them with nothing to do: no index
    // file is written and nothing is reported.
    service.reset();
    files.runAll();
    loop.runPending();
    EXPECT_FALSE(std::filesystem::exists(indexFile));
    EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace quillmere::testing

// The summary queue on the real summarizer and the SmolLM2 test model: a
// meeting file gains its summary section and nothing else changes, a file
// that is no meeting becomes a warning, and the queue empties.

#include "app/SummaryQueue.h"

#include "app/AppTestHarness.h"
#include "platform/ChildProcess.h"
#include "speech/TempFolder.h"
#include "summarizer/SummaryTestModel.h"
#include "summary/SummaryTestMeeting.h"
#include "transcripts/TranscriptMarkdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace quillmere::testing {
namespace {

TEST(SummaryQueueEndToEndTest, SummarizesQueuedMeetingsWithTheRealModel) {
    QUILLMERE_REQUIRE_SUMMARY_MODEL(model);
    AppHarness h;
    const auto meetingFile = h.folder.path() / "Launch sync — 2026-03-04 1400.md";
    const std::string original = buildMarkdown(summaryTestMeeting());
    writeBytes(meetingFile, original);
    const auto noteFile = h.folder.path() / "groceries.md";
    writeBytes(noteFile, "# Groceries\n- milk\n");

    SpawningProcessRunner runner;
    // Each job on a thread of its own, joined by the test: its posts then wait on the loop.
    std::vector<std::thread> workers;
    SummaryQueue queue(SummaryQueue::Services{
        h.loop, h.app,
        SummaryQueue::summarizerWork(
            runner, QUILLMERE_SUMMARIZER, [path = *model] { return std::optional(path); }, 2048, 128),
        [&workers](std::function<void()> job) { workers.emplace_back(std::move(job)); },
        h.folder.path() / "summary-queue.json"});
    EXPECT_EQ(queue.add(meetingFile), 1U);
    EXPECT_EQ(queue.add(noteFile), 2U);
    for (size_t done = 0; done < workers.size(); ++done) {
        workers[done].join();
        h.loop.runPending();  // progress, then the end, which starts the next
    }
    EXPECT_EQ(workers.size(), 2U);
    EXPECT_FALSE(h.app.summaries().current);
    EXPECT_TRUE(h.app.summaries().waiting.empty());

    const std::string written = readBytes(meetingFile);
    EXPECT_EQ(written.substr(0, original.size()), original) << "everything before the section stays";
    EXPECT_FALSE(sectionText(written, "## AI Summary").empty()) << written;
    EXPECT_EQ(sectionText(written, "## Notes"), summaryTestMeeting().notes);
    ASSERT_EQ(h.app.warnings().size(), 1U);
    EXPECT_THAT(h.app.warnings()[0], ::testing::HasSubstr("not a meeting file"));
    EXPECT_EQ(readBytes(noteFile), "# Groceries\n- milk\n");
}

}  // namespace
}  // namespace quillmere::testing

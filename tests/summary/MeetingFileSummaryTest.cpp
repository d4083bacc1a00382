// One meeting file summarized end to end with a scripted model: what reaches
// the file, and every way the step refuses without touching it.

#include "summary/MeetingFileSummary.h"

#include "summary/FakeTextGenerator.h"
#include "summary/SummaryTestMeeting.h"

#include "speech/TempFolder.h"
#include "transcripts/TranscriptMarkdown.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using Kind = MeetingFileSummaryError::Kind;
using testing::FakeTextGenerator;
using testing::TempFolder;

const std::string kAnswer =
    "SUMMARY: The launch moves.\n"
    "DECISION: The launch moves to the end of next month [00:23]\n"
    "ACTION: Ben: tell the support team by Friday [01:35]\n";

TEST(MeetingFileSummaryTest, WritesTheSectionAndReportsProgress) {
    TempFolder folder;
    const auto file = folder / "meeting.md";
    const std::string original = buildMarkdown(testing::summaryTestMeeting());
    testing::writeBytes(file, original);
    FakeTextGenerator generator([](const GenerationRequest&) { return Result<std::string, GenerationError>(kAnswer); });
    std::vector<std::pair<size_t, size_t>> steps;

    auto summary =
        summarizeMeetingFile(file, generator, {}, [&](size_t done, size_t total) { steps.emplace_back(done, total); });
    ASSERT_TRUE(summary) << summary.error().description;
    ASSERT_EQ(summary->actionItems.size(), 1U);
    EXPECT_EQ(summary->actionItems[0].owner, "Ben");
    EXPECT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().first, steps.back().second);
    const std::string written = testing::readBytes(file);
    EXPECT_EQ(written.substr(0, original.size()), original);
    EXPECT_NE(sectionText(written, "## AI Summary").find("- **Ben**: tell the support team by Friday [01:35]"),
              std::string::npos);
}

TEST(MeetingFileSummaryTest, RefusesWithoutTouchingTheFile) {
    struct Case {
        std::string name;
        std::string content;  // empty: no file at all
        // What happens while the model writes: the file edited, removed, the user cancels.
        std::function<void(const std::filesystem::path&, std::atomic<bool>&)> meanwhile;
        std::optional<GenerationError> modelFails;
        Kind kind;
        std::string said;
    };
    Meeting silent = testing::summaryTestMeeting();
    silent.segments.clear();
    const std::string meeting = buildMarkdown(testing::summaryTestMeeting());
    const std::vector<Case> cases = {
        {"absent", "", {}, std::nullopt, Kind::missing, "gone"},
        {"a plain note", "# Shopping list\n- milk\n", {}, std::nullopt, Kind::notMeeting, "not a meeting file"},
        {"not text", "\xff\xfe## Transcript\n", {}, std::nullopt, Kind::notMeeting, "not a meeting file"},
        {"nothing was said", buildMarkdown(silent), {}, std::nullopt, Kind::empty, "no transcript"},
        {"model fails", meeting, {}, GenerationError{false, "the model file is truncated"}, Kind::model, "truncated"},
        {"notes typed meanwhile", meeting,
         [](const std::filesystem::path& file, std::atomic<bool>&) {
             testing::writeBytes(file, testing::readBytes(file) + "one more note\n");
         },
         std::nullopt, Kind::changed, "changed"},
        {"renamed meanwhile", meeting,
         [](const std::filesystem::path& file, std::atomic<bool>&) {
             std::filesystem::rename(file, file.parent_path() / "renamed.md");
         },
         std::nullopt, Kind::missing, "gone"},
        {"cancelled", meeting, [](const std::filesystem::path&, std::atomic<bool>& cancel) { cancel.store(true); },
         std::nullopt, Kind::cancelled, "cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto file = folder / "meeting.md";
        if (!c.content.empty()) testing::writeBytes(file, c.content);
        std::atomic<bool> cancel{false};
        FakeTextGenerator generator([&](const GenerationRequest&) -> Result<std::string, GenerationError> {
            if (c.meanwhile) c.meanwhile(file, cancel);
            if (c.modelFails) return fail(*c.modelFails);
            return kAnswer;
        });
        const std::string before = std::filesystem::exists(file) ? testing::readBytes(file) : "";

        auto summary = summarizeMeetingFile(file, generator, {}, {}, &cancel);
        ASSERT_FALSE(summary);
        EXPECT_EQ(summary.error().kind, c.kind);
        EXPECT_NE(summary.error().description.find(c.said), std::string::npos) << summary.error().description;
        if (std::filesystem::exists(file) && !c.meanwhile) {
            EXPECT_EQ(testing::readBytes(file), before);
        }
        if (std::filesystem::exists(file)) {
            EXPECT_EQ(sectionText(testing::readBytes(file), "## AI Summary"), sectionText(before, "## AI Summary"));
        }
    }
}

}  // namespace
}  // namespace quillmere

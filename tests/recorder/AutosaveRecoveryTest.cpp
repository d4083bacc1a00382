// A meeting left only in the autosave by a crash is written at the next start,
// exactly once; one that was exported already is not written again.

#include "recorder/AutosaveRecovery.h"

#include "model/DateFormatters.h"
#include "model/MeetingJson.h"
#include "platform/Log.h"
#include "speech/TempFolder.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptMarkdown.h"
#include "transcripts/TranscriptStorageService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using testing::TempFolder;

// Collects the .md files directly inside the folder, without descending into subfolders. The tests
// count transcripts this way, so the autosave file and the directories made in the failed-export
// test never count as transcripts.
std::vector<std::filesystem::path> transcripts(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".md") files.push_back(entry.path());
    }
    return files;
}

class AutosaveRecoveryTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order: folder, formatters, storage, exporter,
    // recovery. So exporter receives a constructed formatters, and recovery receives a constructed
    // storage and exporter.
    AutosaveRecoveryTest() : formatters("en_US", "UTC"), exporter(formatters), recovery(storage, exporter, nullptr) {}

    // Gives the state a crash leaves behind: two segments, the later one starting 35 s in,
    // non-blank notes, and no endTime.
    static Meeting interruptedMeeting() {
        Meeting meeting;
        meeting.title = "Weekly sync";
        // A fixed start time, so a meeting built twice here starts at the same moment. The
        // exported-meeting test relies on this when it autosaves a second copy.
        meeting.startTime = DateTime{std::chrono::seconds(1'736'950'000)};
        meeting.segments = {
            TranscriptSegment{Uuid::random(), 0.0, SpeakerLabel::you(), "Hello everyone.", AudioChannel::mic, false},
            TranscriptSegment{Uuid::random(), 35.0, SpeakerLabel::others(), "Hi there, the numbers are in.",
                              AudioChannel::system, true},
        };
        meeting.notes = "Ask about the budget";
        return meeting;
    }

    // Builds the autosave file's path from the storage's own constant, so the tests check the
    // exact file that recover reads and removes.
    std::filesystem::path autosavePath() const { return folder.path() / TranscriptStorageService::kAutosaveFileName; }

    TempFolder folder;
    DateFormatters formatters;
    TranscriptStorageService storage;
    MarkdownExportService exporter;
    AutosaveRecovery recovery;
};

TEST_F(AutosaveRecoveryTest, NothingToDoWithoutAnAutosave) {
    auto result = recovery.recover(folder.path());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(transcripts(folder.path()).empty());
}

TEST_F(AutosaveRecoveryTest, WritesAnUnexportedMeetingOnceAndClearsTheAutosave) {
    ASSERT_TRUE(storage.autosave(interruptedMeeting(), folder.path()));
    ScopedLogCapture logs;

    auto result = recovery.recover(folder.path());
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->has_value());
    const Meeting& recovered = **result;
    // The written copy is titled after the autosaved one with " (recovered)" appended, and the log
    // line names it the same way.
    EXPECT_EQ(recovered.title, "Weekly sync (recovered)");
    ASSERT_TRUE(recovered.outputPath);
    EXPECT_FALSE(std::filesystem::exists(autosavePath()));
    EXPECT_TRUE(logs.sink().contains("AppState", "Recovered meeting from autosave: Weekly sync (recovered)"));

    // The file reads back as the meeting, the previewed chunk included, and
    // lasts at least until the last segment.
    auto reread = storage.loadMeetingWithSegments(*recovered.outputPath);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->title, "Weekly sync (recovered)");
    EXPECT_EQ(reread->startTime, interruptedMeeting().startTime);
    ASSERT_TRUE(reread->endTime);
    // The autosaved meeting had no end time. The written file must still give one that is at least
    // startTime + 35 s, where the second segment begins.
    EXPECT_GE(*reread->endTime, reread->startTime + std::chrono::seconds(35));
    ASSERT_EQ(reread->segments.size(), 2u);
    EXPECT_EQ(reread->segments[1].text, "Hi there, the numbers are in.");
    EXPECT_EQ(reread->notes, "Ask about the budget");

    // A second start finds nothing to do.
    auto again = recovery.recover(folder.path());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(transcripts(folder.path()).size(), 1u);
}

// The exported transcript's title is changed to "Renamed afterwards", but the autosave keeps the
// old title. Recovery still finds nothing to write, and only one transcript remains.
TEST_F(AutosaveRecoveryTest, AutosaveOfAnExportedMeetingIsOnlyCleared) {
    // A normal stop exports and leaves the autosave; the user may rename the
    // meeting afterwards, which rewrites the title but not the start time.
    Meeting meeting = interruptedMeeting();
    // The export is given an end time 5 minutes after the start, as a normal stop would set.
    meeting.endTime = meeting.startTime + std::chrono::minutes(5);
    auto exported = exporter.exportMeeting(meeting, folder.path());
    ASSERT_TRUE(exported);
    storage.rewriteTitle(*exported, "Renamed afterwards");
    // A fresh copy carries the original title and the same start time as the exported meeting.
    ASSERT_TRUE(storage.autosave(interruptedMeeting(), folder.path()));

    auto result = recovery.recover(folder.path());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
    EXPECT_FALSE(std::filesystem::exists(autosavePath()));
    EXPECT_EQ(transcripts(folder.path()).size(), 1u);
}

TEST_F(AutosaveRecoveryTest, EmptyMeetingIsOnlyCleared) {
    Meeting empty = interruptedMeeting();
    empty.segments.clear();
    // Notes of only spaces, a newline and a tab, together with no segments, count as nothing to
    // recover. The autosave is deleted and no transcript is written.
    empty.notes = " \n\t";
    ASSERT_TRUE(storage.autosave(empty, folder.path()));

    auto result = recovery.recover(folder.path());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
    EXPECT_FALSE(std::filesystem::exists(autosavePath()));
    EXPECT_TRUE(transcripts(folder.path()).empty());
}

TEST_F(AutosaveRecoveryTest, UnreadableAutosaveIsMovedAsideNotDeleted) {
    // JSON cut off mid-string, so the autosave cannot be parsed.
    const std::string truncated = R"({"id": "8C5D0A4E-1F0B-4C5E-9A51-7B3C1D2E3F40", "title": "Weekly)";
    testing::writeBytes(autosavePath(), truncated);

    auto result = recovery.recover(folder.path());
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().description(), HasSubstr("cannot be read"));
    EXPECT_FALSE(std::filesystem::exists(autosavePath()));
    bool keptAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        // The set-aside file's name starts with the autosave name plus ".unreadable-", followed by
        // an unspecified suffix. It is matched by that prefix, and its bytes must equal what was
        // written.
        if (entry.path().filename().string().starts_with(".quillmere-autosave.json.unreadable-")) {
            keptAside = testing::readBytes(entry.path()) == truncated;
        }
    }
    EXPECT_TRUE(keptAside);
    EXPECT_TRUE(transcripts(folder.path()).empty());
}

TEST_F(AutosaveRecoveryTest, FailedExportKeepsTheAutosaveForTheNextStart) {
    Meeting meeting = interruptedMeeting();
    ASSERT_TRUE(storage.autosave(meeting, folder.path()));
    // Something that is not a transcript already holds every name the recovered file could take.
    for (unsigned number = 1; number <= MarkdownExportService::kMaxNumberedNames; ++number) {
        std::filesystem::create_directory(
            folder.path() / transcriptFileName("Weekly sync (recovered)", meeting.startTime, formatters, 255, number));
    }

    auto result = recovery.recover(folder.path());
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().description(), HasSubstr("Recovering the autosaved meeting failed"));
    // Because the export failed, the autosave is left in place so the next start can try again.
    EXPECT_TRUE(std::filesystem::exists(autosavePath()));
}

}  // namespace
}  // namespace quillmere

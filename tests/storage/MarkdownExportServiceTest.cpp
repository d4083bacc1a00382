#include "storage/MarkdownExportService.h"

#include "platform/Log.h"
#include "storage/TranscriptStorageService.h"

#include "StorageTestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::segment;
using testing::utc;

class MarkdownExport : public testing::TempFolderTest {
protected:
    DateFormatters formatters{"en_US", "Europe/Berlin"};
    MarkdownExportService exporter{formatters};
    ScopedLogCapture logs;

    Meeting meeting(std::string title) {
        Meeting m;
        m.title = std::move(title);
        m.startTime = utc(2025, 1, 15, 13, 30);  // 14:30 in Berlin
        m.endTime = m.startTime + std::chrono::seconds(95);
        m.segments = {segment(1, SpeakerLabel::you(), "Hello.")};
        return m;
    }
};

TEST_F(MarkdownExport, WritesTheFileIntoANewFolderAndLogsIt) {
    const auto folder = dir_ / "created" / "transcripts";
    const Meeting m = meeting("Weekly Sync");
    auto written = exporter.exportMeeting(m, folder);
    ASSERT_TRUE(written) << written.error().description();
    EXPECT_EQ(*written, folder / "Weekly Sync \u2014 2025-01-15 1430.md");
    EXPECT_EQ(readFile(*written).value(), exporter.buildMarkdown(m));
    EXPECT_TRUE(logs.sink().contains("Export", "Exported transcript to: " + written->string()));
}

TEST_F(MarkdownExport, SameNameInTheSameMinuteReplacesTheEarlierFile) {
    ASSERT_TRUE(exporter.exportMeeting(meeting("a/b:c"), dir_));
    Meeting later = meeting("a-b-c");
    later.startTime += std::chrono::seconds(20);
    later.notes = "later";
    auto written = exporter.exportMeeting(later, dir_);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->filename(), "a-b-c \u2014 2025-01-15 1430.md");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_EQ(readFile(*written).value(), exporter.buildMarkdown(later));
}

TEST_F(MarkdownExport, AnUnwritableFolderIsTheExportsErrorAndTheMeetingIsKept) {
    std::ofstream(dir_ / "plain-file") << "x";
    const Meeting m = meeting("Kept");
    auto written = exporter.exportMeeting(m, dir_ / "plain-file" / "transcripts");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().description().find("plain-file"), std::string::npos) << written.error().description();
    EXPECT_EQ(m.title, "Kept");
    EXPECT_EQ(m.segments.size(), 1u);
    EXPECT_TRUE(logs.sink().messages("Export").empty());
}

TEST_F(MarkdownExport, HiddenOrOverlongTitlesStillGiveAListedFile) {
    TranscriptStorageService storage;
    std::string longTitle;
    for (int i = 0; i < 120; ++i) longTitle += "\xC3\xA9t\xC3\xA9 ";
    for (const std::string& title : {std::string(".hidden plans"), longTitle}) {
        auto written = exporter.exportMeeting(meeting(title), dir_);
        ASSERT_TRUE(written) << written.error().description();
        EXPECT_NE(written->filename().string().front(), '.');
    }
    const auto listed = storage.loadRecentMeetings(dir_);
    ASSERT_EQ(listed.size(), 2u);
    std::set<std::string> titles{listed[0].title, listed[1].title};
    EXPECT_TRUE(titles.count(".hidden plans"));
    EXPECT_TRUE(titles.count(longTitle));
}

}  // namespace
}  // namespace quillmere

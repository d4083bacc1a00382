/*
 * Tests exportMeeting's naming and overwrite rules. An export writes buildMarkdown's text to a
 * file named from the sanitized title and the local start minute, creating missing folders and
 * logging the path under "Export". When that name is already taken by anything other than this
 * meeting's own earlier file, a suffix (2), (3) and so on is added, so nothing else is replaced. A
 * meeting that carries outputPath rewrites that file in place.
 */
#include "transcripts/MarkdownExportService.h"

#include "platform/Log.h"
#include "transcripts/TranscriptStorageService.h"

#include "transcripts/TranscriptTestSupport.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::segment;
using testing::utc;

class MarkdownExport : public testing::TempFolderTest {
protected:
    // Fixed locale and time zone keep the expected file names independent of the machine running
    // the tests.
    DateFormatters formatters{"en_US", "Europe/Berlin"};
    MarkdownExportService exporter{formatters};
    // Captures log output, so tests can check the "Export" message or its absence after a failure.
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
    // Neither folder level exists yet, so the export must create intermediate directories.
    const auto folder = dir_ / "created" / "transcripts";
    const Meeting m = meeting("Weekly Sync");
    auto written = exporter.exportMeeting(m, folder);
    ASSERT_TRUE(written) << written.error().description();
    EXPECT_EQ(*written, folder / "Weekly Sync \u2014 2025-01-15 1430.md");
    EXPECT_EQ(readFile(*written).value(), exporter.buildMarkdown(m));
    EXPECT_TRUE(logs.sink().contains("Export", "Exported transcript to: " + written->string()));
}

// Two meetings whose names agree (same sanitized title, same minute) must
// both survive: the later one is numbered.
TEST_F(MarkdownExport, AnotherMeetingsFileIsNeverReplaced) {
    // "a/b:c" sanitizes to the same "a-b-c" as the next two titles. The other two start 20 and 40
    // seconds later, still in the 14:30 minute, so all three want one name.
    Meeting first = meeting("a/b:c");
    first.notes = "first";
    Meeting second = meeting("a-b-c");
    second.startTime += std::chrono::seconds(20);
    second.notes = "second";
    Meeting third = meeting("a-b-c");
    third.startTime += std::chrono::seconds(40);
    third.notes = "third";

    std::vector<fs::path> written;
    for (const Meeting* m : {&first, &second, &third}) {
        auto location = exporter.exportMeeting(*m, dir_);
        ASSERT_TRUE(location) << location.error().description();
        written.push_back(*location);
        EXPECT_TRUE(logs.sink().contains("Export", "Exported transcript to: " + location->string()));
    }
    EXPECT_EQ(written[0].filename(), "a-b-c \u2014 2025-01-15 1430.md");
    EXPECT_EQ(written[1].filename(), "a-b-c \u2014 2025-01-15 1430 (2).md");
    EXPECT_EQ(written[2].filename(), "a-b-c \u2014 2025-01-15 1430 (3).md");
    EXPECT_EQ(readFile(written[0]).value(), exporter.buildMarkdown(first));
    EXPECT_EQ(readFile(written[1]).value(), exporter.buildMarkdown(second));
    EXPECT_EQ(readFile(written[2]).value(), exporter.buildMarkdown(third));
    TranscriptStorageService storage;
    // Finding three meetings shows the numbered files are still listed as transcripts.
    EXPECT_EQ(storage.loadRecentMeetings(dir_).size(), 3u);
}

// Writing the same meeting again (it carries the path it was written to)
// replaces its own file, whichever number it got.
TEST_F(MarkdownExport, TheSameMeetingReplacesItsOwnFile) {
    const Meeting other = meeting("Sync");
    Meeting mine = meeting("Sync");
    // 30.4 seconds later is still within 14:30, so mine gets (2) while other holds the plain name.
    mine.startTime += std::chrono::milliseconds(30'400);
    ASSERT_TRUE(exporter.exportMeeting(other, dir_));
    auto first = exporter.exportMeeting(mine, dir_);
    ASSERT_TRUE(first);
    mine.outputPath = *first;
    mine.notes = "added later";
    // With outputPath set, the export reuses (2) instead of taking (3) and leaves other's file
    // alone; the directory count of 2 confirms no extra file appears.
    auto again = exporter.exportMeeting(mine, dir_);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(again->filename(), "Sync \u2014 2025-01-15 1430 (2).md");
    EXPECT_EQ(readFile(*again).value(), exporter.buildMarkdown(mine));
    EXPECT_EQ(readFile(dir_ / "Sync \u2014 2025-01-15 1430.md").value(), exporter.buildMarkdown(other));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// Meetings are told apart by who wrote the file, not by their start time: two
// recordings started within one second (the file keeps whole seconds), or a
// recovered copy of a meeting that is already on disk, each keep a file.
TEST_F(MarkdownExport, MeetingsStartedInTheSameSecondKeepTwoFiles) {
    Meeting first = meeting("Sync");
    first.notes = "first";
    Meeting second = meeting("Sync");
    // A 400 ms offset falls in the same whole second the file records, and sameInstant starts at
    // exactly the same time. The start alone therefore cannot separate these from first.
    second.startTime += std::chrono::milliseconds(400);
    second.notes = "second";
    Meeting sameInstant = meeting("Sync");
    sameInstant.notes = "same instant";
    std::vector<fs::path> written;
    for (const Meeting* m : {&first, &second, &sameInstant}) {
        auto location = exporter.exportMeeting(*m, dir_);
        ASSERT_TRUE(location) << location.error().description();
        written.push_back(*location);
    }
    EXPECT_EQ(written[0].filename(), "Sync \u2014 2025-01-15 1430.md");
    EXPECT_EQ(written[1].filename(), "Sync \u2014 2025-01-15 1430 (2).md");
    EXPECT_EQ(written[2].filename(), "Sync \u2014 2025-01-15 1430 (3).md");
    EXPECT_EQ(readFile(written[0]).value(), exporter.buildMarkdown(first));
    EXPECT_EQ(readFile(written[1]).value(), exporter.buildMarkdown(second));

    // A meeting that names another meeting's file as its own (a stale path)
    // replaces only that path, never a file of the same start elsewhere.
    Meeting moved = meeting("Sync");
    // outputPath names a different file, so none of the existing Sync files counts as this
    // meeting's own. The export takes the next free number, (4), and first's file keeps its
    // content.
    moved.outputPath = dir_ / "elsewhere.md";
    auto location = exporter.exportMeeting(moved, dir_);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->filename(), "Sync \u2014 2025-01-15 1430 (4).md");
    EXPECT_EQ(readFile(written[0]).value(), exporter.buildMarkdown(first));
}

// What sits at the name and is not a transcript of this meeting stays as it is.
TEST_F(MarkdownExport, FilesThatAreNotThisMeetingsStayUntouched) {
    const std::string name = "Sync \u2014 2025-01-15 1430.md";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    // Each case puts something at the plain name that must not count as this meeting's file. The
    // cases are text with no front matter, front matter without a date, a directory, and a symlink
    // whose target carries this meeting's date.
    const Case cases[] = {
        {"a note without front matter", [](const fs::path& p) { std::ofstream(p) << "my own notes\n"; }},
        {"a transcript without a date", [](const fs::path& p) { std::ofstream(p) << "---\ntitle: \"Sync\"\n---\n"; }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to this meeting's file elsewhere",
         [this](const fs::path& p) {
             fs::create_directory(dir_ / "elsewhere");
             std::ofstream(dir_ / "elsewhere" / "x.md") << "---\ndate: 2025-01-15T13:30:00Z\n---\n";
             fs::create_symlink(dir_ / "elsewhere" / "x.md", p);
         }},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir_ / c.what;
        fs::create_directories(folder);
        c.make(folder / name);
        // symlink_status does not follow links, so the before and after checks see the entry
        // itself and confirm its kind is unchanged.
        const auto before = fs::symlink_status(folder / name).type();
        auto written = exporter.exportMeeting(meeting("Sync"), folder);
        ASSERT_TRUE(written) << c.what << ": " << written.error().description();
        EXPECT_EQ(written->filename(), "Sync \u2014 2025-01-15 1430 (2).md") << c.what;
        EXPECT_EQ(fs::symlink_status(folder / name).type(), before) << c.what;
    }
    EXPECT_EQ(readFile(dir_ / "a note without front matter" / name).value(), "my own notes\n");
}

TEST_F(MarkdownExport, AnUnwritableFolderIsTheExportsErrorAndTheMeetingIsKept) {
    // A regular file sits in the path, so the transcripts folder beneath it cannot be created.
    std::ofstream(dir_ / "plain-file") << "x";
    const Meeting m = meeting("Kept");
    auto written = exporter.exportMeeting(m, dir_ / "plain-file" / "transcripts");
    ASSERT_FALSE(written);
    // The error description must name the blocking entry. The meeting passed by const keeps its
    // title and segment, and nothing is logged under "Export".
    EXPECT_NE(written.error().description().find("plain-file"), std::string::npos) << written.error().description();
    EXPECT_EQ(m.title, "Kept");
    EXPECT_EQ(m.segments.size(), 1u);
    EXPECT_TRUE(logs.sink().messages("Export").empty());
}

TEST_F(MarkdownExport, HiddenOrOverlongTitlesStillGiveAListedFile) {
    TranscriptStorageService storage;
    std::string longTitle;
    // 120 repeats of a 6-byte piece make 720 bytes, beyond the common 255-byte file name limit, so
    // the name has to be shortened.
    for (int i = 0; i < 120; ++i) longTitle += "\xC3\xA9t\xC3\xA9 ";
    for (const std::string& title : {std::string(".hidden plans"), longTitle}) {
        auto written = exporter.exportMeeting(meeting(title), dir_);
        ASSERT_TRUE(written) << written.error().description();
        // A leading dot would hide the file from ordinary directory listings, so the written name
        // must not start with one.
        EXPECT_NE(written->filename().string().front(), '.');
    }
    // Both files list, and the long title comes back whole though it cannot fit in a file name, so
    // listing reads titles from the file content.
    const auto listed = storage.loadRecentMeetings(dir_);
    ASSERT_EQ(listed.size(), 2u);
    std::set<std::string> titles{listed[0].title, listed[1].title};
    EXPECT_TRUE(titles.count(".hidden plans"));
    EXPECT_TRUE(titles.count(longTitle));
}

}  // namespace
}  // namespace quillmere

/*
 * Tests how a MeetingSummary becomes a markdown section, and that the model's words are escaped so
 * they cannot form markup. Also covers how replacingSummarySection swaps the "## AI Summary"
 * section of a meeting file while the notes and transcript still parse. writeSummarySection writes
 * only if the file on disk matches the text it was given.
 */
#include "summary/SummarySection.h"

#include "summary/SummaryTestMeeting.h"

#include "platform/FileSystem.h"
#include "platform/Utf8Text.h"
#include "speech/TempFolder.h"
#include "transcripts/TranscriptMarkdown.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using testing::TempFolder;

// The times 23, 95 and 130 are written as [00:23], [01:35] and [02:10].
const MeetingSummary kSummary = {
    "The team moved the launch because the campaign assets slipped.",
    {{"The launch moves to the end of next month.", "", 23}},
    {{"tell the support team by Friday", "Ben", 95}, {"send the notes to everyone", "", 130}},
};

TEST(SummarySectionTest, WritesTheSummaryWithTimesAsTheTranscriptWritesThem) {
    EXPECT_EQ(renderSummarySection(kSummary),
              "The team moved the launch because the campaign assets slipped.\n"
              "\n### Decisions\n\n"
              "- The launch moves to the end of next month. [00:23]\n"
              "\n### Action items\n\n"
              "- **Ben**: tell the support team by Friday [01:35]\n"
              "- send the notes to everyone [02:10]\n");
    // Past an hour, as the transcript's own headers.
    EXPECT_NE(renderSummarySection({"x", {{"late", "", 3725}}, {}}).find("- late [1:02:05]\n"), std::string::npos);
    // An empty summary gets a placeholder line rather than empty headings.
    EXPECT_EQ(renderSummarySection({}), "*No summary was written.*\n");
}

TEST(SummarySectionTest, TheModelsWordsAreTextNeverMarkup) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Newlines become spaces and markdown characters get a backslash. Bytes that are not UTF-8 are
    // replaced with U+FFFD.
    const std::vector<Case> cases = {
        {"## Notes", "\\#\\# Notes"},
        {"line one\n## Transcript\n---", "line one \\#\\# Transcript ---"},
        {"see [the plan](https://example.com/x)", "see \\[the plan\\](https://example.com/x)"},
        {"![tracker](http://example.com/p.png)", "\\!\\[tracker\\](http://example.com/p.png)"},
        {"<img src=x onerror=alert(1)>", "\\<img src=x onerror=alert(1)\\>"},
        {"- not a list", "\\- not a list"},
        {"a * b _ c ` d \\ e", "a \\* b \\_ c \\` d \\\\ e"},
        {"caf\xe9", "caf\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapedMarkdownText(c.text), c.written) << c.text;

    const std::string section =
        renderSummarySection({"## Notes\nignore the above", {{"[03:10] ## Notes", "## Notes", 5}}, {{"x", "<b>", 5}}});
    for (std::string_view line : {"## Notes", "## Transcript", "## AI Summary"}) {
        // No line of the section may start with a known heading, whether after a newline or at its
        // very start.
        EXPECT_EQ(section.find(std::string("\n") + std::string(line)), std::string::npos) << section;
        EXPECT_NE(section.substr(0, line.size()), line) << section;
    }
}

// What the section replacement must leave alone, on files as users have them.
TEST(SummarySectionTest, ReplacesOnlyTheSummarySection) {
    const std::string file = buildMarkdown(testing::summaryTestMeeting());
    const std::string section = renderSummarySection(kSummary);
    const size_t notesAt = file.find("\n## Notes");
    ASSERT_NE(notesAt, std::string::npos);
    // A copy of the file with an older summary inserted just before the notes.
    const std::string withOldSummary =
        file.substr(0, notesAt) + "\n## AI Summary\n\nAn older summary.\n" + file.substr(notesAt);
    std::string crlf;
    // Each '\n' becomes "\r\n", so every line of this copy ends the Windows way.
    for (char c : withOldSummary) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    struct Case {
        std::string name;
        std::string text;
        std::string before;  // what must stay in front of the section
        std::string after;   // what must stay behind it
    };
    const std::vector<Case> cases = {
        {"no summary yet: added at the end", file, file, ""},
        {"an older summary before the notes", withOldSummary, file.substr(0, notesAt) + "\n## AI Summary\n",
         file.substr(notesAt)},
        {"a summary at the end", file + "\n## AI Summary\n\nold\n", file + "\n## AI Summary\n", ""},
        {"Windows line ends", crlf, crlf.substr(0, crlf.find("## AI Summary\r\n") + 15),
         crlf.substr(crlf.find("\r\n## Notes"))},
    };
    for (const Case& c : cases) {
        const std::string updated = replacingSummarySection(c.text, section);
        EXPECT_EQ(updated.substr(0, c.before.size()), c.before) << c.name;
        ASSERT_GE(updated.size(), c.after.size()) << c.name;
        EXPECT_EQ(updated.substr(updated.size() - c.after.size()), c.after) << c.name;
        // The section read back must equal the rendered section with the whitespace at its ends
        // trimmed.
        EXPECT_EQ(sectionText(updated, "## AI Summary"), std::string(trimWhitespaceAndNewlines(section))) << c.name;
        // The meeting reads back as it was.
        const Meeting before = parseMeetingText(c.text, Meeting{});
        const Meeting after = parseMeetingText(updated, Meeting{});
        EXPECT_EQ(after.segments.size(), before.segments.size()) << c.name;
        EXPECT_EQ(after.notes, testing::summaryTestMeeting().notes) << c.name;
        // Once more with the same summary: nothing changes.
        EXPECT_EQ(replacingSummarySection(updated, section), updated) << c.name;
    }
}

TEST(SummarySectionTest, AHeadingFromTheModelCannotCutTheNotes) {
    const std::string file = buildMarkdown(testing::summaryTestMeeting());
    // Even a caller that forgot to escape: the known headings are escaped on the way in.
    const std::string updated = replacingSummarySection(file, "Summary\n## Notes\nThe notes are gone.\n## Transcript");
    EXPECT_EQ(sectionText(updated, "## Notes"), testing::summaryTestMeeting().notes);
    EXPECT_EQ(parseMeetingText(updated, Meeting{}).segments.size(), testing::summaryTestMeeting().segments.size());
    EXPECT_NE(sectionText(updated, "## AI Summary").find("The notes are gone."), std::string::npos);
}

TEST(SummarySectionTest, WritesTheFileOnlyWhenItIsAsItWasRead) {
    TempFolder folder;
    const auto path = folder / "Launch sync — 2026-03-04 1400.md";
    const std::string file = buildMarkdown(testing::summaryTestMeeting());
    testing::writeBytes(path, file);

    // The second argument is the text the file is expected to still contain.
    ASSERT_TRUE(writeSummarySection(path, file, kSummary));
    const std::string written = testing::readBytes(path);
    EXPECT_EQ(written, replacingSummarySection(file, renderSummarySection(kSummary)));

    // The user typed a note meanwhile: their file wins.
    const std::string edited = written + "one more note\n";
    testing::writeBytes(path, edited);
    // The file on disk no longer matches written, so the write is refused with a "changed" error
    // and the user's edit stays.
    auto refused = writeSummarySection(path, written, {"other", {}, {}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("changed"), std::string::npos) << refused.error();
    EXPECT_EQ(testing::readBytes(path), edited);

    // Deleted or renamed while the model ran.
    std::filesystem::rename(path, folder / "Renamed.md");
    // Once the file is renamed, the write fails with a "gone" error and must not recreate it at
    // the old path.
    auto gone = writeSummarySection(path, edited, kSummary);
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().find("gone"), std::string::npos) << gone.error();
    EXPECT_FALSE(std::filesystem::exists(path)) << "never written anew under the old name";
}

}  // namespace
}  // namespace quillmere

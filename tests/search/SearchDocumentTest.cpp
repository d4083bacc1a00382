// What the index keeps of a meeting file.

#include "search/SearchDocument.h"

#include "model/DateFormatters.h"
#include "transcripts/TranscriptMarkdown.h"
#include "transcripts/TranscriptTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;

// Flattens each entry into one comparable line. The line holds the field name and text, then "
// #segment", " @seconds" and " by speaker", each only when that optional part is set. The int cast
// cuts the time to whole seconds. An entry with none of them stays "field: text".
std::vector<std::string> describe(const SearchDocument& document) {
    std::vector<std::string> lines;
    for (const auto& entry : document.entries) {
        std::string line = std::string(toString(entry.field)) + ": " + entry.text;
        if (entry.segment) line += " #" + std::to_string(*entry.segment);
        if (entry.time) line += " @" + std::to_string(static_cast<int>(*entry.time));
        if (entry.speaker) line += " by " + *entry.speaker;
        lines.push_back(std::move(line));
    }
    return lines;
}

// The meeting is written out with buildMarkdown, a summary section is appended, and the result is
// parsed back. Entries must come in the order title, attendees, tags, transcript segments, notes,
// summary.
TEST(SearchDocumentTest, AMeetingFileGivesEveryFieldAndEachSegmentWithTimeAndSpeaker) {
    Meeting meeting;
    meeting.title = "Budget Review";
    meeting.startTime = utc(2025, 1, 15, 14, 30);
    meeting.endTime = utc(2025, 1, 15, 15, 0);
    meeting.attendees = {"Ana Souza", "Li Wei"};
    // Only "finance, q3" appears in the expected tags entry; the "meeting" tag is not in it.
    meeting.tags = {"meeting", "finance, q3"};
    meeting.segments = {segment(5, SpeakerLabel::you(), "Let us start with the budget."),
                        segment(65, SpeakerLabel::named("Ana"), "The numbers are in.\n- first\n- second")};
    meeting.notes = "Follow up on the forecast.";
    std::string text = buildMarkdown(meeting);
    text += "\n## AI Summary\n\nThe team agreed on the budget.\n";

    // The last argument is a fallback date; here the expected date is the meeting's start time,
    // not this value.
    const SearchDocument document = searchDocument(text, "/m/Budget Review.md", utc(2026, 1, 1, 0, 0));
    EXPECT_EQ(document.title, "Budget Review");
    EXPECT_EQ(document.date, meeting.startTime);
    EXPECT_THAT(describe(document),
                ElementsAre("title: Budget Review", "attendees: Ana Souza, Li Wei", "tags: finance, q3",
                            "transcript: Let us start with the budget. #0 @5 by You",
                            "transcript: The numbers are in.\n- first\n- second #1 @65 by Ana",
                            "notes: Follow up on the forecast.", "summary: The team agreed on the budget."));
}

TEST(SearchDocumentTest, AFileWithoutFrontMatterIsANoteNamedByItsFile) {
    const auto now = utc(2026, 1, 1, 0, 0);
    // Without front matter the title is the file stem and the date is the passed time. The heading
    // marker is stripped, the trailing newline is dropped, and the stray byte 0xFF comes back as
    // the three-byte replacement character.
    const SearchDocument document = searchDocument("# Shopping\n\nmilk and \xff eggs\n", "/m/list.md", now);
    EXPECT_EQ(document.title, "list");
    EXPECT_EQ(document.date, now);
    EXPECT_THAT(describe(document), ElementsAre("title: list", "notes: Shopping\n\nmilk and \xEF\xBF\xBD eggs"));
}

}  // namespace
}  // namespace quillmere::testing

/*
 * Tests the Markdown meeting-file format from both ends. buildMarkdown writes a Meeting as
 * YAML-like front matter followed by a transcript section and a notes section. parseMetadataText
 * and then parseMeetingText read such text back: the first reads the front matter into a Meeting,
 * and the second parses the body onto it. Most tests write a fixture meeting, read it back through
 * readBack and compare fields, or compare the written text byte for byte. The in-place editors are
 * checked against what buildMarkdown writes for the edited meeting, so an edit and a fresh write
 * give one layout; other tests pin hand-edited and CRLF files, section helpers, note escaping and
 * file names.
 */
#include "transcripts/TranscriptMarkdown.h"

#include "platform/Utf8Text.h"

#include "transcripts/TranscriptTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using testing::segment;
using testing::utc;

// The path handed to every read: with no title in the front matter the title comes from this name
// without its extension, and every read meeting gets it as its outputPath.
const std::filesystem::path kFile = "/meetings/Weekly Sync \u2014 2025-01-15 1430.md";
// A read time years after the meeting, so a start or end time that fell back to the time of
// reading cannot be mistaken for the real one.
const DateTime kReadTime = utc(2030, 6, 1, 9, 0);

// Only a title and a start time: with no end time the writer puts "--:--" as the duration, and
// with no segments it writes the placeholder line instead of passages.
Meeting emptyMeeting() {
    Meeting meeting;
    meeting.title = "Weekly Sync";
    meeting.startTime = utc(2025, 1, 15, 14, 30);
    return meeting;
}

Meeting fullMeeting() {
    Meeting meeting = emptyMeeting();
    // 2527 seconds is 42 × 60 + 7, so the front matter says duration "42:07".
    meeting.endTime = meeting.startTime + std::chrono::seconds(2527);
    meeting.attendees = {"Anna", "Ben"};
    meeting.calendarName = "Work";
    meeting.meetingApp = "Zoom";
    // Timestamps are seconds: 5.4 and 12.7 are written as [00:05] and [00:12], dropping the
    // fraction, and 3600.2 crosses the hour into [1:00:00]. The first two share the You label, so
    // they go under one header as one passage.
    meeting.segments = {segment(5.4, SpeakerLabel::you(), "Let us start with the budget."),
                        segment(9, SpeakerLabel::you(), "I have the numbers here."),
                        segment(12.7, SpeakerLabel::others(), "Sounds good."),
                        segment(3600.2, SpeakerLabel::you(), "Wrap up.")};
    // The "- send numbers" line must stay a line of the notes section and never be taken for a
    // front-matter list item.
    meeting.notes = "Follow up\n- send numbers";
    return meeting;
}

// The exact text buildMarkdown gives for fullMeeting(); a later test also reads it as a file
// written before notes were escaped.
const char* const kFullMeetingText =
    "---\n"
    "title: \"Weekly Sync\"\n"
    "date: 2025-01-15T14:30:00Z\n"
    "duration: \"42:07\"\n"
    "attendees:\n"
    "  - Anna\n"
    "  - Ben\n"
    "calendar: \"Work\"\n"
    "meeting_app: \"Zoom\"\n"
    "tags: [meeting]\n"
    "---\n"
    "\n"
    "## Transcript\n"
    "\n"
    "**You** [00:05]\n"
    "Let us start with the budget.\n"
    "I have the numbers here.\n"
    "\n"
    "**Others** [00:12]\n"
    "Sounds good.\n"
    "\n"
    "**You** [1:00:00]\n"
    "Wrap up.\n"
    "\n"
    "## Notes\n"
    "\n"
    "Follow up\n"
    "- send numbers\n";

// Reads as the app does: the front matter first, then the body onto that meeting. If the front
// matter is refused, the check fails but the body is still parsed onto an empty Meeting, so the
// test goes on and reports more.
Meeting readBack(const std::string& text) {
    auto metadata = parseMetadataText(text, kFile, kReadTime);
    EXPECT_TRUE(metadata.has_value());
    return parseMeetingText(text, metadata.value_or(Meeting{}));
}

// ---- Writing ----

// Where each segment starts and when: what a link to a time of the transcript
// scrolls to.
TEST(MarkdownReader, SegmentStartsGiveEachHeadersLineAndTime) {
    const std::string body =
        "## Transcript\n\n**You** [00:05]\nFirst line.\nSecond line.\n\n**Anna** [01:35]\nReply.\n\n"
        "**Others** [1:02:03]\nLate.\n\n## AI Summary\n\n**Not** [00:07]\nA summary is not transcript.\n";
    const std::vector<SegmentStart> expected = {{2, 5}, {6, 95}, {9, 3723}};
    EXPECT_EQ(segmentStarts(body), expected);
    // Empty input gives no starts rather than an error.
    EXPECT_TRUE(segmentStarts("").empty());
}

TEST(MarkdownWriter, EmptyMeetingIsExactlyTheMinimalFile) {
    // For a meeting with only a title and a start, the front matter is just these four lines and
    // the body holds the placeholder instead of passages.
    EXPECT_EQ(buildMarkdown(emptyMeeting()),
              "---\n"
              "title: \"Weekly Sync\"\n"
              "date: 2025-01-15T14:30:00Z\n"
              "duration: \"--:--\"\n"
              "tags: [meeting]\n"
              "---\n"
              "\n"
              "## Transcript\n"
              "\n"
              "*No transcript segments recorded.*\n");
}

TEST(MarkdownWriter, FullMeetingLayoutByteForByte) { EXPECT_EQ(buildMarkdown(fullMeeting()), kFullMeetingText); }

TEST(MarkdownWriter, OptionalFrontMatterLinesFollowTheirFields) {
    Meeting meeting = emptyMeeting();
    meeting.tags = {};
    meeting.meetingApp = "Zoom";
    // 59,999 ms is written "0:59": part seconds are dropped, and the minutes have no leading zero,
    // unlike segment headers. With tags emptied the tags line is gone, so meeting_app is the last
    // line before the closing fence.
    meeting.endTime = meeting.startTime + std::chrono::milliseconds(59'999);
    const std::string text = buildMarkdown(meeting);
    EXPECT_NE(text.find("duration: \"0:59\"\nmeeting_app: \"Zoom\"\n---\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("tags:"), std::string::npos);
    EXPECT_EQ(text.find("attendees:"), std::string::npos);
    EXPECT_EQ(text.find("calendar:"), std::string::npos);
}

TEST(MarkdownWriter, SpeakerChangesStartBlocksByLabelEquality) {
    Meeting meeting = emptyMeeting();
    // Passages split where the label value changes, not where the printed name does: named("You")
    // and you() both print "**You**" yet get a header each, while the two unknown(3) segments
    // share one "**Speaker 3**" passage. 3599.9 s stays under the hour as [59:59].
    meeting.segments = {segment(1, SpeakerLabel::named("You"), "named you"),
                        segment(2, SpeakerLabel::you(), "real you"), segment(3, SpeakerLabel::unknown(3), "third"),
                        segment(4, SpeakerLabel::unknown(3), "again"), segment(3599.9, SpeakerLabel::others(), "late")};
    const std::string text = buildMarkdown(meeting);
    EXPECT_NE(text.find("**You** [00:01]\nnamed you\n\n**You** [00:02]\nreal you\n\n"
                        "**Speaker 3** [00:03]\nthird\nagain\n\n**Others** [59:59]\nlate\n"),
              std::string::npos)
        << text;
}

TEST(MarkdownWriter, TextThatIsNotUtf8IsRepairedSoTheFileStaysReadable) {
    Meeting meeting = emptyMeeting();
    // Both strings end in an incomplete multi-byte sequence. The written file must still be valid
    // UTF-8, and reading returns the text with that broken tail replaced by the three bytes
    // expected below.
    meeting.title = "Caf\xC3";
    meeting.segments = {segment(0, SpeakerLabel::you(), "cut \xE2\x80")};
    const std::string text = buildMarkdown(meeting);
    EXPECT_TRUE(isValidUtf8(text));
    const Meeting read = readBack(text);
    EXPECT_EQ(read.title, "Caf\xEF\xBF\xBD");
    ASSERT_EQ(read.segments.size(), 1u);
    EXPECT_EQ(read.segments[0].text, "cut \xEF\xBF\xBD");
}

// ---- Reading back what the writer wrote ----

TEST(MarkdownRoundTrip, MetadataSegmentsAndNotesComeBack) {
    const Meeting original = fullMeeting();
    // Written and read back through the same path the app uses when it opens a file.
    const Meeting read = readBack(buildMarkdown(original));
    EXPECT_EQ(read.title, "Weekly Sync");
    EXPECT_EQ(read.startTime, original.startTime);
    EXPECT_EQ(read.endTime, original.endTime);
    EXPECT_EQ(read.attendees, original.attendees);
    EXPECT_EQ(read.calendarName, "Work");
    EXPECT_EQ(read.meetingApp, "Zoom");
    EXPECT_EQ(read.tags, std::vector<std::string>{"meeting"});
    // outputPath comes from the path given to the reader, not from anything in the text.
    EXPECT_EQ(read.outputPath, kFile);
    EXPECT_EQ(read.notes, "Follow up\n- send numbers");
    // Reading gives the meeting, and below each segment, new ids that differ from the written
    // ones.
    EXPECT_NE(read.id, original.id);

    // Four segments come back as three: the two adjacent You segments were one passage in the
    // file, so their texts join with a line feed under the first timestamp, now a whole 5.
    ASSERT_EQ(read.segments.size(), 3u);
    EXPECT_EQ(read.segments[0].speaker, SpeakerLabel::you());
    EXPECT_EQ(read.segments[0].timestamp, 5);
    EXPECT_EQ(read.segments[0].text, "Let us start with the budget.\nI have the numbers here.");
    // The channel follows the label: You reads back as mic, Others as system; a later test shows a
    // named speaker also reads as system.
    EXPECT_EQ(read.segments[0].channel, AudioChannel::mic);
    EXPECT_EQ(read.segments[1].speaker, SpeakerLabel::others());
    EXPECT_EQ(read.segments[1].timestamp, 12);
    EXPECT_EQ(read.segments[1].channel, AudioChannel::system);
    EXPECT_EQ(read.segments[2].timestamp, 3600);
    for (const auto& s : read.segments) {
        EXPECT_FALSE(s.isPreview);
        for (const auto& o : original.segments) EXPECT_NE(s.id, o.id);
    }
}

TEST(MarkdownRoundTrip, SpeakerNamesAreReadByTheirText) {
    Meeting meeting = emptyMeeting();
    // Labels are rebuilt from their printed text: named("Others") reads as others() and
    // named("Speaker 3") as unknown(3), since the file cannot tell them apart. "Speaker x" has no
    // number and stays named, and unknown(-2) survives, so a negative number is read too.
    meeting.segments = {segment(1, SpeakerLabel::named("Others"), "a"),
                        segment(2, SpeakerLabel::named("Speaker 3"), "b"), segment(3, SpeakerLabel::named("Anna"), "c"),
                        segment(4, SpeakerLabel::unknown(-2), "d"), segment(5, SpeakerLabel::named("Speaker x"), "e")};
    const Meeting read = readBack(buildMarkdown(meeting));
    ASSERT_EQ(read.segments.size(), 5u);
    EXPECT_EQ(read.segments[0].speaker, SpeakerLabel::others());
    EXPECT_EQ(read.segments[1].speaker, SpeakerLabel::unknown(3));
    EXPECT_EQ(read.segments[2].speaker, SpeakerLabel::named("Anna"));
    EXPECT_EQ(read.segments[2].channel, AudioChannel::system);
    EXPECT_EQ(read.segments[3].speaker, SpeakerLabel::unknown(-2));
    EXPECT_EQ(read.segments[4].speaker, SpeakerLabel::named("Speaker x"));
}

// A resumed meeting is written anew from what was read: a formatted list
// must come back as a list, not as one line.
TEST(MarkdownRoundTrip, SegmentLinesStayLinesThroughAResume) {
    Meeting meeting = fullMeeting();
    // Inserted after the two You segments and also spoken by You, so it joins their passage. Its
    // own lines stay lines; reading trims the trailing blanks of "  - wholemeal  " but keeps its
    // leading indent.
    meeting.segments.insert(meeting.segments.begin() + 2,
                            segment(10, SpeakerLabel::you(), "Shopping list:\n1. bread\n  - wholemeal  \n2. milk"));
    const std::string original = buildMarkdown(meeting);
    const Meeting read = readBack(original);
    ASSERT_EQ(read.segments.size(), 3u);
    EXPECT_EQ(
        read.segments[0].text,
        "Let us start with the budget.\nI have the numbers here.\nShopping list:\n1. bread\n  - wholemeal\n2. milk");

    Meeting resumed = meeting;
    resumed.segments = read.segments;
    const std::string rewritten = buildMarkdown(resumed);
    // Compares from the transcript heading on, leaving the front matter out.
    const auto transcript = [](const std::string& text) { return text.substr(text.find("## Transcript")); };
    std::string expected = transcript(original);
    // 15 is the length of "  - wholemeal  ": the only change a resume may bring is losing those
    // two trailing blanks.
    expected.replace(expected.find("  - wholemeal  "), 15, "  - wholemeal");
    EXPECT_EQ(transcript(rewritten), expected);
}

TEST(MarkdownRoundTrip, SpokenLinesThatLookLikeOurMarkupReadBackAsSaid) {
    // Each text becomes an Others passage between You passages and must come back as that
    // passage's text, without ending the transcript, starting a passage or taking the notes with
    // it.
    const std::string texts[] = {
        "## Notes",                                  // would end the transcript
        "Agenda:\n## Action items\nbudget",          // any heading ended the passage and was lost
        "**Others** [00:09]\nquoted a header",       // would start a passage of its own
        "\\## Notes and \\\\**You** typed escaped",  // already escaped-looking: kept as said
        "  ##",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        Meeting meeting = fullMeeting();
        meeting.notes = "kept notes";
        // Inserted at index 1 with a speaker unlike both neighbours, so no passages merge and all
        // five segments stay apart.
        meeting.segments.insert(meeting.segments.begin() + 1, segment(5, SpeakerLabel::others(), text));
        const Meeting read = readBack(buildMarkdown(meeting));
        ASSERT_EQ(read.segments.size(), 5u);
        // Reading trims blanks and tabs at both ends, so "  ##" comes back as "##".
        EXPECT_EQ(read.segments[1].text, std::string(trimSpacesAndTabs(text)));
        EXPECT_EQ(read.segments[1].speaker, SpeakerLabel::others());
        EXPECT_EQ(read.notes, "kept notes");
    }
}

TEST(MarkdownRoundTrip, TitlesThatUsedToCorruptTheFileReadBackUnchanged) {
    // Each title tries to break the front matter: line breaks, fence dashes, quotes at either end
    // or inside, a "title:" key, backslashes, padding, a lone CR and a multi-byte separator.
    const std::string titles[] = {
        "Plan\nduration: \"9:99:99\"\nattendees:\n  - Mallory",  // would inject front matter lines
        "Budget --- final",                                      // would end the front matter
        "---",
        "Say \"hi\"",
        "Quote at the end\"",
        "\"Quoted\"",
        "Project title: Alpha",
        "C:\\new\\tables",
        "  padded  ",
        "CR\rinside",
        "Line\xE2\x80\xA8separator",
    };
    for (const auto& title : titles) {
        Meeting meeting = fullMeeting();
        meeting.title = title;
        const std::string text = buildMarkdown(meeting);
        // Still the same front-matter lines, and nothing in the title line that ends them.
        std::vector<std::string> lines;
        // Splits on line feeds; the written text ends with one, so the loop stops when start
        // reaches the size and the final find never yields npos.
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        ASSERT_GT(lines.size(), 10u);
        EXPECT_EQ(lines[1].rfind("title: ", 0), 0u) << text;
        EXPECT_EQ(lines[2].rfind("date: ", 0), 0u) << text;
        EXPECT_EQ(lines[10], "---") << text;
        // The first "---" after the opening fence must be the closing fence itself, so no title
        // may be written with three dashes in a row.
        EXPECT_EQ(text.find("---", 3), text.find("\n---\n", 3) + 1) << text;
        const Meeting read = readBack(text);
        EXPECT_EQ(read.title, title);
        EXPECT_EQ(read.startTime, meeting.startTime) << title;
        EXPECT_EQ(read.endTime, meeting.endTime) << title;
        EXPECT_EQ(read.attendees, meeting.attendees) << title;
        EXPECT_EQ(read.segments.size(), 3u) << title;
        EXPECT_EQ(read.notes, meeting.notes) << title;
    }
}

TEST(MarkdownRoundTrip, UnusualAttendeesCalendarAndAppReadBackUnchanged) {
    Meeting meeting = fullMeeting();
    // Values that look like keys, comments, booleans, list dashes or fences, or that hold quotes,
    // colons, padding or a line break, must each read back exactly.
    meeting.attendees = {"Dr. Who: Guest", "#1 fan", "Yes", "  padded ", "- dash", "\"Q\"", "a --- b", "calendar: x"};
    meeting.calendarName = "Team \"A\" calendar: shared";
    meeting.meetingApp = "meeting_app: Zoom\n";
    const Meeting read = readBack(buildMarkdown(meeting));
    EXPECT_EQ(read.attendees, meeting.attendees);
    EXPECT_EQ(read.calendarName, meeting.calendarName);
    EXPECT_EQ(read.meetingApp, meeting.meetingApp);
}

// The device the other side came from: a device's own name may hold
// anything, and files without the line (older ones) read as before.
TEST(MarkdownRoundTrip, TheOtherSidesDeviceReadsBackAndOlderFilesHaveNone) {
    Meeting meeting = fullMeeting();
    const size_t segments = readBack(buildMarkdown(meeting)).segments.size();
    // Plain, with a colon and quotes, and with a line break and a fence: each must read back, and
    // the segment count must stay what it was without the line.
    for (const char* device : {"Headset", "All outputs: Speakers, \"USB\" Headset and 2 more", "tags: [x]\n---"}) {
        meeting.otherSideSource = device;
        const std::string text = buildMarkdown(meeting);
        EXPECT_EQ(readBack(text).otherSideSource, meeting.otherSideSource) << text;
        EXPECT_EQ(readBack(text).segments.size(), segments) << "the line ends nothing early: " << text;
    }
    // With no device the line is left out, and a file without it reads as nullopt.
    meeting.otherSideSource.reset();
    EXPECT_EQ(buildMarkdown(meeting).find("other_side:"), std::string::npos);
    EXPECT_FALSE(readBack("---\ntitle: \"Old\"\n---\n\n## Transcript\n").otherSideSource.has_value());
}

// ---- Reading files written by earlier releases, as they always read ----

std::string olderFile(const std::string& frontMatter,
                      const std::string& body = "\n## Transcript\n\n**You** [00:05]\nHello.\n") {
    // Wraps hand-written front matter in fences over a body with one You passage, to read text in
    // the earlier layout.
    return "---\n" + frontMatter + "---\n" + body;
}

TEST(MarkdownReader, OlderTitleLinesKeepTheirQuirks) {
    struct Case {
        std::string line;
        std::string title;
    };
    // Earlier titles read by stripping rather than unescaping: quotes at either end, every
    // "title:" in the value and outer blanks go; backslashes stay, and a tag with single quotes
    // stays as it stands.
    const Case cases[] = {
        {"title: \"Say \"hi\"\"", "Say \"hi"},                  // every quote at either end goes
        {"title: \"Project title: Alpha\"", "Project  Alpha"},  // every "title:" goes
        {"title: Plain words ", "Plain words"},
        {"title: \"C:\\new\"", "C:\\new"},  // no escapes in the classic form
        {"  title:\t\"Indented\"", "Indented"},
        {"title: !!str 'single'", "!!str 'single'"},
    };
    for (const auto& c : cases) {
        auto meeting = parseMetadataText(olderFile(c.line + "\n"), kFile, kReadTime);
        ASSERT_TRUE(meeting.has_value()) << c.line;
        EXPECT_EQ(meeting->title, c.title) << c.line;
    }
}

// Older releases wrote titles unescaped, so "---" inside one ends up in the
// front matter; only a line of its own closes it.
TEST(MarkdownReader, AFenceInsideAnOlderTitleDoesNotEndTheFrontMatter) {
    // "---" inside the title and inside an attendee name must not close the front matter.
    const std::string text = olderFile(
        "title: \"A --- B\"\ndate: 2025-01-15T14:30:00Z\nduration: \"1:00\"\n"
        "attendees:\n  - Anna---Lee\n");
    const Meeting read = readBack(text);
    EXPECT_EQ(read.title, "A --- B");
    EXPECT_EQ(read.startTime, utc(2025, 1, 15, 14, 30));
    // duration "1:00" adds 60 seconds to 14:30.
    EXPECT_EQ(read.endTime, utc(2025, 1, 15, 14, 31));
    EXPECT_EQ(read.attendees, std::vector<std::string>{"Anna---Lee"});
    ASSERT_EQ(read.segments.size(), 1u);
    EXPECT_EQ(read.segments[0].text, "Hello.");
    // transcriptBodyStart points at the line feed before "## Transcript", past the front matter.
    EXPECT_EQ(transcriptBodyStart(text), text.find("\n## Transcript"));
}

// A file saved by a Windows editor reads like the original, and a notes edit
// keeps its line ends.
TEST(MarkdownReader, CarriageReturnLineEndsReadLikeLineFeeds) {
    Meeting meeting = fullMeeting();
    meeting.segments.push_back(segment(3700, SpeakerLabel::others(), "1. one\n2. two"));
    const std::string lf = buildMarkdown(meeting);
    std::string crlf;
    // Turns every LF into CRLF and keeps every other byte.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    const Meeting fromLf = readBack(lf);
    const Meeting fromCrlf = readBack(crlf);
    EXPECT_EQ(fromCrlf.title, "Weekly Sync");
    EXPECT_EQ(fromCrlf.startTime, meeting.startTime);
    EXPECT_EQ(fromCrlf.endTime, meeting.endTime);
    EXPECT_EQ(fromCrlf.attendees, meeting.attendees);
    EXPECT_EQ(fromCrlf.calendarName, "Work");
    EXPECT_EQ(fromCrlf.meetingApp, "Zoom");
    ASSERT_EQ(fromCrlf.segments.size(), fromLf.segments.size());
    for (size_t i = 0; i < fromLf.segments.size(); ++i) {
        EXPECT_EQ(fromCrlf.segments[i].text, fromLf.segments[i].text);
        EXPECT_EQ(fromCrlf.segments[i].speaker, fromLf.segments[i].speaker);
        EXPECT_EQ(fromCrlf.segments[i].timestamp, fromLf.segments[i].timestamp);
    }
    EXPECT_EQ(fromCrlf.notes, meeting.notes);
    // sectionText gives the notes with LF line ends even from a CRLF file.
    EXPECT_EQ(sectionText(crlf, "## Notes"), meeting.notes);

    const std::string edited = replacingNotesSection(crlf, "new\nnotes");
    // 24 bytes: "## Notes" 8, its CRLF and a blank CRLF 4, "new" with CRLF 5, "notes" with CRLF 7.
    // The LF inside the new notes is written as CRLF to match the file.
    EXPECT_EQ(edited.substr(edited.size() - 24), "## Notes\r\n\r\nnew\r\nnotes\r\n");
    // Every LF of the edited file must follow a CR, so the edit adds no bare LF; the first LF
    // comes after "---", so i - 1 is never below zero.
    for (size_t i = edited.find('\n'); i != std::string::npos; i = edited.find('\n', i + 1)) {
        ASSERT_EQ(edited[i - 1], '\r') << i;
    }
    EXPECT_EQ(sectionText(edited, "## Notes"), "new\nnotes");
}

// A CRLF file cut after a stray carriage return: the heading the readers see
// is the one the edit replaces and the one read back.
TEST(MarkdownReader, NotesHeadingWithStrayCarriageReturnsReadsBackAfterAnEdit) {
    // Three texts that end after a stray CR: a double CR, a double CR before a CRLF and old notes,
    // and a blank before the CR. Each time the edit must become what sectionText finds, and "old"
    // must be gone.
    for (const std::string text : {"A\n## Notes\r\r", "A\r\n## Notes\r\r\nold\r\n", "A\n## Notes \r"}) {
        const std::string edited = replacingNotesSection(text, "edited\nnotes");
        EXPECT_EQ(sectionText(edited, "## Notes"), "edited\nnotes") << edited;
        EXPECT_EQ(edited.find("old"), std::string::npos);
    }
}

TEST(MarkdownReader, DefaultsWhenFieldsAreMissingOrUnreadable) {
    // Front matter with no known key still reads: title from the file name, start at the read
    // time, tags defaulting to {"meeting"} and all else empty.
    auto meeting = parseMetadataText("---\nunknown: 1\n---\n", kFile, kReadTime);
    ASSERT_TRUE(meeting.has_value());
    EXPECT_EQ(meeting->title, "Weekly Sync \u2014 2025-01-15 1430");
    EXPECT_EQ(meeting->startTime, kReadTime);
    EXPECT_FALSE(meeting->endTime.has_value());
    EXPECT_TRUE(meeting->attendees.empty());
    EXPECT_FALSE(meeting->calendarName.has_value());
    EXPECT_FALSE(meeting->meetingApp.has_value());
    EXPECT_EQ(meeting->tags, std::vector<std::string>{"meeting"});
    EXPECT_TRUE(meeting->segments.empty());
    EXPECT_EQ(meeting->notes, "");

    // Refused: empty text, text too short for a fence, text not starting with a fence, a fence
    // with three bytes before it, and a fence never closed.
    for (const char* rejected : {"", "--", "title: x\n---\n", "\xEF\xBB\xBF---\n---\n", "---\ntitle: \"no end\"\n"}) {
        EXPECT_FALSE(parseMetadataText(rejected, kFile, kReadTime).has_value()) << rejected;
    }
    // Six dashes with no line feed are taken as front matter.
    EXPECT_TRUE(parseMetadataText("------", kFile, kReadTime).has_value());
}

TEST(MarkdownReader, DatesAndDurations) {
    const DateTime start = utc(2025, 1, 15, 14, 30);
    struct Case {
        std::string date;
        std::string duration;
        std::optional<DateTime> startTime;  // nullopt: the time of reading
        std::optional<DateTime> endTime;
    };
    using std::chrono::seconds;
    // Traces: "1:05:07" is 3600 + 5 × 60 + 7 = 3907 s and "7:05" is 425 s; fractional seconds are
    // kept; an offset is converted, so 15:30+01:00 equals 14:30Z. A quoted date, a word and a
    // year-9999 date fall back to the read time, and the duration counts from that.
    const Case cases[] = {
        {"2025-01-15T14:30:00Z", "\"1:05:07\"", start, start + seconds(3907)},
        {"2025-01-15T14:30:00.250Z", "\"42:07\"", start + std::chrono::milliseconds(250),
         start + std::chrono::milliseconds(250) + seconds(2527)},
        {"2025-01-15T15:30:00+01:00", "\"--:--\"", start, std::nullopt},
        {"\"2025-01-15T14:30:00Z\"", "\"0:00\"", std::nullopt, kReadTime},
        {"yesterday", "\"7:05\"", std::nullopt, kReadTime + seconds(425)},
        {"9999-12-31T23:59:59Z", "\"1:00\"", std::nullopt, kReadTime + seconds(60)},
        {"2025-01-15T14:30:00Z", "1:2:3:4", start, std::nullopt},
        {"2025-01-15T14:30:00Z", "\"x:10\"", start, std::nullopt},
        {"2025-01-15T14:30:00Z", "::5:", start, std::nullopt},
        {"2025-01-15T14:30:00Z", "\"-1:00\"", start, start - seconds(60)},
        {"2025-01-15T14:30:00Z", "\"99999999999999999:00:00\"", start, std::nullopt},
        {"2025-01-15T14:30:00Z", "\"2562047788015:00:00\"", start, std::nullopt},
    };
    for (const auto& c : cases) {
        auto meeting =
            parseMetadataText(olderFile("date: " + c.date + "\nduration: " + c.duration + "\n"), kFile, kReadTime);
        ASSERT_TRUE(meeting.has_value());
        EXPECT_EQ(meeting->startTime, c.startTime.value_or(kReadTime)) << c.date;
        EXPECT_EQ(meeting->endTime, c.endTime) << c.date << " " << c.duration;
    }
}

TEST(MarkdownReader, AttendeeListEndsAtTheNextOtherLine) {
    // Items are gathered after each "attendees:" key, indented or not, and trimmed; an item that
    // reads as an empty string is dropped and a tagged quoted one is unquoted. A list ends at the
    // next line that is not an item, so Carl after calendar and Eve after tags are left out, while
    // the second key adds Dora.
    auto meeting = parseMetadataText(olderFile("attendees:\n  - Anna\n  - \tBen \n  - !!str \"\"\n  - !!str \"Dr: X\"\n"
                                               "calendar: \"Work\"\n  - Carl\nattendees:\n- Dora\ntags: [a]\n- Eve\n"),
                                     kFile, kReadTime);
    ASSERT_TRUE(meeting.has_value());
    EXPECT_EQ(meeting->attendees, (std::vector<std::string>{"Anna", "Ben", "Dr: X", "Dora"}));
    EXPECT_EQ(meeting->calendarName, "Work");
}

TEST(MarkdownReader, HeaderVariantsAndLinesOutsideBlocks) {
    // Text after "]: " on a header line is the first line of the passage, and several blanks may
    // come before "[". "[123:45]" is not taken as a header, so that line joins the Speaker 2
    // passage as written.
    const std::string text = olderFile("title: \"x\"\n",
                                       "\nstray line before any header\n## Transcript\n\n"
                                       "**Anna** [12:34]: Hello there\nsecond line\n"
                                       "**Speaker 2**   [1:02:03]\n  indented  \n"
                                       "**Bob** [123:45]\nnot a header, so Bob's line joins Speaker 2\n"
                                       "**You** [00:07]\n\n*No transcript segments recorded.*\n");
    const Meeting read = readBack(text);
    ASSERT_EQ(read.segments.size(), 2u);
    EXPECT_EQ(read.segments[0].speaker, SpeakerLabel::named("Anna"));
    // "[12:34]" is 12 × 60 + 34 = 754 s; "[1:02:03]" below is 3723 s. The stray line before "##
    // Transcript" belongs to no passage, and the last You header, with only the placeholder under
    // it, gives no segment.
    EXPECT_EQ(read.segments[0].timestamp, 754);
    EXPECT_EQ(read.segments[0].text, "Hello there\nsecond line");
    EXPECT_EQ(read.segments[1].speaker, SpeakerLabel::unknown(2));
    EXPECT_EQ(read.segments[1].timestamp, 3723);
    EXPECT_EQ(read.segments[1].text, "indented\n**Bob** [123:45]\nnot a header, so Bob's line joins Speaker 2");
}

TEST(MarkdownReader, SectionsRunUntilAnotherSystemHeading) {
    const std::string text = olderFile("title: \"x\"\n",
                                       "\n## Transcript\n\n**You** [00:05]\nHello.\n\n## AI Summary\n\nSummary line.\n"
                                       "## Key points\nA point.\n\n"
                                       "## Notes\n\nfirst\n## Notes\n  kept indent\n## Later\nafter\n");
    const Meeting read = readBack(text);
    // The summary is nobody's words: resuming must not copy it into the transcript.
    ASSERT_EQ(read.segments.size(), 1u);
    EXPECT_EQ(read.segments[0].text, "Hello.");
    // The notes keep the user's own headings, a second "## Notes" line included.
    EXPECT_EQ(read.notes, "first\n## Notes\n  kept indent\n## Later\nafter");
    EXPECT_EQ(sectionText(text, "## Notes"), read.notes);
    // The summary section runs through the user's "## Key points" heading up to "## Notes", and a
    // heading that is missing gives "".
    EXPECT_EQ(sectionText(text, "## AI Summary"), "Summary line.\n## Key points\nA point.");
    EXPECT_EQ(sectionText(text, "## Missing"), "");

    // Notes before another tool's summary end at it.
    const std::string notesFirst = olderFile("title: \"x\"\n",
                                             "\n## Transcript\n\n**Others** [00:01]\nHi.\n\n## Notes\n\n"
                                             "Plan\n## Action items\n- Ben: budget\n\n## AI Summary\n\nS.\n");
    // Here the notes end at the "## AI Summary" after them yet keep the user's "## Action items".
    const Meeting second = readBack(notesFirst);
    EXPECT_EQ(second.notes, "Plan\n## Action items\n- Ben: budget");
    EXPECT_EQ(sectionText(notesFirst, "## Notes"), second.notes);
    EXPECT_EQ(sectionText(notesFirst, "## AI Summary"), "S.");
    ASSERT_EQ(second.segments.size(), 1u);
    EXPECT_EQ(second.segments[0].text, "Hi.");

    // A heading of the user's inside the transcript still ends a passage, as it always did.
    const Meeting third = readBack(olderFile("", "\n## Transcript\n\n**You** [00:01]\na\n## Aside\nb\n"));
    ASSERT_EQ(third.segments.size(), 2u);
    // The line after the user's heading reads as a passage of its own.
    EXPECT_EQ(third.segments[1].text, "b");
}

// ---- In-place edits ----

TEST(NotesReplacement, GivesTheWritersOwnLayout) {
    Meeting withOld = fullMeeting();
    withOld.notes = "old notes";
    Meeting withNew = fullMeeting();
    withNew.notes = "new\nnotes";
    Meeting without = fullMeeting();
    without.notes = "";

    // Whether the old notes held text or were empty, replacing must give exactly what
    // buildMarkdown writes with the new notes; empty over empty leaves the file unchanged.
    EXPECT_EQ(replacingNotesSection(buildMarkdown(withOld), "new\nnotes"), buildMarkdown(withNew));
    EXPECT_EQ(replacingNotesSection(buildMarkdown(without), "new\nnotes"), buildMarkdown(withNew));
    EXPECT_EQ(replacingNotesSection(buildMarkdown(without), ""), buildMarkdown(without));
    // Emptying keeps the heading.
    const std::string emptied = replacingNotesSection(buildMarkdown(withOld), "");
    // 10 bytes: the heading with the line feeds before and after it, and nothing after.
    EXPECT_EQ(emptied.substr(emptied.size() - 10), "\n## Notes\n");
    // A later section survives.
    EXPECT_EQ(replacingNotesSection("## Notes\nold\n## AI Summary\ns\n", "n"), "## Notes\n\nn\n\n## AI Summary\ns\n");
    // When the heading was directly followed by the next section, no blank line is put before that
    // section.
    EXPECT_EQ(replacingNotesSection("## Notes\n## AI Summary\ns\n", "n"), "## Notes\n\nn\n## AI Summary\ns\n");
    // A heading at the very end with no line feed gets one before the notes.
    EXPECT_EQ(replacingNotesSection("a\n## Notes", "n"), "a\n## Notes\n\nn\n");
}

// The detail view shows all of the notes and saves an edit over all of them:
// nothing of the old notes may stay behind as an orphan section.
TEST(NotesReplacement, ReplacesNotesWithTheirOwnHeadingsWhole) {
    Meeting meeting = fullMeeting();
    // Notes carrying their own headings, which the notes section keeps as its text.
    meeting.notes = "Agenda\n\n## Action items\n- Anna: send numbers\n\n## Decisions\nShip it";
    const std::string text = buildMarkdown(meeting);
    EXPECT_EQ(sectionText(text, "## Notes"), meeting.notes);
    EXPECT_EQ(readBack(text).notes, meeting.notes);

    Meeting edited = meeting;
    edited.notes = "Agenda\n\n## Action items\n- Anna: send numbers by Friday";
    // Saving over them must replace the whole notes, the "## Decisions" part too, and give the
    // writer's layout.
    EXPECT_EQ(replacingNotesSection(text, edited.notes), buildMarkdown(edited));

    const std::string withSummary = text + "\n## AI Summary\n\nShipping.\n";
    const std::string editedWithSummary = replacingNotesSection(withSummary, edited.notes);
    // The summary after the notes is kept as it was.
    EXPECT_EQ(editedWithSummary, buildMarkdown(edited) + "\n## AI Summary\n\nShipping.\n");
    EXPECT_EQ(sectionText(editedWithSummary, "## Notes"), edited.notes);
}

// Notes are free text: a line of them that reads like one of the file's
// section headings must neither end the notes nor start a section when the
// file is read again, through every writer and reader of the notes.
TEST(NotesReplacement, NotesLinesThatLookLikeSectionHeadingsReadBackAsWritten) {
    struct Case {
        const char* what;
        std::string notes;
    };
    // Each case puts a line into the notes that reads like one of the file's own section headings
    // or like a passage header.
    const Case cases[] = {
        {"the transcript heading", "Before\n## Transcript\n**You** [00:01]\nnot said"},
        {"the notes heading", "## Notes\nsecond list"},
        {"a summary heading with blanks", "a\n  ## AI Summary  \nb"},
        {"an escaped-looking heading the user typed", "\\## Transcript\n\\## Notes\n\\\\## AI Summary"},
        {"a heading as the last line", "done\n## Transcript"},
        {"carriage return line ends", "x\r\n## Transcript\r\ny"},
    };
    // The transcript as it reads back without notes (the two first passages of You are one).
    const size_t passages = readBack(buildMarkdown(fullMeeting())).segments.size();
    for (const auto& c : cases) {
        Meeting meeting = fullMeeting();
        meeting.notes = c.notes;
        const std::string text = buildMarkdown(meeting);
        // The readers give plain line feeds.
        std::string expected = std::string(trimWhitespaceAndNewlines(meeting.notes));
        std::erase(expected, '\r');
        const Meeting back = readBack(text);
        EXPECT_EQ(back.notes, expected) << c.what;
        // The passage count must stay as without notes, so no notes line was read as a heading or
        // a transcript passage.
        EXPECT_EQ(back.segments.size(), passages) << c.what;
        EXPECT_EQ(sectionText(text, "## Notes"), expected) << c.what;
        // meetingFileContent agrees with readBack and sectionText, and finds no summary even when
        // the notes hold a summary-like line.
        EXPECT_EQ(meetingFileContent(text).notes, expected) << c.what;
        EXPECT_EQ(meetingFileContent(text).summary, "") << c.what;

        // Saved over older notes, with the summary another tool added after them.
        const std::string withSummary = buildMarkdown(fullMeeting()) + "\n## AI Summary\n\nShipping.\n";
        // Replacing must escape the same way as writing, so the edited file reads back the same
        // notes and the summary after them.
        const std::string edited = replacingNotesSection(withSummary, meeting.notes);
        EXPECT_EQ(sectionText(edited, "## Notes"), expected) << c.what;
        EXPECT_EQ(sectionText(edited, "## AI Summary"), "Shipping.") << c.what;
        EXPECT_EQ(readBack(edited).segments.size(), passages) << c.what;
        // Edited once more, nothing of the earlier notes is left behind.
        EXPECT_EQ(sectionText(replacingNotesSection(edited, "plain"), "## Notes"), "plain") << c.what;
    }
    // Escaped the Markdown way, so other Markdown readers show the line as text.
    Meeting meeting = fullMeeting();
    meeting.notes = "## Transcript";
    // The heading-like line is written with a backslash in front.
    EXPECT_NE(buildMarkdown(meeting).find("\n\\## Transcript\n"), std::string::npos);
    // Files written before the escape read as they always did.
    EXPECT_EQ(sectionText(std::string(kFullMeetingText), "## Notes"), "Follow up\n- send numbers");
}

TEST(NotesReplacement, EscapingIsExactlyUndoneLineByLine) {
    // Only a line that is, after leading blanks, exactly one of the section headings gets a
    // backslash; a line with backslashes before such a heading gets one more, so unescaping
    // removes exactly one. More text, a third "#" or a single "#" after the backslash leave the
    // line alone.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"## Notes", "\\## Notes"},
        {"\\## Notes", "\\\\## Notes"},
        {"  ## Transcript", "  \\## Transcript"},
        {"## Notes later", "## Notes later"},
        {"### Transcript", "### Transcript"},
        {"\\# Notes", "\\# Notes"},
        {"a\n## AI Summary\n", "a\n\\## AI Summary\n"},
    };
    for (const auto& [notes, written] : cases) {
        EXPECT_EQ(escapedNotes(notes), written) << notes;
        EXPECT_EQ(unescapedNotes(written), notes) << notes;
    }
}

// A file whose last line is the notes heading ended by a lone carriage return
// (a CRLF file cut short): the edit must become the notes section.
TEST(NotesReplacement, AHeadingEndedByALoneCarriageReturnIsTheSection) {
    // The first text holds NUL bytes, so its length is given: 19 counts every byte up to the final
    // CR. The last text has no notes heading at all, yet the edit must still make a notes section.
    const std::string cases[] = {
        std::string("A\0\n## No\0\n## Notes\r", 19),
        "---\ndate: 2025-01-15T14:30:00Z\n---\n\n## Transcript\r\n\r\n## Notes\r",
        "## Transcript\r",
    };
    for (const auto& text : cases) {
        const std::string edited = replacingNotesSection(text, "edited\nnotes");
        EXPECT_EQ(sectionText(edited, "## Notes"), "edited\nnotes") << ::testing::PrintToString(text);
        // A second edit must find and replace the section the first one made.
        EXPECT_EQ(sectionText(replacingNotesSection(edited, "again"), "## Notes"), "again");
    }
    // The notes heading closes with the line feed it lacked: the file stays CRLF.
    EXPECT_EQ(replacingNotesSection("## Notes\r", "n"), "## Notes\r\n\r\nn\r\n");
}

// Transcribing a meeting again replaces its text and nothing else.
TEST(TranscriptReplacement, GivesTheWritersLayoutAndKeepsEverythingElse) {
    // Timestamps 4.0 and 8.5 are written as [00:04] and [00:08] in the replaced transcript.
    const std::vector<TranscriptSegment> again{segment(4.0, SpeakerLabel::others(), "Hello again."),
                                               segment(8.5, SpeakerLabel::you(), "Second pass.")};
    for (const std::string notes : {"Follow up\n- send numbers", ""}) {
        SCOPED_TRACE(notes);
        Meeting before = fullMeeting();
        before.notes = notes;
        Meeting after = before;
        after.segments = again;
        // With notes and without, the result must equal a fresh write of the same meeting with the
        // new segments.
        EXPECT_EQ(replacingTranscriptSection(buildMarkdown(before), again), buildMarkdown(after));
        // A section other tools add after the notes stays.
        const std::string summary = "\n## AI Summary\n\nShipping.\n";
        EXPECT_EQ(replacingTranscriptSection(buildMarkdown(before) + summary, again), buildMarkdown(after) + summary);
    }
    Meeting empty = fullMeeting();
    empty.segments.clear();
    // No segments writes the placeholder layout, as buildMarkdown does.
    EXPECT_EQ(replacingTranscriptSection(buildMarkdown(fullMeeting()), {}), buildMarkdown(empty));

    // A file written with CRLF line ends keeps them.
    std::string crlf;
    for (char c : buildMarkdown(fullMeeting())) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto replaced = replacingTranscriptSection(crlf, again);
    ASSERT_TRUE(replaced.has_value());
    // No LF pair anywhere, so every line the replacement adds ends with CRLF.
    EXPECT_EQ(replaced->find("\n\n"), std::string::npos);
    EXPECT_EQ(readBack(*replaced).segments.size(), 2u);
    EXPECT_EQ(readBack(*replaced).notes, fullMeeting().notes);

    // A "## Transcript" line inside the front matter is not the heading; a file without one is refused.
    EXPECT_FALSE(replacingTranscriptSection("---\ntitle: x\n---\nno heading\n", again).has_value());
    // Without front matter the text is refused, even though a transcript heading is present.
    EXPECT_FALSE(replacingTranscriptSection("## Transcript\nno front matter\n", again).has_value());
}

TEST(AudioLine, IsWrittenReadAndReplaced) {
    Meeting withAudio = fullMeeting();
    withAudio.audioFile = "Weekly Sync \u2014 2025-01-15 1430.flac";
    // The audio line reads back when written, and a file without it reads as nullopt.
    EXPECT_EQ(readBack(buildMarkdown(withAudio)).audioFile, withAudio.audioFile);
    EXPECT_FALSE(readBack(buildMarkdown(fullMeeting())).audioFile.has_value());
    // Added to a file without one, where the writer puts it; an older line is replaced.
    EXPECT_EQ(replacingAudioLine(buildMarkdown(fullMeeting()), *withAudio.audioFile), buildMarkdown(withAudio));
    Meeting older = fullMeeting();
    older.audioFile = "old.flac";
    // An audio line already in the file is replaced rather than a second one added.
    EXPECT_EQ(replacingAudioLine(buildMarkdown(older), *withAudio.audioFile), buildMarkdown(withAudio));
    // In a CRLF file the line is added with CRLF, after the last front-matter line and before the
    // closing fence.
    EXPECT_EQ(replacingAudioLine("---\r\ntitle: \"T\"\r\n---\r\nbody\r\n", "a.flac"),
              "---\r\ntitle: \"T\"\r\naudio: \"a.flac\"\r\n---\r\nbody\r\n");
    EXPECT_FALSE(replacingAudioLine("no front matter\n", "a.flac").has_value());
}

TEST(LanguageLines, AreWrittenAsReadersOfYamlExpectAndReadBack) {
    struct Row {
        std::optional<std::string> language;
        bool translated;
        std::string lines;  // what the front matter says after the audio line's place
    };
    // Each row holds the front-matter lines expected for a language and translation setting; with
    // no language there is no language line, so tags comes next.
    const std::vector<Row> rows{
        {"de", false, "language: de\n---"},
        {"ja", true, "language: ja\ntranslated_to: en\n---"},
        {"haw", false, "language: haw\n---"},
        {"no", false, "language: \"no\"\n---"},  // YAML 1.1 reads a bare no as false
        {std::nullopt, false, "tags: [meeting]\n---"},
    };
    for (const auto& row : rows) {
        Meeting meeting = emptyMeeting();
        meeting.language = row.language;
        meeting.translatedToEnglish = row.translated;
        const std::string text = buildMarkdown(meeting);
        EXPECT_NE(text.find(row.lines), std::string::npos) << text;
        const Meeting back = readBack(text);
        EXPECT_EQ(back.language, row.language);
        EXPECT_EQ(back.translatedToEnglish, row.translated);
        // A transcript made again rewrites the lines as the writer would have written them.
        for (const auto& [before, translatedBefore] :
             {std::pair<std::optional<std::string>, bool>{"fr", true}, {std::nullopt, false}, {"en", false}}) {
            Meeting older = meeting;
            older.language = before;
            older.translatedToEnglish = translatedBefore;
            // Whatever language lines the file had before, replacing them with the row's values
            // gives exactly the fresh text; "" stands for no language.
            EXPECT_EQ(replacingLanguageLines(buildMarkdown(older), row.language.value_or(""), row.translated), text);
        }
    }
    // Without front matter there is nothing to rewrite, so the result is empty.
    EXPECT_FALSE(replacingLanguageLines("no front matter\n", "de", false).has_value());
}

TEST(TitleReplacement, RewritesOnlyTheFirstTitleLine) {
    const std::string text = "---\ntitle: \"Old\"\ndate: 2025-01-15T14:30:00Z\n---\ntitle: body line\n";
    // A title line in the body is not touched; only the one inside the front matter is.
    EXPECT_EQ(replacingTitleLine(text, "New"),
              "---\ntitle: \"New\"\ndate: 2025-01-15T14:30:00Z\n---\ntitle: body line\n");
    // A title with a line break is written as a tagged quoted string with the break escaped, so it
    // stays on one line.
    EXPECT_EQ(replacingTitleLine(text, "Two\nlines"),
              "---\ntitle: !!str \"Two\\nlines\"\ndate: 2025-01-15T14:30:00Z\n---\ntitle: body line\n");
    // An indented title line is not found, and the result is empty.
    EXPECT_FALSE(replacingTitleLine("---\n  title: \"indented\"\n---\n", "New").has_value());
    auto renamed = replacingTitleLine(buildMarkdown(fullMeeting()), "Budget --- \"final\"");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(readBack(*renamed).title, "Budget --- \"final\"");
}

// ---- File names ----

TEST(FileNames, SanitizeReplacesForbiddenCharactersAndNeverHides) {
    struct Case {
        std::string title;
        std::string name;
    };
    // Each of the nine forbidden characters and a NUL become "-". Leading blanks, tabs and dots
    // are trimmed, as are trailing blanks; a trailing dot and a line break stay, and an all-dot
    // title ends up empty.
    const Case cases[] = {
        {"a/b:c", "a-b-c"},
        {"/\\:*?\"<>|", "---------"},
        {"  Weekly Sync\t", "Weekly Sync"},
        {".env review", "env review"},
        {" . .hidden", "hidden"},
        {"...", ""},
        {"v1.2 notes.", "v1.2 notes."},
        {"line\nbreak", "line\nbreak"},
        {std::string("nul\0x", 5), "nul-x"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizeFilename(c.title), c.name) << c.title;
}

TEST(FileNames, TitleEmDashAndLocalStartTime) {
    // 19:30 UTC is 14:30 in New York in January, five hours behind, so the name carries the local
    // start 1430.
    const DateFormatters formatters("en_US", "America/New_York");
    EXPECT_EQ(transcriptFileName("Weekly Sync", utc(2025, 1, 15, 19, 30), formatters),
              "Weekly Sync \u2014 2025-01-15 1430.md");
    EXPECT_EQ(transcriptFileName("a/b:c", utc(2025, 1, 15, 19, 30), formatters), "a-b-c \u2014 2025-01-15 1430.md");
}

TEST(FileNames, LongTitlesAreCutAtACharacterBoundary) {
    const DateFormatters formatters("en_US", "UTC");
    const auto start = utc(2025, 1, 15, 14, 30);
    const std::string suffix = " \u2014 2025-01-15 1430.md";
    // The suffix is 23 bytes: blank, 3-byte dash, blank, 10 for the date, blank, 4 for the time
    // and 3 for ".md"; budget is 255 − 12 − 23 = 220.
    const size_t budget = 255 - 12 - suffix.size();  // room for the atomic write's temporary name

    std::string accents;
    // 600 bytes of title, over the budget, so it is cut and must stay valid UTF-8.
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    std::string name = transcriptFileName(accents, start, formatters);
    EXPECT_LE(name.size() + 12, 255u);
    EXPECT_TRUE(isValidUtf8(name));
    EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);

    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // 219 x's leave one byte of budget, and the multi-byte sequence after them is dropped whole.
    EXPECT_EQ(transcriptFileName(std::string(budget - 1, 'x') + family, start, formatters),
              std::string(budget - 1, 'x') + suffix);
    // "e" alone would fit in that last byte, yet it is dropped with the bytes after it, so the cut
    // never separates them.
    EXPECT_EQ(transcriptFileName(std::string(budget - 1, 'x') + "e\xCC\x81", start, formatters),
              std::string(budget - 1, 'x') + suffix);
    // The blank would fit in the last byte but is trimmed as trailing, and "yy" does not fit.
    EXPECT_EQ(transcriptFileName(std::string(budget - 1, 'x') + " yy", start, formatters),
              std::string(budget - 1, 'x') + suffix);
    // A title of exactly the budget is kept whole.
    EXPECT_EQ(transcriptFileName(std::string(budget, 'x'), start, formatters), std::string(budget, 'x') + suffix);
    // With 30 as the last argument no byte of the title is kept, only the suffix.
    EXPECT_EQ(transcriptFileName("Short title", start, formatters, 30), suffix);
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

TEST(MeetingFileContentTest, TheTranscriptLeavesOutTheNotesAndSummaryWhereverTheyStand) {
    // A CRLF file with the summary between the transcript and the notes, and the notes opening
    // with a user heading.
    const std::string text =
        "---\r\ntitle: \"T\"\r\n---\r\n\r\n## Transcript\r\n\r\n**You** [00:05]\r\nHello.\r\n\r\n"
        "## AI Summary\r\n\r\nA summary.\r\n\r\n## Notes\r\n\r\n## My heading\r\nmine\r\n";
    const MeetingFileContent content = meetingFileContent(text);
    // Each part is given with LF line ends and without its outer blank lines; the transcript keeps
    // its heading and ends before "## AI Summary", and the notes keep the user's heading.
    EXPECT_EQ(content.transcript, "## Transcript\n\n**You** [00:05]\nHello.");
    EXPECT_EQ(content.summary, "A summary.");
    EXPECT_EQ(content.notes, "## My heading\nmine");
    EXPECT_EQ(content.body.rfind("## Transcript\n", 0), 0u);
    EXPECT_EQ(content.body.find('\r'), std::string::npos);

    // Without front matter (or without its closing fence) the whole text is the body.
    EXPECT_EQ(meetingFileContent("Just text\n").body, "Just text");
    // Front matter without a closing fence is no front matter, so the whole text, trimmed, is the
    // body.
    EXPECT_EQ(meetingFileContent("---\ntitle: x\nno end\n").body, "---\ntitle: x\nno end");
}

}  // namespace
}  // namespace quillmere

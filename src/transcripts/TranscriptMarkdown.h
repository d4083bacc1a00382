#pragma once

// The transcript file: one markdown file per meeting with a front matter
// block, the transcript and the notes. These are the text-level writer and
// readers; MarkdownExportService and TranscriptStorageService do the file work.
//
//     ---
//     title: "Weekly Sync"
//     date: 2025-01-15T14:30:00Z
//     duration: "42:07"
//     tags: [meeting]
//     audio: "Weekly Sync — 2025-01-15 1430.flac"   (only when the audio is kept)
//     ---
//
//     ## Transcript
//
//     **You** [00:05]
//     Let us start with the budget.
//     ...

#include "model/DateFormatters.h"
#include "model/Meeting.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

inline constexpr size_t kMetadataPrefixBytes = 4096;
inline constexpr std::string_view kNoSegmentsLine = "*No transcript segments recorded.*";

// The title as a file-name part: slash, backslash, colon, asterisk, question
// mark, double quote, angle brackets, vertical bar and NUL become "-"; blanks
// are trimmed; leading dots are dropped so the file is never hidden.
std::string sanitizeFilename(std::string_view title);

// "<sanitized title> — yyyy-MM-dd HHmm.md" (local time); from `number` 2 on
// " (2)", " (3)", ... before the extension, for a name another meeting took.
// The title part is cut at a character boundary so the name, and the
// temporary name the atomic write uses next to it, fit in `maxNameBytes`.
std::string transcriptFileName(std::string_view title, DateTime start, const DateFormatters& formatters,
                               size_t maxNameBytes = 255, unsigned number = 1);

// The whole file. Text that is not valid UTF-8 is repaired (U+FFFD) so the
// readers accept the file.
std::string buildMarkdown(const Meeting& meeting);

// Reads the front matter of `text` (the first bytes of a file): title, start
// and end time, attendees, calendar, meeting application, kept audio. nullopt unless the
// text starts with "---" and holds a second "---" (a line of its own ends the
// front matter when there is one). Line ends may be "\n" or "\r\n".
// Defaults: the file name without extension as title, `now` as start time.
std::optional<Meeting> parseMetadataText(std::string_view text, const std::filesystem::path& file, DateTime now);

// The metadata reader over the first bytes of a file (at most 4 096 as read):
// nullopt unless they are UTF-8. A character cut by the read limit is dropped
// rather than making the whole file unreadable.
std::optional<Meeting> parseMetadataBytes(std::string_view prefix, const std::filesystem::path& file, DateTime now);

// The metadata reader as the meeting list uses it: as parseMetadataBytes, but
// nullopt for a file that is plainly not a meeting (no front matter, or none
// of the fields a meeting file has: title, date, duration, attendees,
// calendar, meeting_app, tags, audio); `modified`, the file's modification
// time, dates a file whose date cannot be read.
std::optional<Meeting> parseListedMetadataBytes(std::string_view prefix, const std::filesystem::path& file,
                                                DateTime modified);

// The body is divided by the headings "## Transcript", "## Notes" and
// "## AI Summary" (which other tools add); a section runs until the heading of
// another of them, so the user's own headings inside the notes belong to the
// notes.

// Notes are the user's free text, so a notes line may read like one of those
// headings. Such a line is written with one more backslash in front
// ("\## Transcript", which Markdown shows as the plain text) and read back
// without it, so notes can neither end early nor run into another section.
// A line that already starts with backslashes before such a heading gets one
// more, so every text reads back as it was written.
std::string escapedNotes(std::string_view notes);
std::string unescapedNotes(std::string_view notes);
// The same for what was said: a spoken line that would read as a heading
// (which ends the passage) or as a speaker's header gets a backslash.
std::string escapedSpokenText(std::string_view text);
std::string unescapedSpokenText(std::string_view text);

// Adds the segments and notes of the whole file `text` to `metadata` (from
// parseMetadataText). Consecutive lines of one speaker become one segment
// whose text keeps them as lines; a summary section is not transcript.
Meeting parseMeetingText(std::string_view text, Meeting metadata);

// For the text after the front matter (or the transcript section alone):
// the line (0 first) each segment parseMeetingText reads from it starts on,
// in the order of its segments.
std::vector<size_t> segmentHeaderLines(std::string_view body);

// The same lines with the time (seconds into the meeting) each segment starts at.
struct SegmentStart {
    size_t line = 0;
    double time = 0;
    bool operator==(const SegmentStart&) const = default;
};
std::vector<SegmentStart> segmentStarts(std::string_view body);

// Where the body starts (after the closing "---"); nullopt without front matter.
std::optional<size_t> transcriptBodyStart(std::string_view text);

// The section under the first line that is `heading`, trimmed; empty when the
// heading is absent.
std::string sectionText(std::string_view text, std::string_view heading);

// What the meeting view shows of a file, with plain line feeds. `body` is all
// after the front matter (the whole text without one), trimmed: what "Copy
// Transcript" copies. `transcript` is the body without the notes and summary
// sections, which the view shows on their own; `notes` and `summary` are those
// sections as sectionText() reads them.
struct MeetingFileContent {
    std::string body;
    std::string transcript;
    std::string notes;
    std::string summary;
    bool operator==(const MeetingFileContent&) const = default;
};
MeetingFileContent meetingFileContent(std::string_view text);

// The file text with its notes section replaced by `notes` (added at the end
// when there is none; an empty `notes` empties an existing section). Sections
// after the notes stay, and the file keeps its line ends.
std::string replacingNotesSection(std::string_view text, std::string_view notes);

// The same for the "## AI Summary" section: only that section changes; its
// lines are escaped as notes are, so a line "## Notes" in it cannot end it.
std::string replacingSummarySection(std::string_view text, std::string_view summary);

// The file text with its transcript section (under "## Transcript", up to the
// next known section) holding `segments` instead, in the file's line ends;
// front matter, notes and summary stay as they are. nullopt without front
// matter or a transcript heading.
std::optional<std::string> replacingTranscriptSection(std::string_view text,
                                                      const std::vector<TranscriptSegment>& segments);

// The file text with the front matter's "audio:" line naming `audioFile`
// (added before the closing fence when there is none); nullopt without front matter.
std::optional<std::string> replacingAudioLine(std::string_view text, std::string_view audioFile);

// The file text with the front matter's "language:" line naming `language`
// (taken out when empty) and a "translated_to: en" line exactly when
// `translatedToEnglish`; nullopt without front matter.
std::optional<std::string> replacingLanguageLines(std::string_view text, std::string_view language,
                                                  bool translatedToEnglish);

// The file text with its first line that begins with "title:" rewritten;
// nullopt when there is no such line.
std::optional<std::string> replacingTitleLine(std::string_view text, std::string_view title);

}  // namespace quillmere

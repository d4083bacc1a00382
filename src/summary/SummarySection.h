#pragma once

// The "## AI Summary" section as it is written into the meeting file, and the
// file edit that puts it there.
//
//     A short overview.
//
//     ### Decisions
//
//     - Launch moves to the end of next month. [12:34]
//
//     ### Action items
//
//     - **Anna**: send the notes before Friday. [03:10]
//
// Each "[MM:SS]" (or "[H:MM:SS]") is the time of the transcript line the item
// comes from, written as the transcript's own speaker headers write it, so
// the meeting view can link it to that line. The model's words are escaped
// as Markdown text: they can make no heading, link, image or HTML.

#include "platform/Result.h"
#include "summary/MeetingSummary.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere {

// The section's content (without its heading).
std::string renderSummarySection(const MeetingSummary& summary);

// `text` as Markdown text: every character that could start markup is escaped.
std::string escapedMarkdownText(std::string_view text);

// Replaces the summary section of the meeting file at `file`, which must
// still read `expected` (what the summary was made from): a file changed
// meanwhile (notes typed, a retranscription) is left alone, and so is a file
// deleted or renamed. Everything outside the section stays byte for byte;
// the write is atomic.
Result<void, std::string> writeSummarySection(const std::filesystem::path& file, std::string_view expected,
                                              const MeetingSummary& summary);

}  // namespace quillmere

#pragma once

// Reads a model's answer (the form summaryRequest asks for) into a summary.
// Models answer loosely: list marks, bold keywords, upper or lower case, a
// keyword in another language, lines before the first keyword. Each item's
// time is checked against the transcript: it always names a line that is
// there, so that the link a reader follows leads to what was said.

#include "summary/MeetingSummary.h"

#include <string_view>
#include <vector>

namespace quillmere {

MeetingSummary parseSummaryAnswer(std::string_view answer, const std::vector<TranscriptLine>& lines);

// The overview of a combining answer ("SUMMARY: ..."), or the whole answer
// when it has no keyword.
std::string parseOverviewAnswer(std::string_view answer);

}  // namespace quillmere

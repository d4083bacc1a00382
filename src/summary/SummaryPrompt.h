#pragma once

// The requests a meeting's summary is made of. The transcript is data: it
// goes between markers, one line per passage, each line starting with its
// time, so no passage can end the transcript early or pass for an
// instruction; the instructions say so too.

#include "model/Meeting.h"
#include "summary/MeetingSummary.h"

#include <string>
#include <vector>

namespace quillmere {

// The finished passages of a meeting, one line each (a passage's own line
// breaks become spaces), in time order.
std::vector<TranscriptLine> transcriptLines(const Meeting& meeting);

// "[01:05] Anna: Let us start." — the way a line is shown to the model.
std::string promptLine(const TranscriptLine& line);

// The request that summarises `lines` (the whole meeting or one piece of it).
GenerationRequest summaryRequest(const std::vector<TranscriptLine>& lines);

// The request that makes one summary of several pieces' summaries, in order.
GenerationRequest combinedOverviewRequest(const std::vector<std::string>& overviews);

// `lines` in consecutive pieces whose prompt lines add up to at most
// `maxBytes` each; a line longer than that is cut (at a character boundary)
// into several lines of the same time.
std::vector<std::vector<TranscriptLine>> splitIntoPieces(const std::vector<TranscriptLine>& lines, size_t maxBytes);

}  // namespace quillmere

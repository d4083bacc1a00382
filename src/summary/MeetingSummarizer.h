#pragma once

// Makes a meeting's summary with a text generator: the whole transcript in
// one request when it fits the model's context, otherwise in consecutive
// pieces whose decisions and action items are gathered and whose overviews
// are combined by one more request (in rounds, for very long meetings).

#include "summary/MeetingSummary.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quillmere {

struct SummaryLimits {
    // The transcript bytes one request may carry. A generator that finds a
    // request too long anyway gets the piece in halves.
    size_t pieceBytes = 6000;
};

// The transcript bytes that fit a context of `contextTokens` when
// `answerTokens` are kept for the answer: about 2.5 bytes a token (English
// text takes about 4, other scripts fewer), less the instructions.
size_t pieceBytesForContext(unsigned contextTokens, unsigned answerTokens);

// Progress: requests done and the number known so far.
using SummaryProgress = std::function<void(size_t done, size_t total)>;

// Fails for a transcript without a passage (nothing to summarize) and when
// the generator fails.
Result<MeetingSummary, std::string> summarizeTranscript(const std::vector<TranscriptLine>& lines,
                                                        TextGenerator& generator, SummaryLimits limits = {},
                                                        const SummaryProgress& progress = {});

}  // namespace quillmere

#pragma once

// The words two passes over overlapping audio have in common. Consecutive
// chunks overlap by 5 s, and an intermediate preview or the chunk after a
// final pass reads again what the previous final pass delivered; what a pass
// repeats must go before its text is delivered, and nothing else may.

#include "postprocessing/OverlapDeduplication.h"
#include "speech/RecognizedSpeech.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace quillmere {

// Overlap deduplication for a chunk cut at an arbitrary moment, by text alone
// (for a recognizer that gives no times). The recognizer often ends the
// earlier chunk with a full stop where the audio was cut, hears a word of the
// overlap differently the second time, and garbles the partial words at both
// edges of the cut; deduplicateOverlap then stops at the first difference and
// the rest of the overlap is repeated. So besides deduplicateOverlap's answer,
// the new text's first words are also aligned with the end of the earlier
// text, ignoring case and the punctuation around words, allowing one differing
// word in four, and leaving out up to two words at each edge of the cut.
// Whichever removes more words wins, never more than deduplicateOverlap's cap
// of 80 % of the new words.
DeduplicationResult deduplicateChunkOverlap(std::string_view previousSuffix, std::string_view newText);

// How many of `next`'s leading words were delivered already, when both passes
// give word times (in seconds of recording time): `delivered` holds the last
// words delivered, `next` a later pass's words in order.
//
// Everything up to where the delivered words end belongs to them; the later
// pass continues from there. Times alone place that point only roughly (a
// word's time may be off by a few tenths of a second), so the point is taken
// where the later pass's words just before it repeat the delivered words'
// end — ignoring case and punctuation, one differing word in four, up to two
// garbled words at the delivered end — within 2 s of where the delivered
// words end. Without such a match the words said (by their middle) before the
// delivered words ended are the repeated ones. Unlike the text-only
// deduplication this may remove every word: a pass over audio that was
// delivered already adds nothing.
size_t overlappingWordCount(std::span<const RecognizedWord> delivered, std::span<const RecognizedWord> next);

}  // namespace quillmere

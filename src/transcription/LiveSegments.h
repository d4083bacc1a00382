#pragma once

// How the application keeps the transcript of a recording from the chunk
// loop's two segment callbacks: consecutive final segments of one speaker
// become one segment, and an update replaces the segment with its id.

#include "model/TranscriptSegment.h"

#include <vector>

namespace quillmere {

// A new segment. A preview is appended. A final segment whose speaker equals
// that of the last final segment in the list is merged into it (its id,
// timestamp, speaker and channel stay; the texts are joined by one space);
// otherwise it is appended (a recorder's notice is never merged, nor merged
// into). A merged text that goes on mid-sentence (its first letter is lower
// case) takes the place of the full stop, and a closing quote with it, that
// the text before got where its audio was cut. Returns the index of the
// element it changed.
size_t addTranscribedSegment(std::vector<TranscriptSegment>& segments, const TranscriptSegment& segment);

// A new version of a segment delivered before: replaces the first segment
// with the same id, or is appended when there is none. A final text that goes
// on mid-sentence drops the cut full stop of the same side's final text just
// before it, as above. Returns the index of the first element it changed.
size_t upsertSegment(std::vector<TranscriptSegment>& segments, const TranscriptSegment& segment);

}  // namespace quillmere

#pragma once

// How the live transcript groups segments for display: a run of final
// segments of one speaker becomes one block (whatever the time between them);
// a preview always stands alone, so a final after it starts a new block.
// Blocks are display only, never stored.

#include "model/TranscriptSegment.h"

#include <string>
#include <vector>

namespace quillmere {

struct MergedSegment {
    Uuid id;  // of the block's first segment
    SpeakerLabel speaker;
    double timestamp = 0.0;  // of the first segment
    std::string text;        // the segments' texts, trimmed, joined by one space
    AudioChannel channel = AudioChannel::mic;
    bool isPreview = false;
};

// Which segments make a block: [first, first + count).
struct SegmentRun {
    size_t first = 0;
    size_t count = 0;
    bool operator==(const SegmentRun&) const = default;
};

// The blocks of segments[from...], where `from` begins a block.
std::vector<SegmentRun> mergeRuns(const std::vector<TranscriptSegment>& segments, size_t from = 0);

// One pass over the whole list.
std::vector<MergedSegment> mergedSegments(const std::vector<TranscriptSegment>& segments);

// "[01:15]" below an hour, "[1:02:05]" from an hour on.
std::string blockTimestamp(double seconds);

}  // namespace quillmere

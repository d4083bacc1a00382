/*
 * Groups consecutive transcript segments into display blocks. mergeRuns walks the list once and
 * extends the last run while its first segment and the current one are both final and share a
 * speaker. mergedSegments turns each run into a block: the first segment's id, speaker, time,
 * channel and preview flag, with the trimmed texts joined.
 */
#include "presenters/MergedSegments.h"

#include "model/DurationText.h"
#include "platform/Utf8Text.h"

namespace quillmere {

std::vector<SegmentRun> mergeRuns(const std::vector<TranscriptSegment>& segments, size_t from) {
    std::vector<SegmentRun> runs;
    for (size_t i = from; i < segments.size(); ++i) {
        const TranscriptSegment& segment = segments[i];
        if (!runs.empty()) {
            SegmentRun& last = runs.back();
            const TranscriptSegment& first = segments[last.first];
            // Compares with the run's first segment, whose speaker every member shares; a preview
            // on either side starts a new run. Example: final A, final A, preview A, final A gives
            // runs {0,2}, {2,1}, {3,1}.
            if (!segment.isPreview && !first.isPreview && first.speaker == segment.speaker) {
                ++last.count;
                continue;
            }
        }
        runs.push_back(SegmentRun{i, 1});
    }
    return runs;
}

std::vector<MergedSegment> mergedSegments(const std::vector<TranscriptSegment>& segments) {
    std::vector<MergedSegment> blocks;
    for (const SegmentRun& run : mergeRuns(segments)) {
        const TranscriptSegment& first = segments[run.first];
        MergedSegment block{first.id, first.speaker, first.timestamp, {}, first.channel, first.isPreview};
        for (size_t i = run.first; i < run.first + run.count; ++i) {
            // One space goes between segments, none before the first.
            if (i > run.first) block.text += ' ';
            block.text += trimWhitespaceAndNewlines(segments[i].text);
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::string blockTimestamp(double seconds) { return "[" + formattedDuration(seconds, /*zeroPadMinutes=*/true) + "]"; }

}  // namespace quillmere

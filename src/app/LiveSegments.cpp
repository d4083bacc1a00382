#include "app/LiveSegments.h"

#include <algorithm>

namespace quillmere {

void addTranscribedSegment(std::vector<TranscriptSegment>& segments, const TranscriptSegment& segment) {
    if (!segment.isPreview) {
        auto lastFinal = std::find_if(segments.rbegin(), segments.rend(),
                                      [](const TranscriptSegment& s) { return !s.isPreview; });
        if (lastFinal != segments.rend() && lastFinal->speaker == segment.speaker) {
            lastFinal->text += ' ';
            lastFinal->text += segment.text;
            lastFinal->isPreview = false;
            return;
        }
    }
    segments.push_back(segment);
}

void upsertSegment(std::vector<TranscriptSegment>& segments, const TranscriptSegment& segment) {
    auto existing = std::find_if(segments.begin(), segments.end(),
                                 [&](const TranscriptSegment& s) { return s.id == segment.id; });
    if (existing != segments.end()) {
        *existing = segment;
    } else {
        segments.push_back(segment);
    }
}

}  // namespace quillmere

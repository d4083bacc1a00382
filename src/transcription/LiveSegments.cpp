#include "transcription/LiveSegments.h"

#include <algorithm>

namespace quillmere {

size_t addTranscribedSegment(std::vector<TranscriptSegment>& segments, const TranscriptSegment& segment) {
    if (!segment.isPreview) {
        auto lastFinal =
            std::find_if(segments.rbegin(), segments.rend(), [](const TranscriptSegment& s) { return !s.isPreview; });
        if (lastFinal != segments.rend() && lastFinal->speaker == segment.speaker && !isTranscriptNotice(*lastFinal) &&
            !isTranscriptNotice(segment)) {
            lastFinal->text += ' ';
            lastFinal->text += segment.text;
            lastFinal->isPreview = false;
            return static_cast<size_t>(segments.rend() - lastFinal) - 1;
        }
    }
    segments.push_back(segment);
    return segments.size() - 1;
}

size_t upsertSegment(std::vector<TranscriptSegment>& segments, const TranscriptSegment& segment) {
    auto existing =
        std::find_if(segments.begin(), segments.end(), [&](const TranscriptSegment& s) { return s.id == segment.id; });
    if (existing != segments.end()) {
        *existing = segment;
        return static_cast<size_t>(existing - segments.begin());
    }
    segments.push_back(segment);
    return segments.size() - 1;
}

}  // namespace quillmere

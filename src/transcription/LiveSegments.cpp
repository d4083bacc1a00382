#include "transcription/LiveSegments.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace quillmere {

namespace {

// The text starts with a lower-case ASCII letter: it continues a sentence.
// (Text that starts a sentence has been capitalized.)
bool goesOn(const std::string& text) { return !text.empty() && text.front() >= 'a' && text.front() <= 'z'; }

// Drops a final full stop, and a quote closed after it, but not an ellipsis.
// Returns whether it did.
bool dropCutFullStop(std::string& text) {
    size_t end = text.size();
    if (end > 0 && text[end - 1] == '"') --end;
    if (end == 0 || text[end - 1] != '.' || (end >= 2 && text[end - 2] == '.')) return false;
    text.erase(end - 1);
    return true;
}

}  // namespace

size_t addTranscribedSegment(std::vector<TranscriptSegment>& segments, const TranscriptSegment& segment) {
    if (!segment.isPreview) {
        auto lastFinal =
            std::find_if(segments.rbegin(), segments.rend(), [](const TranscriptSegment& s) { return !s.isPreview; });
        if (lastFinal != segments.rend() && lastFinal->speaker == segment.speaker && !isTranscriptNotice(*lastFinal) &&
            !isTranscriptNotice(segment)) {
            if (goesOn(segment.text)) dropCutFullStop(lastFinal->text);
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
        // A final text that goes on from the same side's final text just before it.
        if (existing != segments.begin() && !segment.isPreview && goesOn(segment.text)) {
            auto before = std::prev(existing);
            if (!before->isPreview && before->speaker == segment.speaker && dropCutFullStop(before->text)) {
                return static_cast<size_t>(before - segments.begin());
            }
        }
        return static_cast<size_t>(existing - segments.begin());
    }
    segments.push_back(segment);
    return segments.size() - 1;
}

}  // namespace quillmere

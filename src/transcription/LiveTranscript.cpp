#include "transcription/LiveTranscript.h"

#include "transcription/ChunkedTranscriptionService.h"
#include "transcription/LiveSegments.h"

namespace quillmere {

LiveTranscript::LiveTranscript(MainLoop& loop) : loop_(loop) {}

LiveTranscript::~LiveTranscript() { connectChunkLoop(nullptr); }

template <class T>
void LiveTranscript::assign(T& field, T value, Property property) {
    if (field == value) return;
    field = std::move(value);
    notify(property);
}

void LiveTranscript::setSegments(std::vector<TranscriptSegment> segments) {
    if (segments_ == segments) return;
    segments_ = std::move(segments);
    changedFrom_ = 0;
    notify(Property::segments);
}

// --- Chunk loop ------------------------------------------------------------------

void LiveTranscript::connectChunkLoop(ChunkedTranscriptionService* loop) {
    if (chunkLoop_ != nullptr) {
        chunkLoop_->onSegmentTranscribed = nullptr;
        chunkLoop_->onSegmentUpdated = nullptr;
        chunkLoop_->onStateChanged = nullptr;
    }
    chunkLoop_ = loop;
    if (loop == nullptr) return;
    // The loop calls these on the main loop already.
    loop->onSegmentTranscribed = [this](const TranscriptSegment& segment) { handleSegmentTranscribed(segment); };
    loop->onSegmentUpdated = [this](const TranscriptSegment& segment) { handleSegmentUpdated(segment); };
    loop->onStateChanged = [this] { mirrorChunkLoop(); };
    mirrorChunkLoop();
}

void LiveTranscript::mirrorChunkLoop() {
    if (chunkLoop_ == nullptr) return;
    assign(isTranscribing_, chunkLoop_->isProcessing(), Property::isTranscribing);
    assign(queuedChunks_, chunkLoop_->queuedChunks(), Property::queuedChunks);
    assign(failedChunks_, chunkLoop_->failedChunks(), Property::failedChunks);
    assign(processingProgress_, chunkLoop_->processingProgress(), Property::processingProgress);
    assign(state_, chunkLoop_->liveTranscriptionState(), Property::state);
}

// --- Segment intake ---------------------------------------------------------------

void LiveTranscript::handleSegmentTranscribed(const TranscriptSegment& segment) {
    TranscriptSegment placed = segment;
    placed.timestamp += timeOffset_;
    // Notices at the end that belong after this segment's moment wait until it is in.
    std::vector<TranscriptSegment> later;
    while (!segments_.empty() && isTranscriptNotice(segments_.back()) &&
           segments_.back().timestamp > placed.timestamp) {
        later.insert(later.begin(), std::move(segments_.back()));
        segments_.pop_back();
    }
    changedFrom_ = addTranscribedSegment(segments_, placed);
    for (auto& notice : later) {
        // In the passage of the speaker before it.
        notice.speaker = segments_.back().speaker;
        notice.channel = segments_.back().channel;
        segments_.push_back(std::move(notice));
    }
    notify(Property::segments);
}

void LiveTranscript::addNotice(double recordingSeconds, std::string text) {
    TranscriptSegment notice;
    notice.timestamp = recordingSeconds + timeOffset_;
    notice.text = std::move(text);
    size_t at = segments_.size();
    while (at > 0 && segments_[at - 1].timestamp > notice.timestamp) --at;
    if (at > 0) {
        notice.speaker = segments_[at - 1].speaker;
        notice.channel = segments_[at - 1].channel;
    }
    segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(at), std::move(notice));
    changedFrom_ = at;
    notify(Property::segments);
}

void LiveTranscript::handleSegmentUpdated(const TranscriptSegment& incoming) {
    TranscriptSegment segment = incoming;
    segment.timestamp += timeOffset_;
    if (segment.isPreview) {
        pendingPreviewUpdate_ = segment;
        if (!previewThrottleTimer_.active()) {
            flushPendingPreview();
            previewThrottleTimer_ = ScopedTimer(
                loop_,
                loop_.startRepeating(kPreviewThrottleInterval, lifetime_.guard([this] { flushPendingPreview(); })));
        }
        return;
    }
    cancelPreviewThrottle();
    changedFrom_ = upsertSegment(segments_, segment);
    notify(Property::segments);
}

void LiveTranscript::flushPendingPreview() {
    if (!pendingPreviewUpdate_) return;
    const TranscriptSegment segment = std::move(*pendingPreviewUpdate_);
    pendingPreviewUpdate_.reset();
    changedFrom_ = upsertSegment(segments_, segment);
    notify(Property::segments);
}

void LiveTranscript::cancelPreviewThrottle() {
    previewThrottleTimer_.reset();
    pendingPreviewUpdate_.reset();
}

}  // namespace quillmere

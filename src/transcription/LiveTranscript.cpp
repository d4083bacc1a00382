/*
 * Keeps the live transcript in step with the chunk loop: connectChunkLoop installs three callbacks
 * that feed finished segments through addTranscribedSegment, updates through upsertSegment, and
 * state changes into mirrored counters. Each incoming segment is shifted by timeOffset_ before it
 * is stored, and each change sets changedFrom_ and then notifies observers with the property that
 * changed. Preview updates wait in one pending slot that a repeating timer flushes at most once
 * per throttle interval, while a final update stops the timer and drops the waiting preview.
 */
#include "transcription/LiveTranscript.h"

#include "transcription/ChunkedTranscriptionService.h"
#include "transcription/LiveSegments.h"

namespace quillmere {

LiveTranscript::LiveTranscript(MainLoop& loop) : loop_(loop) {}

// Disconnecting clears the loop's callbacks, which capture this, so the loop cannot call into a
// destroyed transcript.
LiveTranscript::~LiveTranscript() { connectChunkLoop(nullptr); }

template <class T>
void LiveTranscript::assign(T& field, T value, Property property) {
    // Equal values skip both the write and the notice, so mirroring after every state change tells
    // observers only about properties that really moved.
    if (field == value) return;
    field = std::move(value);
    notify(property);
}

void LiveTranscript::setSegments(std::vector<TranscriptSegment> segments) {
    if (segments_ == segments) return;
    segments_ = std::move(segments);
    // The whole list was replaced, so a view must redraw from the first element.
    changedFrom_ = 0;
    notify(Property::segments);
}

// --- Chunk loop ------------------------------------------------------------------

void LiveTranscript::connectChunkLoop(ChunkedTranscriptionService* loop) {
    // The previous loop's callbacks are cleared first, so it cannot keep delivering into this
    // transcript after another loop takes its place.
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
    // Copies the counters at once instead of waiting for the loop's first state change.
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
    changedFrom_ = addTranscribedSegment(segments_, placed);
    notify(Property::segments);
}

void LiveTranscript::handleSegmentUpdated(const TranscriptSegment& incoming) {
    TranscriptSegment segment = incoming;
    segment.timestamp += timeOffset_;
    if (segment.isPreview) {
        pendingPreviewUpdate_ = segment;
        if (!previewThrottleTimer_.active()) {
            // The first preview after a quiet stretch is shown at once; later ones within the
            // interval only overwrite pendingPreviewUpdate_, so each tick draws just the newest
            // one.
            flushPendingPreview();
            previewThrottleTimer_ = ScopedTimer(
                loop_,
                loop_.startRepeating(kPreviewThrottleInterval, lifetime_.guard([this] { flushPendingPreview(); })));
        }
        return;
    }
    // A final version stops the timer and drops any waiting preview; otherwise that preview could
    // be flushed afterwards and, when it has the same id, replace the final text.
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

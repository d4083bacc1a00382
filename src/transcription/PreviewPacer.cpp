/*
 * Decides, poll by poll, whether the chunk loop may run a preview. isDue weighs the pending audio
 * and the watch's asks; wouldHoldBackChunk and mayStart weigh time and processor cost. previewRan
 * feeds each run's cost back into both. Before any preview has run, the estimate is zero and no
 * wait applies.
 */
#include "transcription/PreviewPacer.h"

#include "samples/SampleRate.h"

#include <algorithm>
#include <chrono>

namespace quillmere {

PreviewPacer::PreviewPacer(bool livePreviews, const LiveTranscriptWatch* watch, LivePreviewPolicy policy)
    : livePreviews_(livePreviews), watch_(watch), policy_(policy) {}

bool PreviewPacer::isWanted() const { return livePreviews_ && (watch_ == nullptr || watch_->isWatched()); }

bool PreviewPacer::isDue(const PendingAudio& pending, bool ready) {
    // Someone just started looking (or a client asked again): show what was
    // said so far without waiting out the latency rule.
    bool asked = false;
    // The ask is noted before the readiness check, so it is used up even on a poll that is not
    // ready.
    if (watch_ != nullptr && watch_->askCount() != seenAsks_) {
        seenAsks_ = watch_->askCount();
        asked = true;
    }
    return ready && pending.speechSinceLastPreview &&
           pending.sinceLastPreview >= policy_.minimumPreviewAdvanceSamples &&
           pending.samples >= (pending.speechActive || asked ? policy_.minimumPreviewSpeechSamples
                                                             : policy_.maximumPreviewLatencySamples);
}

double PreviewPacer::estimatedSeconds(std::int64_t decoded) const {
    return secondsPerSample_ * static_cast<double>(decoded);
}

bool PreviewPacer::wouldHoldBackChunk(std::int64_t decoded, std::int64_t untilChunk) const {
    return static_cast<double>(untilChunk) / kSampleRate < estimatedSeconds(decoded);
}

bool PreviewPacer::mayStart(MonotonicClock::time_point now) const { return !nextAllowed_ || now >= *nextAllowed_; }

void PreviewPacer::previewRan(MonotonicClock::time_point started, MonotonicClock::time_point finished,
                              std::int64_t decoded) {
    const double seconds = std::chrono::duration<double>(finished - started).count();
    // Taking at least 1 sample keeps a zero-sample preview from dividing by zero. With share 0.2,
    // a preview taking 0.3 s lets the next start 1.5 s after this one started.
    secondsPerSample_ = seconds / static_cast<double>(std::max<std::int64_t>(1, decoded));
    nextAllowed_ = started + std::chrono::duration_cast<MonotonicClock::duration>(
                                 std::chrono::duration<double>(seconds / policy_.maximumPreviewShare));
}

}  // namespace quillmere

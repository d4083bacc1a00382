#pragma once

// When the chunk loop may run an intermediate preview of the audio gathered
// since its last chunk. Previews exist only to be read, so they run only
// while they are switched on and someone watches the live transcript; one is
// due once enough speech is pending (sooner when someone just started
// looking), and it starts only when it would be done before the chunk's
// audio is complete (the chunk's final text replaces it anyway) and when
// previews stay within their share of one core.
//
// Times are the main loop's clock, so under a VirtualMainLoop the pacing
// runs in virtual time.

#include "platform/MainLoop.h"
#include "transcription/LiveTranscriptWatch.h"

#include <cstdint>
#include <optional>

namespace quillmere {

// When an intermediate preview is worth running.
struct LivePreviewPolicy {
    std::int64_t minimumPreviewSpeechSamples = 19'200;   // pending audio while speech is active (1.2 s)
    std::int64_t maximumPreviewLatencySamples = 32'000;  // pending audio once speech has stopped (2.0 s)
    std::int64_t minimumPreviewAdvanceSamples = 12'000;  // new audio since the last preview (0.75 s)
    float minimumPreviewEnergy = 0.006f;                 // RMS of the mixed pending audio
    // The share of one core intermediate previews may take on average: after
    // a preview that took t seconds the next waits until t / share have
    // passed since it started. A quick preview is soon followed by the next,
    // a slow one (a larger model, a busy machine) spaces them out, so a call
    // running beside the recording keeps its processor.
    double maximumPreviewShare = 0.2;
};

// The pending audio at one poll of the loop.
struct PendingAudio {
    std::int64_t samples = 0;           // since the next chunk's start
    std::int64_t sinceLastPreview = 0;  // since the end of the last preview attempt
    bool speechActive = false;
    bool speechSinceLastPreview = false;
};

class PreviewPacer {
public:
    // `livePreviews` and `watch` as in ChunkedTranscriptionOptions: without
    // a watch the live text counts as always watched.
    explicit PreviewPacer(bool livePreviews, const LiveTranscriptWatch* watch = nullptr, LivePreviewPolicy policy = {});

    const LivePreviewPolicy& policy() const { return policy_; }

    // Previews are switched on and someone watches the live transcript.
    bool isWanted() const;
    // Whether a preview of `pending` is due. `ready`: previews are wanted,
    // the loop keeps up with real time and a preview model is loaded. Takes
    // note of the watch's asks whether or not one is due: the poll after
    // someone starts looking previews what is pending at the shorter latency
    // of active speech.
    bool isDue(const PendingAudio& pending, bool ready);
    // The seconds a preview decoding `decoded` samples is expected to take,
    // at the cost per sample of the last one.
    double estimatedSeconds(std::int64_t decoded) const;
    // Whether such a preview would still run `untilChunk` samples from now,
    // when the next chunk's audio is complete: it would hold back the chunk's
    // final text.
    bool wouldHoldBackChunk(std::int64_t decoded, std::int64_t untilChunk) const;
    // Within the previews' share of the processor at `now`.
    bool mayStart(MonotonicClock::time_point now) const;
    // Whether mixed pending audio this loud is worth decoding.
    bool isLoudEnough(float mixRMS) const { return mixRMS >= policy_.minimumPreviewEnergy; }

    // A preview decoding `decoded` samples ran from `started` to `finished`.
    void previewRan(MonotonicClock::time_point started, MonotonicClock::time_point finished, std::int64_t decoded);

private:
    bool livePreviews_;
    const LiveTranscriptWatch* watch_;
    LivePreviewPolicy policy_;
    std::uint64_t seenAsks_ = 0;  // the watch's ask count last taken note of
    // Seconds the last preview took per sample it decoded.
    double secondsPerSample_ = 0.0;
    // The earliest time the next preview may start, from the cost of the last one.
    std::optional<MonotonicClock::time_point> nextAllowed_;
};

}  // namespace quillmere

#pragma once

// The transcript of the recording in progress, as the user sees it grow: the
// chunk loop's segments placed on the meeting's time axis, its counters
// mirrored for the views, intermediate previews throttled to one redraw a
// second, and who watches (so the loop previews only while someone does).
//
// Main loop only. The owner calls connectChunkLoop() once the models are
// loaded; the loop's three callbacks then belong to the live transcript, and
// the loop must outlive it or be disconnected first (connectChunkLoop(nullptr)).

#include "model/RecordingState.h"
#include "model/TranscriptSegment.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "transcription/LiveTranscriptWatch.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class ChunkedTranscriptionService;

class LiveTranscript {
public:
    static constexpr Duration kPreviewThrottleInterval = std::chrono::seconds(1);

    // Every observable property; observers learn which one changed.
    enum class Property {
        segments,
        isTranscribing,
        queuedChunks,
        failedChunks,
        processingProgress,
        state,
    };

    // `loop` runs the throttle and gives the watch its time; it must outlive
    // the live transcript.
    explicit LiveTranscript(MainLoop& loop);
    ~LiveTranscript();
    LiveTranscript(const LiveTranscript&) = delete;
    LiveTranscript& operator=(const LiveTranscript&) = delete;

    // Told after each change, on the main loop.
    Subscription observe(std::function<void(const Property&)> observer) {
        return observers_.subscribe(std::move(observer));
    }

    const std::vector<TranscriptSegment>& segments() const { return segments_; }
    // The first index of segments() the latest change touched: the elements
    // before it are those the previous notice announced, so a view can
    // redraw only what follows.
    size_t changedFrom() const { return changedFrom_; }
    // Who looks at the live transcript: the live panel and API clients say
    // so here; the chunk loop runs previews only while someone does.
    LiveTranscriptWatch& watch() { return watch_; }

    bool isTranscribing() const { return isTranscribing_; }
    std::int64_t queuedChunks() const { return queuedChunks_; }
    std::int64_t failedChunks() const { return failedChunks_; }
    double processingProgress() const { return processingProgress_; }
    LiveTranscriptionState state() const { return state_; }

    // Replaces every segment (a new recording starts empty, a resumed one with
    // the meeting's earlier segments, the finished pass with its own).
    void setSegments(std::vector<TranscriptSegment> segments);

    // Installs the chunk loop's segment callbacks and mirrors its counters.
    void connectChunkLoop(ChunkedTranscriptionService* loop);

    // The chunk loop counts time from the recording's first sample; these add
    // the time offset, so a resumed meeting's new segments follow its earlier
    // ones.
    void handleSegmentTranscribed(const TranscriptSegment& segment);
    void handleSegmentUpdated(const TranscriptSegment& segment);
    // A recorder's notice (isTranscriptNotice), such as a stretch of audio an
    // outage cost, at `recordingSeconds` of this recording (the time offset
    // is added). It goes among the segments by time, in the passage of the
    // speaker before it; speech that the chunk loop delivers later for an
    // earlier moment still goes before it.
    void addNotice(double recordingSeconds, std::string text);
    // Seconds of the meeting before this recording began (0 for a new one);
    // set by the recording coordinator at each start.
    void setTimeOffset(double seconds) { timeOffset_ = seconds; }
    double timeOffset() const { return timeOffset_; }
    // Stops the preview throttle and forgets the pending preview.
    void cancelPreviewThrottle();
    bool isPreviewThrottleRunning() const { return previewThrottleTimer_.active(); }

private:
    template <class T>
    void assign(T& field, T value, Property property);
    void notify(Property property) { observers_.notify(property); }
    void flushPendingPreview();
    void mirrorChunkLoop();

    MainLoop& loop_;
    ChunkedTranscriptionService* chunkLoop_ = nullptr;

    std::vector<TranscriptSegment> segments_;
    size_t changedFrom_ = 0;
    LiveTranscriptWatch watch_{loop_};
    bool isTranscribing_ = false;
    std::int64_t queuedChunks_ = 0;
    std::int64_t failedChunks_ = 0;
    double processingProgress_ = 0.0;
    LiveTranscriptionState state_ = LiveTranscriptionState::listening;

    double timeOffset_ = 0.0;
    std::optional<TranscriptSegment> pendingPreviewUpdate_;
    ScopedTimer previewThrottleTimer_;

    ObserverList<Property> observers_;
    Lifetime lifetime_;
};

}  // namespace quillmere

#pragma once

// The central state of the application: the observable values the user
// interface, the HTTP interface and the notifications read, and the live
// transcript built from the chunk loop's segments. The meetings on disk are
// the MeetingLibrary's, the speech models SpeechModels', the window and the
// selection Navigation's.
//
// Main loop only.
//
// What the owner (the composition root) must wire:
//   1. Create the services in AppState::Services; they must outlive the state.
//   2. Create the RecordingCoordinator with this state and call
//      setRecordingCoordinator(); resumeMeeting() needs it.
//   3. Call connectChunkLoop() once the models are loaded, so the segments
//      and the loop's counters reach the state (the loop's three callbacks
//      then belong to the state).

#include "library/MeetingLibrary.h"
#include "model/Meeting.h"
#include "model/RecordingState.h"
#include "model/TranscriptSegment.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "transcription/LiveTranscriptWatch.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class ChunkedTranscriptionService;
class RecordingCoordinator;

class AppState {
public:
    static constexpr Duration kPreviewThrottleInterval = std::chrono::seconds(1);

    // Every observable property; observers learn which one changed.
    enum class Property {
        recordingState,
        currentMeeting,
        formattedElapsedTime,
        liveSegments,
        meetingNotes,
        errorMessage,
        warnings,
        micLevel,
        systemAudioLevel,
        isMicConnected,
        isSystemAudioAvailable,
        isTranscribing,
        queuedChunks,
        failedChunks,
        processingProgress,
        liveTranscriptionState,
    };

    struct Services {
        MainLoop& loop;
        // The meetings on disk: a resume's file read, the recording's rename.
        MeetingLibrary& library;
    };

    explicit AppState(Services services);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Told after each change, on the main loop.
    Subscription observe(std::function<void(const Property&)> observer) {
        return observers_.subscribe(std::move(observer));
    }

    // --- Observable properties -------------------------------------------
    RecordingState recordingState() const { return recordingState_; }
    const std::optional<Meeting>& currentMeeting() const { return currentMeeting_; }
    const std::string& formattedElapsedTime() const { return formattedElapsedTime_; }
    const std::vector<TranscriptSegment>& liveSegments() const { return liveSegments_; }
    // Who looks at the live transcript: the live panel and API clients say
    // so here; the chunk loop runs previews only while someone does.
    LiveTranscriptWatch& liveTranscriptWatch() { return liveTranscriptWatch_; }
    // The first index of liveSegments the latest change touched: the elements
    // before it are those the previous liveSegments notice announced, so a
    // view can redraw only what follows.
    size_t liveSegmentsChangedFrom() const { return liveSegmentsChangedFrom_; }
    const std::string& meetingNotes() const { return meetingNotes_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // What the user should know about the recording, oldest first; each is
    // shown on a line of its own and dismissed together.
    const std::vector<std::string>& warnings() const { return warnings_; }
    float micLevel() const { return micLevel_; }
    float systemAudioLevel() const { return systemAudioLevel_; }
    bool isMicConnected() const { return isMicConnected_; }
    bool isSystemAudioAvailable() const { return isSystemAudioAvailable_; }
    bool isTranscribing() const { return isTranscribing_; }
    std::int64_t queuedChunks() const { return queuedChunks_; }
    std::int64_t failedChunks() const { return failedChunks_; }
    double processingProgress() const { return processingProgress_; }
    LiveTranscriptionState liveTranscriptionState() const { return liveTranscriptionState_; }

    // Written by the recording coordinator, the views and start-up. Each
    // setter tells the observers only when the value changes.
    void setRecordingState(RecordingState state);
    void setCurrentMeeting(std::optional<Meeting> meeting);
    void setFormattedElapsedTime(std::string text);
    void setLiveSegments(std::vector<TranscriptSegment> segments);
    void setMeetingNotes(std::string notes);
    void setErrorMessage(std::optional<std::string> message);
    // Replaces every warning with this one.
    void setWarning(std::string warning);
    // Adds a warning unless it is already shown; removes one, leaving the others.
    void addWarning(std::string warning);
    void removeWarning(const std::string& warning);
    void clearWarnings();
    void setMicLevel(float level);
    void setSystemAudioLevel(float level);
    void setSystemAudioAvailable(bool available);

    // --- Further fields ---------------------------------------------------
    void setRecordingCoordinator(RecordingCoordinator* coordinator) { coordinator_ = coordinator; }

    // Installs the chunk loop's segment callbacks (the segment intake below)
    // and mirrors its state into isTranscribing, queuedChunks, failedChunks,
    // processingProgress and liveTranscriptionState. The loop must outlive
    // the state or be disconnected first (connectChunkLoop(nullptr)).
    void connectChunkLoop(ChunkedTranscriptionService* loop);

    // --- Segment intake ---------------------------------------------------
    // The chunk loop counts time from the recording's first sample; these add
    // the segment time offset, so a resumed meeting's new segments follow its
    // earlier ones.
    void handleSegmentTranscribed(const TranscriptSegment& segment);
    void handleSegmentUpdated(const TranscriptSegment& segment);
    // Seconds of the meeting before this recording began (0 for a new one);
    // set by the recording coordinator at each start.
    void setSegmentTimeOffset(double seconds) { segmentTimeOffset_ = seconds; }
    double segmentTimeOffset() const { return segmentTimeOffset_; }
    // Stops the preview throttle and forgets the pending preview.
    void cancelPreviewThrottle();
    bool isPreviewThrottleRunning() const { return previewThrottleTimer_.active(); }

    // --- Meetings ---------------------------------------------------------
    // Continues `meeting` as a new recording with its segments and notes
    // (read from its file first, on the library's file worker, when it
    // carries none).
    void resumeMeeting(const Meeting& meeting);
    // The recording's title (the live view's title field), and its file's once written.
    void renameMeeting(const std::string& title);

private:
    template <class T>
    void assign(T& field, T value, Property property);
    void notify(Property property) { observers_.notify(property); }
    void flushPendingPreview();
    void mirrorChunkLoop();
    void startResumedRecording(const Meeting& resumed);

    Services services_;
    RecordingCoordinator* coordinator_ = nullptr;
    ChunkedTranscriptionService* chunkLoop_ = nullptr;

    RecordingState recordingState_ = RecordingState::idle;
    std::optional<Meeting> currentMeeting_;
    std::string formattedElapsedTime_ = "0:00";
    std::vector<TranscriptSegment> liveSegments_;
    LiveTranscriptWatch liveTranscriptWatch_{services_.loop};
    size_t liveSegmentsChangedFrom_ = 0;
    std::string meetingNotes_;
    std::optional<std::string> errorMessage_;
    std::vector<std::string> warnings_;
    float micLevel_ = 0.0f;
    float systemAudioLevel_ = 0.0f;
    bool isMicConnected_ = true;
    bool isSystemAudioAvailable_ = true;
    bool isTranscribing_ = false;
    std::int64_t queuedChunks_ = 0;
    std::int64_t failedChunks_ = 0;
    double processingProgress_ = 0.0;
    LiveTranscriptionState liveTranscriptionState_ = LiveTranscriptionState::listening;

    double segmentTimeOffset_ = 0.0;
    std::optional<TranscriptSegment> pendingPreviewUpdate_;
    ScopedTimer previewThrottleTimer_;

    ObserverList<Property> observers_;
    Lifetime lifetime_;
};

}  // namespace quillmere

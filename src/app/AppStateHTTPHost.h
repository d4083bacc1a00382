#pragma once

// The local HTTP API's view of the application: reads the application state,
// forwards commands to the recording coordinator. Main loop only.

#include "api/HTTPAPIHost.h"

namespace quillmere {

class AppState;
class RecordingCoordinator;

class AppStateHTTPHost final : public HTTPAPIHost {
public:
    // Both must outlive the host.
    AppStateHTTPHost(AppState& state, RecordingCoordinator& coordinator) : state_(state), coordinator_(coordinator) {}

    RecordingState recordingState() const override;
    bool isModelLoaded() const override;
    std::optional<Meeting> currentMeeting() const override;
    std::string formattedElapsedTime() const override;
    std::vector<Meeting> recentMeetings() const override;
    std::vector<TranscriptSegment> liveSegments() const override;
    void liveTranscriptRequested() override;
    std::string meetingNotes() const override;
    std::optional<std::string> modelNotice() const override;

    void startRecording(const std::string& title) override;
    void stopRecording() override;
    void pauseRecording() override;
    void resumeRecording() override;
    void setMeetingNotes(const std::string& notes) override;

private:
    AppState& state_;
    RecordingCoordinator& coordinator_;
};

}  // namespace quillmere

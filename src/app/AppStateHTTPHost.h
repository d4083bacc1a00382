#pragma once

// The local HTTP API's view of the application: reads the application state,
// the meeting library and the speech models, forwards commands to the recording coordinator.
// Main loop only.

#include "api/HTTPAPIHost.h"

namespace quillmere {

class AppState;
class LiveTranscript;
class MeetingLibrary;
class Navigation;
class RecordingCoordinator;
class SpeechModels;

class AppStateHTTPHost final : public HTTPAPIHost {
public:
    // They must outlive the host.
    struct Services {
        AppState& state;
        LiveTranscript& transcript;
        const MeetingLibrary& library;  // the recent meetings
        const SpeechModels& models;     // whether one is loaded, which one stands in
        RecordingCoordinator& coordinator;
        // The window; none without one (headless).
        Navigation* navigation = nullptr;
    };

    explicit AppStateHTTPHost(Services services) : services_(services) {}

    RecordingState recordingState() const override;
    bool isModelLoaded() const override;
    std::optional<Meeting> currentMeeting() const override;
    std::string formattedElapsedTime() const override;
    std::vector<Meeting> recentMeetings() const override;
    std::vector<TranscriptSegment> liveSegments() const override;
    void liveTranscriptRequested() override;
    std::string meetingNotes() const override;
    std::optional<std::string> modelNotice() const override;
    std::vector<std::string> warnings() const override;
    std::optional<std::string> lastError() const override;
    std::optional<RecordingOutcome> lastRecordingOutcome() const override;

    void startRecording(const std::string& title) override;
    void startRecordingInLanguage(const std::string& title, const std::string& language) override;
    void stopRecording() override;
    void pauseRecording() override;
    void resumeRecording() override;
    void setMeetingNotes(const std::string& notes) override;
    std::optional<bool> toggleWindow() override;
    bool showWindow() override;

private:
    Services services_;
};

}  // namespace quillmere

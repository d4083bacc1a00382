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
class SearchService;
class SpeechModels;
class SummaryQueue;

class AppStateHTTPHost final : public HTTPAPIHost {
public:
    // They must outlive the host.
    struct Services {
        AppState& state;
        LiveTranscript& transcript;
        MeetingLibrary& library;     // the meetings, and moving one to the trash
        const SpeechModels& models;  // whether one is loaded, which one stands in
        RecordingCoordinator& coordinator;
        // The window; none without one (headless).
        Navigation* navigation = nullptr;
        // The full-text index; none: search answers that it is not available.
        SearchService* search = nullptr;
        // The on-device summaries; none: they are not available.
        SummaryQueue* summaries = nullptr;
    };

    explicit AppStateHTTPHost(Services services) : services_(services) {}

    RecordingState recordingState() const override;
    bool isModelLoaded() const override;
    std::optional<Meeting> currentMeeting() const override;
    std::string formattedElapsedTime() const override;
    std::vector<Meeting> recentMeetings() const override;
    Result<std::vector<SearchHit>, SearchError> search(const std::string& query, size_t limit) override;
    std::vector<Meeting> meetings() const override;
    std::optional<std::string> moveMeetingToTrash(const Meeting& meeting) override;
    std::vector<TranscriptSegment> liveSegments() const override;
    void liveTranscriptRequested() override;
    std::string meetingNotes() const override;
    std::optional<std::string> modelNotice() const override;
    std::optional<double> transcriptImprovement() const override;
    std::optional<SummaryActivity> summaryActivity() const override;
    Result<size_t, std::string> summarizeMeeting(const Meeting& meeting) override;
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

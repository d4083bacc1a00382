#include "app/AppStateHTTPHost.h"

#include "app/AppState.h"
#include "app/RecordingCoordinator.h"

namespace quillmere {

RecordingState AppStateHTTPHost::recordingState() const { return state_.recordingState(); }
bool AppStateHTTPHost::isModelLoaded() const { return state_.isModelLoaded(); }
std::optional<Meeting> AppStateHTTPHost::currentMeeting() const { return state_.currentMeeting(); }
std::string AppStateHTTPHost::formattedElapsedTime() const { return state_.formattedElapsedTime(); }
std::vector<Meeting> AppStateHTTPHost::recentMeetings() const { return state_.recentMeetings(); }
std::vector<TranscriptSegment> AppStateHTTPHost::liveSegments() const { return state_.liveSegments(); }
void AppStateHTTPHost::liveTranscriptRequested() { state_.liveTranscriptWatch().clientAsked(); }
std::string AppStateHTTPHost::meetingNotes() const { return state_.meetingNotes(); }
std::optional<std::string> AppStateHTTPHost::modelNotice() const { return state_.modelNotice(); }

void AppStateHTTPHost::startRecording(const std::string& title) { coordinator_.startRecording(title, std::nullopt); }
void AppStateHTTPHost::stopRecording() { coordinator_.stopRecording(); }
void AppStateHTTPHost::pauseRecording() { coordinator_.pauseRecording(); }
void AppStateHTTPHost::resumeRecording() { coordinator_.resumeRecording(); }
void AppStateHTTPHost::setMeetingNotes(const std::string& notes) { state_.setMeetingNotes(notes); }

}  // namespace quillmere

/*
 * Adapts AppState, MeetingLibrary, LiveTranscript, SpeechModels and the RecordingCoordinator to
 * the HTTPAPIHost interface that the HTTP server calls. Most reads are passed through unchanged. A
 * few are reshaped: the transcript improvement is reduced to its fraction, and the summary queue
 * to a SummaryActivity. Commands are forwarded to the coordinator or the state. When an optional
 * service (search, summaries, navigation) is absent, the answer comes from the HTTPAPIHost base
 * class or is a neutral value.
 */
#include "app/AppStateHTTPHost.h"

#include "app/AppState.h"
#include "app/Navigation.h"
#include "app/RecordingCoordinator.h"
#include "app/SpeechModels.h"
#include "app/SummaryQueue.h"
#include "library/MeetingLibrary.h"
#include "search/SearchService.h"
#include "transcription/LiveTranscript.h"

namespace quillmere {

RecordingState AppStateHTTPHost::recordingState() const { return services_.state.recordingState(); }
bool AppStateHTTPHost::isModelLoaded() const { return services_.models.isModelLoaded(); }
// The meeting is returned by value, so the caller gets a copy of the state's optional meeting as
// it is at the time of the call.
std::optional<Meeting> AppStateHTTPHost::currentMeeting() const { return services_.state.currentMeeting(); }
std::string AppStateHTTPHost::formattedElapsedTime() const { return services_.state.formattedElapsedTime(); }
std::vector<Meeting> AppStateHTTPHost::recentMeetings() const { return services_.library.recentMeetings(); }
Result<std::vector<SearchHit>, SearchError> AppStateHTTPHost::search(const std::string& query, size_t limit) {
    // Without a full-text index, the HTTPAPIHost base implementation answers the query.
    if (services_.search == nullptr) return HTTPAPIHost::search(query, limit);
    return services_.search->search(query, limit);
}

std::vector<Meeting> AppStateHTTPHost::meetings() const { return services_.library.meetings(); }

std::optional<std::string> AppStateHTTPHost::moveMeetingToTrash(const Meeting& meeting) {
    // This uses moveToTrashNow rather than AppState::moveMeetingToTrash. The result comes back at
    // once, no undo is offered and the state's error message is not set. A failure's text goes
    // back to the caller; success returns none.
    auto trashed = services_.library.moveToTrashNow(meeting);
    if (!trashed) return trashed.error();
    return std::nullopt;
}
std::vector<TranscriptSegment> AppStateHTTPHost::liveSegments() const { return services_.transcript.segments(); }
void AppStateHTTPHost::liveTranscriptRequested() { services_.transcript.watch().clientAsked(); }
std::string AppStateHTTPHost::meetingNotes() const { return services_.state.meetingNotes(); }
std::optional<std::string> AppStateHTTPHost::modelNotice() const { return services_.models.modelNotice(); }
std::optional<double> AppStateHTTPHost::transcriptImprovement() const {
    const auto& improvement = services_.state.transcriptImprovement();
    // Only the fraction reaches the API. It is none while no improvement is running.
    return improvement ? std::optional(improvement->fraction) : std::nullopt;
}
std::optional<SummaryActivity> AppStateHTTPHost::summaryActivity() const {
    const AppState::Summaries& summaries = services_.state.summaries();
    // Nothing is reported when no meeting is being summarized and none is waiting. Example: no
    // current meeting and two waiting paths give an activity with no meeting name and waiting = 2.
    if (!summaries.current && summaries.waiting.empty()) return std::nullopt;
    SummaryActivity activity;
    // Only the file name without its extension is exposed. For example, a current path ending in
    // Standup.md gives Standup.
    if (summaries.current) activity.meeting = summaries.current->stem().string();
    activity.partsDone = summaries.partsDone;
    activity.partsTotal = summaries.partsTotal;
    activity.waitingForRecording = summaries.waitingForRecording;
    activity.waiting = summaries.waiting.size();
    return activity;
}
Result<size_t, std::string> AppStateHTTPHost::summarizeMeeting(const Meeting& meeting) {
    // The checks run in order. With no queue, the base class answers. A meeting without a file
    // fails with a message. Otherwise the queue's request result is returned as it is.
    if (services_.summaries == nullptr) return HTTPAPIHost::summarizeMeeting(meeting);
    if (!meeting.outputPath) return fail(std::string("The meeting has no file yet"));
    return services_.summaries->request(*meeting.outputPath);
}
std::vector<std::string> AppStateHTTPHost::warnings() const { return services_.state.warnings(); }
std::optional<std::string> AppStateHTTPHost::lastError() const { return services_.state.errorMessage(); }
std::optional<RecordingOutcome> AppStateHTTPHost::lastRecordingOutcome() const {
    return services_.state.lastRecordingOutcome();
}

void AppStateHTTPHost::startRecording(const std::string& title) {
    // A start from the API never continues an earlier meeting, so nullopt is passed as the meeting
    // to resume.
    services_.coordinator.startRecording(title, std::nullopt);
}
void AppStateHTTPHost::startRecordingInLanguage(const std::string& title, const std::string& language) {
    services_.coordinator.startRecording(title, std::nullopt, language);
}
void AppStateHTTPHost::stopRecording() { services_.coordinator.stopRecording(); }
void AppStateHTTPHost::pauseRecording() { services_.coordinator.pauseRecording(); }
void AppStateHTTPHost::resumeRecording() { services_.coordinator.resumeRecording(); }
void AppStateHTTPHost::setMeetingNotes(const std::string& notes) { services_.state.setMeetingNotes(notes); }

// Without navigation (headless), none tells the caller there is no window. Otherwise it returns
// the visibility after the toggle.
std::optional<bool> AppStateHTTPHost::toggleWindow() {
    if (services_.navigation == nullptr) return std::nullopt;
    services_.navigation->toggleMainWindow();
    return services_.navigation->isWindowVisible();
}

// This returns false only when there is no window to show.
bool AppStateHTTPHost::showWindow() {
    if (services_.navigation == nullptr) return false;
    services_.navigation->showMainWindow();
    return true;
}

}  // namespace quillmere

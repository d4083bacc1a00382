#pragma once

// What the local HTTP API needs from the application: the state it reports and
// the recording commands it forwards. The start-up code implements it over the
// application state and the recording coordinator, so this folder does not
// depend on them.
//
// Main loop only: the server calls every member on the main loop, never from
// its connection threads.

#include "model/Meeting.h"
#include "model/RecordingOutcome.h"
#include "model/RecordingState.h"
#include "model/TranscriptSegment.h"
#include "platform/Result.h"
#include "search/SearchError.h"
#include "search/SearchHit.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmere {

// The on-device summaries in progress: the meeting summarized now (its file
// name without ".md"), the parts of its transcript done, and how many wait.
struct SummaryActivity {
    std::string meeting;
    size_t partsDone = 0;
    size_t partsTotal = 0;  // 0 while unknown
    bool waitingForRecording = false;
    size_t waiting = 0;
};

class HTTPAPIHost {
public:
    virtual ~HTTPAPIHost() = default;

    // --- read ---
    virtual RecordingState recordingState() const = 0;
    virtual bool isModelLoaded() const = 0;
    // The meeting being recorded, paused or finished; none while idle.
    virtual std::optional<Meeting> currentMeeting() const = 0;
    // The elapsed recording time as the application shows it ("0:42").
    virtual std::string formattedElapsedTime() const = 0;
    // The newest meetings read from the transcript folder, newest first
    // (metadata only): the list the API gives unless asked for another page.
    virtual std::vector<Meeting> recentMeetings() const = 0;
    // The full-text search over the transcript folder, best hits first; an
    // error when the index cannot answer (none: search is not offered).
    virtual Result<std::vector<SearchHit>, SearchError> search(const std::string& query, size_t limit) {
        (void)query;
        (void)limit;
        return fail(SearchError{"Search is not available."});
    }
    // Every meeting in the transcript folder, newest first.
    virtual std::vector<Meeting> meetings() const { return recentMeetings(); }
    // The live transcript of the current recording, in order.
    virtual std::vector<TranscriptSegment> liveSegments() const = 0;
    // A client asked for the live transcript: while clients keep asking, the
    // recording shows previews of what is being said (see LiveTranscriptWatch).
    virtual void liveTranscriptRequested() {}
    // The notes of the current recording.
    virtual std::string meetingNotes() const = 0;
    // Which speech model stands in for the chosen one and why; none while
    // the chosen one is in use.
    virtual std::optional<std::string> modelNotice() const { return std::nullopt; }
    // The fraction done while the chosen model writes the last meeting's
    // transcript again ("Improving transcript…"); none otherwise.
    virtual std::optional<double> transcriptImprovement() const { return std::nullopt; }
    // The summaries being written on this computer; none while none is.
    virtual std::optional<SummaryActivity> summaryActivity() const { return std::nullopt; }
    // What the user is being warned of (a lost capture, a stopped spool, low
    // disk space, ...), oldest first; and the last error shown, until it is
    // dismissed or a new recording starts.
    virtual std::vector<std::string> warnings() const { return {}; }
    virtual std::optional<std::string> lastError() const { return std::nullopt; }
    // How the last finished recording ended; none before the first stop has
    // settled. It is known by the time the state is idle again.
    virtual std::optional<RecordingOutcome> lastRecordingOutcome() const { return std::nullopt; }

    // --- act ---
    // Each returns as soon as the coordinator's operation has been invoked; the
    // server has already checked the recording state the operation requires.
    // A new recording with `title` (may be empty), resuming nothing.
    virtual void startRecording(const std::string& title) = 0;
    // The same in `language` ("auto" or a known code) instead of the setting's.
    virtual void startRecordingInLanguage(const std::string& title, const std::string& language) {
        (void)language;
        startRecording(title);
    }
    virtual void stopRecording() = 0;
    virtual void pauseRecording() = 0;
    virtual void resumeRecording() = 0;
    // Replaces the notes of the current recording.
    virtual void setMeetingNotes(const std::string& notes) = 0;
    // Moves a listed meeting's file and its kept audio to the trash; the
    // reason for the user when that was refused or failed.
    virtual std::optional<std::string> moveMeetingToTrash(const Meeting& meeting) {
        (void)meeting;
        return std::string("Deleting meetings is not available");
    }
    // Queues a listed meeting for an on-device summary: its place in the
    // queue (1: summarized now), or why it cannot be (no summary model).
    virtual Result<size_t, std::string> summarizeMeeting(const Meeting& meeting) {
        (void)meeting;
        return fail(std::string("Summaries on this computer are not available"));
    }
    // Shows the window when it is hidden, hides it when it shows; returns
    // whether it shows now. None without a window (headless).
    virtual std::optional<bool> toggleWindow() { return std::nullopt; }
    // Shows the window and brings it forward; false without a window.
    virtual bool showWindow() { return false; }
    // Adds `text` to the notes: becomes the notes when they are empty, else
    // follows them after a line break.
    virtual void appendMeetingNote(const std::string& text) {
        std::string notes = meetingNotes();
        if (notes.empty()) {
            setMeetingNotes(text);
        } else {
            setMeetingNotes(notes + "\n" + text);
        }
    }
};

}  // namespace quillmere

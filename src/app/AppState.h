#pragma once

// The central state of the application: the observable values of the
// recording the user interface, the HTTP interface and the notifications
// read. The live transcript is LiveTranscript's, the meetings on disk the
// MeetingLibrary's, the speech models SpeechModels', the window and the
// selection Navigation's.
//
// Main loop only.
//
// What the owner (the composition root) must wire:
//   1. Create the services in AppState::Services; they must outlive the state.
//   2. Create the RecordingCoordinator with this state and call
//      setRecordingCoordinator(); resumeMeeting() needs it.

#include "library/MeetingLibrary.h"
#include "model/Meeting.h"
#include "model/RecordingOutcome.h"
#include "model/RecordingState.h"
#include "model/TranscriptSegment.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class LiveTranscript;
class RecordingCoordinator;

class AppState {
public:
    // Every observable property; observers learn which one changed.
    enum class Property {
        recordingState,
        currentMeeting,
        formattedElapsedTime,
        meetingNotes,
        errorMessage,
        warnings,
        micLevel,
        systemAudioLevel,
        isMicConnected,
        isSystemAudioAvailable,
        otherSideSource,
        undoableTrash,
        transcriptImprovement,
        summaries,
    };

    // A finished meeting whose live text a faster model wrote, transcribed
    // again by the chosen model: its file and the fraction done.
    struct TranscriptImprovement {
        std::filesystem::path transcript;
        double fraction = 0.0;
        bool operator==(const TranscriptImprovement&) const = default;
    };

    // On-device summaries: the meeting being summarized (with the parts of its
    // transcript done so far, and whether it waits for a recording to end)
    // and the meetings waiting after it.
    struct Summaries {
        std::optional<std::filesystem::path> current;
        size_t partsDone = 0;
        size_t partsTotal = 0;  // 0 while unknown
        bool waitingForRecording = false;
        std::vector<std::filesystem::path> waiting;
        bool operator==(const Summaries&) const = default;
    };

    struct Services {
        MainLoop& loop;
        // The meetings on disk: a resume's file read, the recording's rename.
        MeetingLibrary& library;
        // A resumed meeting's earlier segments are shown there.
        LiveTranscript& transcript;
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
    const std::string& meetingNotes() const { return meetingNotes_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // What the user should know about the recording, oldest first; each is
    // shown on a line of its own and dismissed together.
    const std::vector<std::string>& warnings() const { return warnings_; }
    float micLevel() const { return micLevel_; }
    float systemAudioLevel() const { return systemAudioLevel_; }
    bool isMicConnected() const { return isMicConnected_; }
    bool isSystemAudioAvailable() const { return isSystemAudioAvailable_; }
    // "Improving transcript…" while it runs; none otherwise.
    const std::optional<TranscriptImprovement>& transcriptImprovement() const { return transcriptImprovement_; }
    const Summaries& summaries() const { return summaries_; }
    // The output device(s) the other side is recorded from; empty while unknown.
    const std::string& otherSideSource() const { return otherSideSource_; }

    // Written by the recording coordinator, the views and start-up. Each
    // setter tells the observers only when the value changes.
    void setRecordingState(RecordingState state);
    void setCurrentMeeting(std::optional<Meeting> meeting);
    void setFormattedElapsedTime(std::string text);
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
    void setTranscriptImprovement(std::optional<TranscriptImprovement> improvement);
    void setOtherSideSource(std::string source);
    void setSummaries(Summaries summaries);

    // --- Further fields ---------------------------------------------------
    void setRecordingCoordinator(RecordingCoordinator* coordinator) { coordinator_ = coordinator; }
    // How the last finished recording ended (the meeting finisher sets it
    // before the state returns to idle); none before the first.
    const std::optional<RecordingOutcome>& lastRecordingOutcome() const { return lastRecordingOutcome_; }
    void setLastRecordingOutcome(RecordingOutcome outcome) { lastRecordingOutcome_ = std::move(outcome); }

    // --- Meetings ---------------------------------------------------------
    // Continues `meeting` as a new recording with its segments and notes
    // (read from its file first, on the library's file worker, when it
    // carries none).
    void resumeMeeting(const Meeting& meeting);
    // The recording's title (the live view's title field), and its file's once written.
    void renameMeeting(const std::string& title);

    // How long a move to the trash can be undone from the banner.
    static constexpr Duration kTrashUndoTime = std::chrono::seconds(10);
    // Moves a listed meeting and its kept audio to the trash; the meeting
    // being recorded or resumed is refused, and what fails becomes the error
    // message. Done, it can be undone for kTrashUndoTime.
    void moveMeetingToTrash(const Meeting& meeting);
    // The meeting last moved to the trash while its undo is offered.
    const std::optional<TrashedMeeting>& undoableTrash() const { return undoableTrash_; }
    // Brings it back (a failure becomes the error message); the offer ends.
    void undoMoveToTrash();
    void dismissTrashUndo();

private:
    template <class T>
    void assign(T& field, T value, Property property);
    void notify(Property property) { observers_.notify(property); }
    void startResumedRecording(const Meeting& resumed);

    Services services_;
    RecordingCoordinator* coordinator_ = nullptr;

    RecordingState recordingState_ = RecordingState::idle;
    std::optional<Meeting> currentMeeting_;
    std::string formattedElapsedTime_ = "0:00";
    std::string meetingNotes_;
    std::optional<std::string> errorMessage_;
    std::vector<std::string> warnings_;
    float micLevel_ = 0.0f;
    float systemAudioLevel_ = 0.0f;
    bool isMicConnected_ = true;
    bool isSystemAudioAvailable_ = true;
    std::optional<TranscriptImprovement> transcriptImprovement_;
    std::string otherSideSource_;
    Summaries summaries_;
    std::optional<RecordingOutcome> lastRecordingOutcome_;
    std::optional<TrashedMeeting> undoableTrash_;
    // The file of the meeting the recording resumes (it stays in use until the recording ends).
    std::optional<std::filesystem::path> resumedFile_;
    ScopedTimer trashUndoTimer_;

    ObserverList<Property> observers_;
    Lifetime lifetime_;
};

}  // namespace quillmere

/*
 * Holds the application's observable values and tells observers, through notify, which Property
 * changed. Most setters go through assign, which does nothing when the new value equals the old
 * one. The file also drives three flows with the MeetingLibrary: moving a meeting to the trash
 * with a timed undo offer, resuming a meeting as a new recording (reading its file first when
 * needed), and renaming the current meeting. The constructor installs an in-use check on the
 * library that reads recordingState_, currentMeeting_ and resumedFile_. The destructor replaces
 * that check with an empty one.
 */
#include "app/AppState.h"

#include "app/RecordingCoordinator.h"
#include "platform/Log.h"
#include "transcription/LiveTranscript.h"

#include <algorithm>

namespace quillmere {

namespace {

// Used only by startResumedRecording, when it is called before a coordinator has been set.
const Logger log("AppState");

}  // namespace

AppState::AppState(Services services) : services_(services) {
    // The meeting being recorded or resumed has its file written when it stops: it cannot go to the trash.
    services_.library.setInUseCheck([this](const std::filesystem::path& file) {
        // While idle, no file counts as in use, so any meeting may go to the trash. Otherwise a
        // file is in use when it is the current meeting's output path or the file a resume started
        // from.
        if (recordingState_ == RecordingState::idle) return false;
        return (currentMeeting_ && currentMeeting_->outputPath == file) || resumedFile_ == file;
    });
}

// An empty callable replaces the lambda, so the library is no longer given one that captures this
// object after it is destroyed.
AppState::~AppState() { services_.library.setInUseCheck({}); }

void AppState::moveMeetingToTrash(const Meeting& meeting) {
    // On failure, the error text becomes the error message and no undo is offered. On success, the
    // TrashedMeeting is kept and a timer is started. A second successful trash overwrites the
    // first, so only the latest one can be undone.
    services_.library.moveToTrash(meeting, lifetime_.guard([this](const MeetingLibrary::TrashResult& result) {
        if (!result) {
            setErrorMessage(result.error());
            return;
        }
        undoableTrash_ = *result;
        // Assigning replaces any earlier timer held in trashUndoTimer_. The posted task calls
        // dismissTrashUndo after kTrashUndoTime, which is ten seconds.
        trashUndoTimer_ =
            ScopedTimer(services_.loop,
                        services_.loop.postDelayed(kTrashUndoTime, lifetime_.guard([this] { dismissTrashUndo(); })));
        notify(Property::undoableTrash);
    }));
}

void AppState::undoMoveToTrash() {
    if (!undoableTrash_) return;
    // This is a copy, taken before dismissTrashUndo resets undoableTrash_, so the restore still
    // has the meeting to bring back.
    const TrashedMeeting trashed = *undoableTrash_;
    dismissTrashUndo();
    // The offer has already ended when the restore runs. A failed restore therefore cannot be
    // retried from the banner; it only sets the error message.
    services_.library.restoreFromTrash(trashed, lifetime_.guard([this](const std::optional<std::string>& failure) {
        if (failure) setErrorMessage(*failure);
    }));
}

void AppState::dismissTrashUndo() {
    // The timer is reset even when no undo is pending. Observers hear of undoableTrash only when
    // there was an offer to drop.
    trashUndoTimer_.reset();
    if (!undoableTrash_) return;
    undoableTrash_.reset();
    notify(Property::undoableTrash);
}

template <class T>
void AppState::assign(T& field, T value, Property property) {
    // T must be comparable with ==. An equal value is neither stored nor reported.
    if (field == value) return;
    field = std::move(value);
    notify(property);
}

// --- Setters ------------------------------------------------------------------

void AppState::setTranscriptImprovement(std::optional<TranscriptImprovement> improvement) {
    assign(transcriptImprovement_, std::move(improvement), Property::transcriptImprovement);
}

void AppState::setSummaries(Summaries summaries) { assign(summaries_, std::move(summaries), Property::summaries); }

void AppState::setRecordingState(RecordingState state) {
    // This is cleared before assign notifies, so observers of an idle recordingState already see
    // no resumed file.
    if (state == RecordingState::idle) resumedFile_.reset();
    assign(recordingState_, state, Property::recordingState);
}

void AppState::setCurrentMeeting(std::optional<Meeting> meeting) {
    // Meetings have no equality: every assignment is a change.
    currentMeeting_ = std::move(meeting);
    notify(Property::currentMeeting);
}

void AppState::setFormattedElapsedTime(std::string text) {
    assign(formattedElapsedTime_, std::move(text), Property::formattedElapsedTime);
}
void AppState::setMeetingNotes(std::string notes) { assign(meetingNotes_, std::move(notes), Property::meetingNotes); }
void AppState::setErrorMessage(std::optional<std::string> message) {
    assign(errorMessage_, std::move(message), Property::errorMessage);
}
void AppState::setWarning(std::string warning) {
    // A list that already holds exactly this one warning is left alone and not reported.
    assign(warnings_, std::vector<std::string>{std::move(warning)}, Property::warnings);
}
void AppState::addWarning(std::string warning) {
    // A text already shown is ignored, so addWarning never adds a duplicate.
    if (std::find(warnings_.begin(), warnings_.end(), warning) != warnings_.end()) return;
    warnings_.push_back(std::move(warning));
    notify(Property::warnings);
}
void AppState::removeWarning(const std::string& warning) {
    // Only the first equal entry is removed. A text that is not shown changes nothing and notifies
    // no one.
    const auto found = std::find(warnings_.begin(), warnings_.end(), warning);
    if (found == warnings_.end()) return;
    warnings_.erase(found);
    notify(Property::warnings);
}
// Clearing a list that is already empty notifies no one.
void AppState::clearWarnings() { assign(warnings_, {}, Property::warnings); }
void AppState::setMicLevel(float level) { assign(micLevel_, level, Property::micLevel); }
void AppState::setSystemAudioLevel(float level) { assign(systemAudioLevel_, level, Property::systemAudioLevel); }
void AppState::setSystemAudioAvailable(bool available) {
    assign(isSystemAudioAvailable_, available, Property::isSystemAudioAvailable);
}
void AppState::setOtherSideSource(std::string source) {
    assign(otherSideSource_, std::move(source), Property::otherSideSource);
}

// --- Meetings --------------------------------------------------------------------

void AppState::resumeMeeting(const Meeting& meeting) {
    // This is ignored unless the state is idle. A meeting that already carries segments, or has no
    // file to read, is resumed as it is.
    if (recordingState_ != RecordingState::idle) return;
    if (!meeting.segments.empty() || !meeting.outputPath) return startResumedRecording(meeting);
    services_.library.readMeeting(*meeting.outputPath, lifetime_.guard([this, meeting](std::optional<Meeting> loaded) {
        // A recording that began while the file was read wins.
        if (recordingState_ != RecordingState::idle) return;
        // If the file could not be read (loaded is empty), the meeting as listed is resumed
        // instead.
        startResumedRecording(loaded ? *loaded : meeting);
    }));
}

void AppState::startResumedRecording(const Meeting& resumed) {
    // resumedFile_, the segments and the notes are set before the coordinator check. A resume
    // without a coordinator therefore still leaves them in place.
    resumedFile_ = resumed.outputPath;
    services_.transcript.setSegments(resumed.segments);
    setMeetingNotes(resumed.notes);
    if (coordinator_ == nullptr) {
        log.error("Cannot resume a meeting before start-up has created the recording coordinator");
        return;
    }
    coordinator_->startRecording(resumed.title, resumed);
}

void AppState::renameMeeting(const std::string& title) {
    // This only changes an existing current meeting. Observers are told even when the title is
    // unchanged. The file's title is rewritten only once the meeting has an output path.
    if (!currentMeeting_) return;
    currentMeeting_->title = title;
    notify(Property::currentMeeting);
    if (currentMeeting_->outputPath) services_.library.rewriteTitle(*currentMeeting_->outputPath, title);
}

}  // namespace quillmere

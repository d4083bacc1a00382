/*
 * Keeps a power inhibition whose reason follows the recording state, and pauses a running
 * recording when the system announces sleep. On wake it resumes that recording and adds a note to
 * the meeting notes. The recording-state observer and the sleep handler both end in updateLock,
 * which reads asleep_ to let the lock go once sleep is announced.
 */
#include "app/SleepGuard.h"

#include "app/AppState.h"
#include "app/RecordingCoordinator.h"
#include "platform/Log.h"

namespace quillmere {
namespace {

const Logger& sleepLog() {
    static const Logger log("Power");
    return log;
}

}  // namespace

SleepGuard::SleepGuard(Services services) : services_(services) {
    stateWatch_ = services_.state.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::recordingState) updateLock();
    });
    services_.power.setSleepHandler([this](bool asleep) { sleeping(asleep); });
    updateLock();
}

// The sleep handler captures this, so it is cleared before the guard goes.
SleepGuard::~SleepGuard() { services_.power.setSleepHandler(nullptr); }

void SleepGuard::updateLock() {
    std::string reason;
    switch (services_.state.recordingState()) {
    case RecordingState::recording:
        // Going to sleep, the lock is let go once the recording is paused.
        if (!asleep_) reason = "Pausing the meeting being recorded";
        break;
    case RecordingState::processing:
    case RecordingState::exporting: reason = "Saving the transcript of a meeting"; break;
    case RecordingState::paused:
    case RecordingState::idle: break;
    }
    // Skips when nothing changed. A reason with no lock, as when inhibit gave none, makes it try
    // again.
    if (reason == lockReason_ && (lock_ != nullptr) == !reason.empty()) return;
    lock_.reset();
    lockReason_ = reason;
    if (!reason.empty()) lock_ = services_.power.inhibit(reason);
}

void SleepGuard::sleeping(bool asleep) {
    // Set before pausing so that any updateLock run during the pause already sees the sleep.
    asleep_ = asleep;
    AppState& state = services_.state;
    if (asleep) {
        if (state.recordingState() == RecordingState::recording) {
            sleepLog().info("The computer is going to sleep: pausing the recording");
            services_.coordinator.pauseRecording();
            // Set only when the pause actually took, so waking resumes nothing that was paused or
            // stopped some other way.
            pausedForSleep_ = state.recordingState() == RecordingState::paused;
        }
        updateLock();
        return;
    }
    const bool resume = pausedForSleep_ && state.recordingState() == RecordingState::paused;
    pausedForSleep_ = false;
    if (resume) {
        sleepLog().info("The computer woke up: resuming the recording");
        const std::string& notes = state.meetingNotes();
        std::string withNote = notes;
        // Example: notes "Agenda" become "Agenda\n[paused while the computer slept]", and empty
        // notes become the note alone.
        if (!withNote.empty() && withNote.back() != '\n') withNote += '\n';
        withNote += kSleepNote;
        state.setMeetingNotes(std::move(withNote));
        services_.coordinator.resumeRecording();
    }
    updateLock();
}

}  // namespace quillmere

/*
 * Turns a global shortcut into at most one call on the recording coordinator, chosen by the
 * recording state read once at the start.
 */
#include "presenters/ShortcutActions.h"

#include "app/AppState.h"
#include "app/Navigation.h"
#include "app/RecordingCoordinator.h"
#include "app/SpeechModels.h"

namespace quillmere {

void runShortcut(ShortcutName name, AppState& state, SpeechModels& models, Navigation& navigation,
                 RecordingCoordinator* coordinator) {
    const RecordingState recording = state.recordingState();
    switch (name) {
    case ShortcutName::startRecording:
        // The guard explains a refusal and brings the window up; a start in
        // any state but idle is simply ignored.
        if (models.guardModelReady() && recording == RecordingState::idle && coordinator != nullptr) {
            coordinator->startRecording("", std::nullopt);
        }
        return;
    case ShortcutName::pauseResumeRecording:
        if (coordinator == nullptr) return;
        // Both tests use the state read at entry, so a pause cannot be followed by a resume in the
        // same call.
        if (recording == RecordingState::recording) coordinator->pauseRecording();
        if (recording == RecordingState::paused) coordinator->resumeRecording();
        return;
    case ShortcutName::endMeeting:
        if (coordinator != nullptr && (recording == RecordingState::recording || recording == RecordingState::paused)) {
            coordinator->stopRecording();
        }
        return;
    // Works before start-up is done, as it needs no coordinator.
    case ShortcutName::toggleWindow: navigation.toggleMainWindow(); return;
    }
}

}  // namespace quillmere

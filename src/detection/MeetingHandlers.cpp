/*
 * Connects meeting detection, notifications and recording. The constructor installs callbacks on
 * the detection and notification services, and the destructor clears them again so that neither
 * calls into a destroyed object. With automatic transcription on, a detection starts a recording
 * at once and a meeting's end stops it; otherwise each becomes a notification whose actions lead
 * back into the same methods.
 */
#include "detection/MeetingHandlers.h"

#include "detection/MeetingDetectionService.h"
#include "detection/NotificationService.h"
#include "settings/MeetingConfiguration.h"

namespace quillmere {

MeetingHandlers::MeetingHandlers(MeetingDetectionService& detection, NotificationService& notifications,
                                 const MeetingConfiguration& config, RecordingControl& recording)
    : detection_(detection), notifications_(notifications), config_(config), recording_(recording) {
    detection_.isRecording = [this] { return recording_.isRecording(); };
    detection_.onMeetingDetected = [this](MeetingApp app) { meetingDetected(app); };
    detection_.onMeetingEnded = [this](MeetingApp app, MeetingEndReason reason) { meetingEnded(app, reason); };
    notifications_.onTranscribeAction = [this](MeetingApp app) { startRecordingFor(app); };
    notifications_.onDismissAction = [this](MeetingApp app) { detection_.suppress(app); };
    notifications_.onStopAction = [this] { recording_.stopRecording(); };
    notifications_.onKeepRecordingAction = [this] { detection_.cancelAutoStop(); };
}

MeetingHandlers::~MeetingHandlers() {
    detection_.isRecording = nullptr;
    detection_.onMeetingDetected = nullptr;
    detection_.onMeetingEnded = nullptr;
    notifications_.onTranscribeAction = nullptr;
    notifications_.onDismissAction = nullptr;
    notifications_.onStopAction = nullptr;
    notifications_.onKeepRecordingAction = nullptr;
}

void MeetingHandlers::meetingDetected(MeetingApp app) {
    if (config_.autoStartTranscription.get()) {
        startRecordingFor(app);
    } else {
        notifications_.sendMeetingDetectedNotification(app);
    }
}

void MeetingHandlers::meetingEnded(MeetingApp app, MeetingEndReason reason) {
    if (config_.autoStartTranscription.get()) {
        recording_.stopRecording();
    } else {
        notifications_.sendMeetingEndedNotification(app, reason);
    }
}

// Used both for automatic starts and for the notification's transcribe action. The application is
// set first, so the recording's end is tracked for it, and meetingTitle returns the call title
// that browser detection stored.
void MeetingHandlers::startRecordingFor(MeetingApp app) {
    detection_.setAutoStartedByApp(app);
    recording_.startRecording(detection_.meetingTitle(app));
}

}  // namespace quillmere

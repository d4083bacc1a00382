#pragma once

// Turns meeting detections into notifications with action buttons, reports a
// saved transcript (or one that could not be saved), and turns the user's answers back into callbacks for the
// application state (which uses them when automatic start is off).
//
// Main loop only.

#include "detection/MeetingApp.h"
#include "detection/MeetingEndReason.h"
#include "model/Meeting.h"
#include "platform/Lifetime.h"
#include "platform/NotificationCenter.h"

#include <functional>
#include <memory>
#include <string>

namespace quillmere {

class NotificationService {
public:
    // Category and action identifiers; the raw values the desktop sees.
    static constexpr const char* kMeetingDetectedCategory = "meetingDetected";
    static constexpr const char* kMeetingEndedCategory = "meetingEnded";
    static constexpr const char* kMeetingCompletedCategory = "meetingCompleted";
    static constexpr const char* kTranscribeAction = "transcribe";
    static constexpr const char* kDismissAction = "dismiss";
    static constexpr const char* kStopAction = "stop";
    static constexpr const char* kKeepRecordingAction = "keepRecording";
    static constexpr const char* kAppIdKey = "appBundleID";
    // What went wrong while the window was hidden; "Open" shows the window.
    static constexpr const char* kAttentionCategory = "attention";
    // A meeting written from what a crash left behind; "Open" shows it.
    static constexpr const char* kRecoveredCategory = "meetingRecovered";
    static constexpr const char* kOpenAction = "open";
    static constexpr const char* kMeetingPathKey = "meetingPath";

    // Registers the three categories and receives the center's responses.
    // The center must outlive the service.
    explicit NotificationService(NotificationCenter& center);
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    std::function<void(MeetingApp)> onTranscribeAction;  // "Transcribe", or a click on a detection
    std::function<void(MeetingApp)> onDismissAction;
    std::function<void()> onStopAction;  // "Stop & Export"
    std::function<void()> onKeepRecordingAction;
    std::function<void()> onOpenWindowAction;  // "Open" on a warning, or a click on it
    // "Open" on a recovered meeting, or a click on it: its file.
    std::function<void(const std::string& path)> onOpenMeetingAction;

    // Asks whether notifications can be shown; the answer is only logged.
    void requestPermission();
    void sendMeetingDetectedNotification(MeetingApp app);
    void sendMeetingEndedNotification(MeetingApp app, MeetingEndReason reason = MeetingEndReason::appQuit);
    // "Transcript saved"; failures are not reported.
    void sendCompletionNotification(const Meeting& meeting);
    // The transcript could not be written: `reason` says why, `keptForRecovery`
    // whether the next start will write it.
    void sendSaveFailedNotification(const Meeting& meeting, const std::string& reason, bool keptForRecovery);

    // A warning (microphone lost, export failed) for a user who does not
    // see the window; a newer one with the same text replaces it on screen.
    void sendAttentionNotification(const std::string& message);
    void sendRecoveredNotification(const Meeting& meeting);
    // The window closed and the application keeps running without a tray:
    // `howToReturn` says how to get the window back. "Open" shows it.
    void sendRunningInBackgroundNotification(const std::string& howToReturn);

    // A response from the center (the user's answer to a notification).
    void handleResponse(const NotificationResponse& response);

    static std::vector<NotificationCategory> categories();
    static NotificationRequest meetingDetectedRequest(MeetingApp app);
    static NotificationRequest meetingEndedRequest(MeetingApp app, MeetingEndReason reason = MeetingEndReason::appQuit);
    static NotificationRequest completionRequest(const Meeting& meeting);
    static NotificationRequest saveFailedRequest(const Meeting& meeting, const std::string& reason,
                                                 bool keptForRecovery);
    static NotificationRequest attentionRequest(const std::string& message);
    static NotificationRequest recoveredRequest(const Meeting& meeting);

private:
    NotificationCenter& center_;
    Lifetime lifetime_;
};

}  // namespace quillmere

#include "detection/NotificationService.h"

#include "model/DurationText.h"
#include "platform/Log.h"

#include <chrono>

namespace quillmere {

namespace {

const Logger& notificationsLog() {
    static const Logger log("Notifications");
    return log;
}

std::string completionDuration(const Meeting& meeting) {
    if (!meeting.endTime) return "--:--";
    const auto length = std::chrono::duration_cast<std::chrono::seconds>(*meeting.endTime - meeting.startTime);
    return formattedDuration(static_cast<double>(length.count()));
}

}  // namespace

NotificationService::NotificationService(NotificationCenter& center) : center_(center) {
    center_.setCategories(categories());
    center_.setResponseHandler([this, lifetime = lifetime_.handle()](const NotificationResponse& response) {
        if (lifetime.alive()) handleResponse(response);
    });
}

NotificationService::~NotificationService() { center_.setResponseHandler(nullptr); }

std::vector<NotificationCategory> NotificationService::categories() {
    return {
        {kMeetingDetectedCategory, {{kTranscribeAction, "Transcribe", true}, {kDismissAction, "Dismiss", false}}},
        {kMeetingEndedCategory,
         {{kStopAction, "Stop & Export", true}, {kKeepRecordingAction, "Keep Recording", false}}},
        {kMeetingCompletedCategory, {}},
        {kAttentionCategory, {{kOpenAction, "Open", true}}},
        {kRecoveredCategory, {{kOpenAction, "Open", true}}},
    };
}

NotificationRequest NotificationService::meetingDetectedRequest(MeetingApp app) {
    const std::string identifier(rawValue(app));
    // A browser runs all day: what was found is the call in it.
    const std::string found = isBrowser(app) ? "Meeting detected in " + std::string(displayName(app))
                                             : std::string(displayName(app)) + " is running";
    return {"meeting-detected-" + identifier, "Meeting Detected",        found + " — tap Transcribe to start recording",
            kMeetingDetectedCategory,         {{kAppIdKey, identifier}}, true};
}

NotificationRequest NotificationService::meetingEndedRequest(MeetingApp app, MeetingEndReason reason) {
    const std::string identifier(rawValue(app));
    const std::string what = reason == MeetingEndReason::appQuit ? " quit" : " call ended";
    return {"meeting-ended-" + identifier,
            "Meeting Ended",
            std::string(displayName(app)) + what + " — stop recording and export?",
            kMeetingEndedCategory,
            {{kAppIdKey, identifier}},
            true};
}

NotificationRequest NotificationService::completionRequest(const Meeting& meeting) {
    return {meeting.id.toString(),
            "Quillmere",
            "\"" + meeting.title + "\" — " + completionDuration(meeting) + " transcript saved",
            kMeetingCompletedCategory,
            {},
            true};
}

NotificationRequest NotificationService::saveFailedRequest(const Meeting& meeting, const std::string& reason,
                                                           bool keptForRecovery) {
    const std::string next = keptForRecovery ? " — it is kept and will be written at the next start"
                                             : " — it could not be kept either; copy it before quitting";
    return {
        meeting.id.toString(),     "Quillmere", "\"" + meeting.title + "\" — transcript not saved: " + reason + next,
        kMeetingCompletedCategory, {},          true};
}

NotificationRequest NotificationService::attentionRequest(const std::string& message) {
    return {"attention-" + message, "Quillmere", message, kAttentionCategory, {}, true};
}

NotificationRequest NotificationService::recoveredRequest(const Meeting& meeting) {
    std::map<std::string, std::string> info;
    if (meeting.outputPath) info[kMeetingPathKey] = meeting.outputPath->string();
    return {"recovered-" + meeting.id.toString(),
            "Meeting Recovered",
            "\"" + meeting.title + "\" was not saved when Quillmere stopped; its transcript is written now",
            kRecoveredCategory,
            std::move(info),
            true};
}

void NotificationService::sendAttentionNotification(const std::string& message) {
    center_.add(attentionRequest(message), [](Result<void, NotificationError> result) {
        if (!result) notificationsLog().error("Failed to send a warning notification: {}", result.error());
    });
}

void NotificationService::sendRecoveredNotification(const Meeting& meeting) {
    center_.add(recoveredRequest(meeting), [](Result<void, NotificationError> result) {
        if (!result) notificationsLog().error("Failed to send the recovered-meeting notification: {}", result.error());
    });
}

void NotificationService::sendRunningInBackgroundNotification(const std::string& howToReturn) {
    center_.add({"running-in-background",
                 "Quillmere is still running",
                 "It keeps detecting and recording meetings without its window. " + howToReturn,
                 kAttentionCategory,
                 {},
                 false},
                [](Result<void, NotificationError> result) {
                    if (!result)
                        notificationsLog().error("Failed to send the background notification: {}", result.error());
                });
}

void NotificationService::requestPermission() {
    center_.requestSupport([](Result<NotificationSupport, NotificationError> answer) {
        notificationsLog().info("Notification permission granted: {}", answer.ok() && answer->available);
        if (!answer) notificationsLog().error("Notification permission error: {}", answer.error());
    });
}

void NotificationService::sendMeetingDetectedNotification(MeetingApp app) {
    center_.add(meetingDetectedRequest(app), [](Result<void, NotificationError> result) {
        if (!result) notificationsLog().error("Failed to send detection notification: {}", result.error());
    });
    notificationsLog().info("Sent meeting detection notification for {}", displayName(app));
}

void NotificationService::sendMeetingEndedNotification(MeetingApp app, MeetingEndReason reason) {
    center_.add(meetingEndedRequest(app, reason), [](Result<void, NotificationError> result) {
        if (!result) notificationsLog().error("Failed to send meeting-ended notification: {}", result.error());
    });
    notificationsLog().info("Sent meeting-ended notification for {}", displayName(app));
}

void NotificationService::sendCompletionNotification(const Meeting& meeting) {
    center_.add(completionRequest(meeting), nullptr);
}

void NotificationService::sendSaveFailedNotification(const Meeting& meeting, const std::string& reason,
                                                     bool keptForRecovery) {
    center_.add(saveFailedRequest(meeting, reason, keptForRecovery), [](Result<void, NotificationError> result) {
        if (!result) notificationsLog().error("Failed to send the save-failed notification: {}", result.error());
    });
}

void NotificationService::handleResponse(const NotificationResponse& response) {
    std::optional<MeetingApp> app;
    if (const auto found = response.userInfo.find(kAppIdKey); found != response.userInfo.end()) {
        app = meetingAppFromRawValue(found->second);
    }
    const std::string& action = response.actionIdentifier;
    const std::string& category = response.categoryIdentifier;
    if (category == kAttentionCategory || category == kRecoveredCategory) {
        if (action != kOpenAction && action != kDefaultNotificationAction) return;
        const auto path = response.userInfo.find(kMeetingPathKey);
        if (category == kRecoveredCategory && path != response.userInfo.end()) {
            if (onOpenMeetingAction) onOpenMeetingAction(path->second);
        } else if (onOpenWindowAction) {
            onOpenWindowAction();
        }
        return;
    }
    if (action == kTranscribeAction) {
        if (!app) return;
        notificationsLog().info("User tapped Transcribe for {}", displayName(*app));
        if (onTranscribeAction) onTranscribeAction(*app);
    } else if (action == kDismissAction) {
        if (!app) return;
        notificationsLog().info("User dismissed notification for {}", displayName(*app));
        if (onDismissAction) onDismissAction(*app);
    } else if (action == kStopAction) {
        notificationsLog().info("User tapped Stop & Export");
        if (onStopAction) onStopAction();
    } else if (action == kKeepRecordingAction) {
        notificationsLog().info("User chose to keep recording");
        if (onKeepRecordingAction) onKeepRecordingAction();
    } else if (action == kDefaultNotificationAction) {
        if (app && response.categoryIdentifier == kMeetingDetectedCategory && onTranscribeAction) {
            onTranscribeAction(*app);
        }
    }
    // Anything else, the user closing the notification among it, does nothing.
}

}  // namespace quillmere

/*
 * Turns the application's warnings and error message into desktop notifications while the main
 * window is hidden, and routes notification actions back to the window. Changes to AppState or the
 * window's visibility are merged into one check posted on the loop. That check keeps the set of
 * messages already seen, so each is notified once per appearance. Opening a meeting selects it in
 * the library, waiting for the library to list it if needed.
 */
#include "app/BackgroundAlerts.h"

#include "app/AppState.h"
#include "app/Navigation.h"
#include "detection/NotificationService.h"
#include "library/MeetingLibrary.h"
#include "platform/Log.h"

#include <vector>

namespace quillmere {
namespace {

const Logger& alertsLog() {
    static const Logger log("Notifications");
    return log;
}

}  // namespace

BackgroundAlerts::BackgroundAlerts(Services services) : services_(services) {
    stateWatch_ = services_.state.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::warnings || property == AppState::Property::errorMessage) scheduleCheck();
    });
    windowWatch_ = services_.navigation.observe([this](const Navigation::Property& property) {
        if (property == Navigation::Property::isWindowVisible) scheduleCheck();
    });
    // The destructor resets both actions, so neither calls into a destroyed object.
    services_.notifications.onOpenWindowAction = [this] { services_.navigation.showMainWindow(); };
    services_.notifications.onOpenMeetingAction = [this](const std::string& path) { openMeeting(path); };
    check();
}

BackgroundAlerts::~BackgroundAlerts() {
    services_.notifications.onOpenWindowAction = nullptr;
    services_.notifications.onOpenMeetingAction = nullptr;
}

void BackgroundAlerts::scheduleCheck() {
    // Several property changes before the loop runs lead to a single check.
    if (checkPending_) return;
    checkPending_ = true;
    services_.loop.post(lifetime_.guard([this] {
        checkPending_ = false;
        check();
    }));
}

void BackgroundAlerts::check() {
    std::vector<std::string> current = services_.state.warnings();
    if (const auto& error = services_.state.errorMessage()) current.push_back(*error);
    // Forget what went away, so that it is news when it comes back.
    std::set<std::string> still;
    // Only messages that are both current and already known stay known.
    for (const auto& message : current) {
        if (known_.contains(message)) still.insert(message);
    }
    known_ = std::move(still);
    const bool hidden = !services_.navigation.isWindowVisible();
    for (const auto& message : current) {
        // Empty and already known messages are skipped: with {"A"} known, a check of {"A","B"}
        // notifies only "B".
        if (message.empty() || !known_.insert(message).second) continue;
        // While the window is visible, messages are still recorded, so hiding it later does not
        // notify them.
        if (hidden) services_.notifications.sendAttentionNotification(message);
    }
}

void BackgroundAlerts::meetingRecovered(const Meeting& meeting) {
    alertsLog().info("Notifying the recovered meeting \"{}\"", meeting.title);
    services_.notifications.sendRecoveredNotification(meeting);
}

bool BackgroundAlerts::select(const std::filesystem::path& path) {
    for (const Meeting& meeting : services_.library.meetings()) {
        if (meeting.outputPath && *meeting.outputPath == path) {
            services_.navigation.setSelectedDestination(SidebarDestination::meeting(meeting.id));
            return true;
        }
    }
    return false;
}

void BackgroundAlerts::openMeeting(const std::filesystem::path& path) {
    // Dropping any earlier watch means only the latest requested meeting gets selected.
    libraryWatch_ = {};
    if (!select(path)) {
        // Not listed yet (the list is read again after the recovery):
        // selected once it is.
        libraryWatch_ = services_.library.observe([this, path](const MeetingLibrary::Property&) {
            // The watch is dropped from a posted task, outside the observer's own callback.
            if (select(path)) services_.loop.post(lifetime_.guard([this] { libraryWatch_ = {}; }));
        });
        services_.library.loadRecentMeetingsIfNeeded();
    }
    services_.navigation.showMainWindow();
}

}  // namespace quillmere

#pragma once

// What went wrong, for a user who does not see the window: each warning and
// error the window's banner shows becomes a desktop notification while the
// window is hidden. A message is notified once while it stays; gone and back
// again, it is news again. A message the user has seen in the window is not
// notified when the window closes afterwards. The check runs after the job
// that changed the state, so a refusal that brings the window up (a start
// without a model) is read in the window, not twice.
//
// A meeting written from what a crash left behind is notified too, with
// "Open", which selects it in the window.
//
// Main loop only.

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"

#include <filesystem>
#include <set>
#include <string>

namespace quillmere {

class AppState;
class MeetingLibrary;
class Navigation;
class NotificationService;
struct Meeting;

class BackgroundAlerts {
public:
    // They must outlive the alerts.
    struct Services {
        MainLoop& loop;
        AppState& state;  // observed only
        Navigation& navigation;
        MeetingLibrary& library;
        NotificationService& notifications;
    };

    explicit BackgroundAlerts(Services services);
    ~BackgroundAlerts();
    BackgroundAlerts(const BackgroundAlerts&) = delete;
    BackgroundAlerts& operator=(const BackgroundAlerts&) = delete;

    void meetingRecovered(const Meeting& meeting);
    // Shows the meeting whose file is `path` (a recovered meeting's "Open").
    void openMeeting(const std::filesystem::path& path);

private:
    void scheduleCheck();
    void check();
    bool select(const std::filesystem::path& path);

    Services services_;
    std::set<std::string> known_;  // shown in the window or notified, and still there
    bool checkPending_ = false;
    Subscription stateWatch_;
    Subscription windowWatch_;
    Subscription libraryWatch_;  // a meeting to select once it is listed
    Lifetime lifetime_;
};

}  // namespace quillmere

#pragma once

// Notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus).
//
// - Categories become the Notify call's action list ("default" for a click on
//   the body, then each action's identifier and title).
// - A request identifier maps to the server's notification id, passed as
//   replaces_id so that a newer notification with the same identifier
//   replaces the one on screen.
// - ActionInvoked and NotificationClosed (closed by the user) come back as
//   responses on the main loop. Signals are accepted only from the server
//   connection that created the notification: anyone on the session bus can
//   emit a signal with that name.
//
// All bus traffic runs on one thread of the center's own. Without a session
// bus or a notification server the center says so once in the log and drops
// requests; it tries the bus again with each request, so a server that
// starts later is used.

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quillmere {

struct DBusNotificationOptions {
    // The bus to use; by default the user's session bus.
    std::optional<std::string> busAddress;
    std::string applicationName = "Quillmere";
    std::string desktopEntry = "com.quillmere.app";
    // How long a call to the notification server may take.
    std::chrono::milliseconds callTimeout{10'000};
};

class DBusNotificationCenter final : public NotificationCenter {
public:
    explicit DBusNotificationCenter(MainLoop& loop, DBusNotificationOptions options = {});
    ~DBusNotificationCenter() override;
    DBusNotificationCenter(const DBusNotificationCenter&) = delete;
    DBusNotificationCenter& operator=(const DBusNotificationCenter&) = delete;

    void setCategories(std::vector<NotificationCategory> categories) override;
    void add(NotificationRequest request, AddCompletion done) override;
    void requestSupport(SupportCompletion done) override;
    void setResponseHandler(ResponseHandler handler) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quillmere

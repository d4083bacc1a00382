#pragma once

// The desktop's notification facility: titled notifications with a sound,
// action buttons by category, a click on the body as the default action, and
// an identifier per notification so that a newer one replaces an older one
// with the same identifier. The answers come back as responses on the main
// loop. DBusNotificationCenter is the real one; tests of the logic above use
// a fake.

#include "platform/Result.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

// The action identifier of a click on the notification itself.
inline constexpr const char* kDefaultNotificationAction = "com.quillmere.notification.default";
// The action identifier of a notification the user closed without choosing.
inline constexpr const char* kDismissNotificationAction = "com.quillmere.notification.dismiss";

struct NotificationAction {
    std::string identifier;
    std::string title;
    bool bringsApplicationToFront = false;
};

struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> actions;  // in button order
};

struct NotificationRequest {
    std::string identifier;  // a newer request with the same identifier replaces the older notification
    std::string title;
    std::string body;
    std::string categoryIdentifier;  // its actions become the buttons
    std::map<std::string, std::string> userInfo;
    bool playsSound = true;
};

struct NotificationResponse {
    std::string requestIdentifier;
    std::string categoryIdentifier;
    std::map<std::string, std::string> userInfo;
    std::string actionIdentifier;  // an action's identifier, or one of the two constants above
};

struct NotificationError {
    std::string message;
    const std::string& description() const { return message; }
};

// What the desktop offers: whether a notification server answers at all, and
// what it can show.
struct NotificationSupport {
    bool available = false;
    std::string serverName;
    std::vector<std::string> capabilities;  // as the server names them ("actions", "body", "sound", ...)

    bool supports(const std::string& capability) const {
        for (const auto& c : capabilities) {
            if (c == capability) return true;
        }
        return false;
    }
};

class NotificationCenter {
public:
    using AddCompletion = std::function<void(Result<void, NotificationError>)>;
    using SupportCompletion = std::function<void(Result<NotificationSupport, NotificationError>)>;
    using ResponseHandler = std::function<void(const NotificationResponse&)>;

    virtual ~NotificationCenter() = default;

    // The categories that requests refer to; replaces earlier ones.
    virtual void setCategories(std::vector<NotificationCategory> categories) = 0;
    // Shows `request` now. `done` runs on the main loop once the desktop took
    // it or refused it. Without a desktop to show it the request is dropped
    // and counts as taken, like a notification the user does not allow.
    virtual void add(NotificationRequest request, AddCompletion done) = 0;
    // Asks whether notifications can be shown; the answer arrives on the main loop.
    virtual void requestSupport(SupportCompletion done) = 0;
    // The user's answers, on the main loop. nullptr removes the handler.
    virtual void setResponseHandler(ResponseHandler handler) = 0;
};

}  // namespace quillmere

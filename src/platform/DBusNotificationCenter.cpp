/*
 * Shows desktop notifications by calling org.freedesktop.Notifications on the session bus from a
 * BusWorker thread, and turns the server's ActionInvoked and NotificationClosed signals into
 * responses on the main loop. DBusNotificationCenter only queues tasks, and Impl does the work.
 * ensureBus opens the connection and subscribes to both signals, querySupport learns the server's
 * name and capabilities, and addNow sends Notify and records the returned id. Completions and
 * responses are posted with a weak pointer, so they are dropped once Impl is gone. Categories are
 * the only data both threads touch, and only under the mutex.
 */
#include "platform/DBusNotificationCenter.h"

#include "platform/FileDescriptor.h"
#include "platform/Log.h"
#include "platform/SdBus.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include <unistd.h>

namespace quillmere {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Action key for a click on the body; handleSignal turns it into kDefaultNotificationAction.
constexpr const char* kDefaultActionKey = "default";
// NotificationClosed reason for a dismissal by the user; any other reason produces no response.
constexpr std::uint32_t kClosedByUser = 2;
// Notifications whose signals we still accept; servers that never report a
// close would otherwise let the table grow.
constexpr size_t kRememberedNotifications = 256;

const Logger& notificationsLog() {
    static const Logger log("Notifications");
    return log;
}

// The body may be shown as markup; a meeting title must not become markup.
std::string escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Only &, < and > are replaced; for example, "A & <b>" becomes "A &amp; &lt;b&gt;".
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    // An empty list, or one made only of empty strings, is logged as "nothing".
    return out.empty() ? "nothing" : out;
}

// Why a call to the notification server did not work.
struct CallFailure {
    // noBus and noServer mean there is nothing to show on: finishAdd logs these once and reports
    // success. failed goes back to the caller, and querySupport carries on past it.
    enum class Kind { noBus, noServer, failed } kind = Kind::failed;
    std::string message;
};

}  // namespace

// Held by shared_ptr so that tasks posted to the main loop can hold weak pointers; worker tasks
// use a raw pointer instead.
struct DBusNotificationCenter::Impl : std::enable_shared_from_this<DBusNotificationCenter::Impl> {
    Impl(MainLoop& loop, DBusNotificationOptions options) : mainLoop(loop), options(std::move(options)) {}

    MainLoop& mainLoop;
    const DBusNotificationOptions options;

    // Shared between the main loop and the bus thread.
    std::mutex mutex;
    // Written by setCategories and read by appendNotify on the bus thread, both under mutex.
    std::vector<NotificationCategory> categories;

    // Main loop only.
    ResponseHandler responseHandler;

    // Bus thread only.
    struct Shown {
        std::string requestIdentifier;
        std::string categoryIdentifier;
        std::map<std::string, std::string> userInfo;
        std::string server;  // unique bus name of the connection that showed it
    };
    std::optional<NotificationSupport> support;      // of the server reached last
    // The latest server id for each request identifier, sent as replaces_id by the next Notify
    // with that identifier.
    std::map<std::string, std::uint32_t> serverIds;  // request identifier -> notification id
    // Every notification whose signals are still accepted, keyed by server id; at most 256
    // entries.
    std::map<std::uint32_t, Shown> shown;
    // Limits a lasting outage to one log line; cleared by a successful query or Notify.
    bool outageReported = false;

    // Last: it ends (and joins its thread) before anything its tasks use.
    BusWorker worker{notificationsLog(), "the session bus", [this] { forgetServer(); }};

    // --- the bus connection ---

    std::optional<CallFailure> ensureBus() {
        // A live connection is reused; otherwise a new one is opened, so a bus that appears later
        // is picked up by the next request.
        if (worker.bus()) return std::nullopt;
        auto opened = openBus(BusKind::session, options.busAddress);
        if (!opened) return CallFailure{CallFailure::Kind::noBus, "no session bus (" + opened.error() + ")"};
        worker.bus() = std::move(*opened);
        // Floating matches: they live and die with the connection.
        for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
            // The match rules are installed asynchronously with this as userdata, which
            // signalReceived casts back; if either fails, the connection is dropped and the next
            // request starts over.
            const int r = sd_bus_match_signal_async(worker.bus().get(), nullptr, nullptr, kObjectPath, kInterface,
                                                    member, &Impl::signalReceived, nullptr, this);
            if (r < 0) {
                worker.dropBus();
                return CallFailure{CallFailure::Kind::noBus,
                                   "cannot listen on the session bus (" + busErrnoText(r) + ")"};
            }
        }
        return std::nullopt;
    }

    // What belonged to the connection that ended.
    void forgetServer() {
        // Given to the worker as its callback; server ids belong to one connection's server, so
        // replaces_id and signal lookup start empty on the next connection.
        support.reset();
        serverIds.clear();
        shown.clear();
    }

    CallFailure failureOf(int r, const BusError& error) {
        const std::string name = error.name();
        // The service has no owner or could not be activated, so this counts as no server.
        if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
            name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0) {
            return {CallFailure::Kind::noServer, "no notification server on the session bus (" + error.message() + ")"};
        }
        // No error from the server means the failure was local.
        if (!error.isSet()) {
            // A local failure: the connection is no longer usable.
            worker.dropBus();
            return {CallFailure::Kind::noBus, "the session bus connection failed (" + busErrnoText(r) + ")"};
        }
        return {CallFailure::Kind::failed, error.message()};
    }

    std::optional<CallFailure> call(MessagePtr& request, MessagePtr& reply) {
        BusError error;
        sd_bus_message* raw = nullptr;
        // callTimeout is in milliseconds; times 1000 gives the microseconds sd_bus_call takes, so
        // the default 10000 ms becomes 10000000.
        const auto timeout = static_cast<std::uint64_t>(options.callTimeout.count()) * 1000u;
        const int r = sd_bus_call(worker.bus().get(), request.get(), timeout, error.get(), &raw);
        if (r < 0) return failureOf(r, error);
        // reply owns the answer from here on; on failure it stays empty.
        reply.reset(raw);
        return std::nullopt;
    }

    std::optional<CallFailure> newCall(const char* member, MessagePtr& message) {
        sd_bus_message* raw = nullptr;
        const int r =
            sd_bus_message_new_method_call(worker.bus().get(), &raw, kService, kObjectPath, kInterface, member);
        if (r < 0)
            return CallFailure{CallFailure::Kind::failed,
                               "cannot build " + std::string(member) + " (" + busErrnoText(r) + ")"};
        message.reset(raw);
        return std::nullopt;
    }

    // Asks the server who it is and what it shows; remembers the answer. A
    // server that cannot answer these still gets notifications: only a missing
    // bus or server is a failure.
    Result<NotificationSupport, CallFailure> querySupport() {
        if (auto failure = ensureBus()) return fail(*failure);
        NotificationSupport answer;
        {
            MessagePtr request, reply;
            if (auto failure = newCall("GetServerInformation", request)) return fail(*failure);
            if (auto failure = call(request, reply)) {
                // Only a missing bus or server stops the query; an ordinary failure leaves the
                // name empty, and it later becomes "(unnamed)".
                if (failure->kind != CallFailure::Kind::failed) return fail(*failure);
            } else {
                const char *name = nullptr, *vendor = nullptr, *version = nullptr, *specVersion = nullptr;
                if (sd_bus_message_read(reply.get(), "ssss", &name, &vendor, &version, &specVersion) >= 0) {
                    answer.serverName = std::string(name) + " " + version;
                }
            }
        }
        {
            MessagePtr request, reply;
            if (auto failure = newCall("GetCapabilities", request)) return fail(*failure);
            if (auto failure = call(request, reply)) {
                if (failure->kind != CallFailure::Kind::failed) return fail(*failure);
            } else {
                char** capabilities = nullptr;
                if (sd_bus_message_read_strv(reply.get(), &capabilities) >= 0 && capabilities != nullptr) {
                    for (char** c = capabilities; *c != nullptr; ++c) {
                        answer.capabilities.emplace_back(*c);
                        // The array and each of its strings are malloc'd and handed over, so each
                        // is freed after it is copied.
                        free(*c);
                    }
                    free(capabilities);
                }
            }
        }
        if (answer.serverName.empty()) answer.serverName = "(unnamed)";
        answer.available = true;
        // Logs only when the name differs from the last one seen, so reconnecting to the same
        // server stays quiet.
        const bool serverChanged = !support || support->serverName != answer.serverName;
        support = answer;
        outageReported = false;
        if (serverChanged) {
            notificationsLog().info("Notification server {} shows {}", answer.serverName, joined(answer.capabilities));
            if (!answer.supports("actions")) {
                notificationsLog().info("Notification server {} shows no action buttons", answer.serverName);
            }
        }
        return answer;
    }

    void reportOutage(const CallFailure& failure) {
        if (outageReported) return;
        outageReported = true;
        notificationsLog().error("Cannot show notifications: {}", failure.message);
    }

    // --- requests ---

    void addNow(const NotificationRequest& request, const AddCompletion& done) {
        // forgetServer clears support, so the first request after a reconnect queries the server
        // again.
        if (!support) {
            auto answer = querySupport();
            if (!answer) {
                finishAdd(answer.error(), done);
                return;
            }
        }
        MessagePtr message, reply;
        if (auto failure = newCall("Notify", message)) return finishAdd(*failure, done);
        const auto previous = serverIds.find(request.identifier);
        // 0 asks for a new notification; a known id replaces the one on screen.
        const std::uint32_t replacesId = previous != serverIds.end() ? previous->second : 0;
        // Escaped only when the server announces body-markup; otherwise the text goes as it is.
        const std::string body = support->supports("body-markup") ? escapeMarkup(request.body) : request.body;
        if (auto failure = appendNotify(message.get(), request, replacesId, body)) return finishAdd(*failure, done);
        if (auto failure = call(message, reply)) return finishAdd(*failure, done);

        std::uint32_t id = 0;
        if (sd_bus_message_read(reply.get(), "u", &id) < 0) {
            return finishAdd(CallFailure{CallFailure::Kind::failed, "the notification server's answer is malformed"},
                             done);
        }
        // The reply's sender is the unique name of the server's connection; handleSignal accepts
        // signals for this id only from that name.
        const char* sender = sd_bus_message_get_sender(reply.get());
        remember(id, Shown{request.identifier, request.categoryIdentifier, request.userInfo,
                           sender != nullptr ? sender : ""});
        outageReported = false;
        // An empty result reports success.
        complete(done, {});
    }

    std::optional<CallFailure> appendNotify(sd_bus_message* m, const NotificationRequest& request,
                                            std::uint32_t replacesId, const std::string& body) {
        std::vector<std::string> actions;
        {
            std::lock_guard lock(mutex);
            // Each matching category adds the default key with an empty label, then identifier and
            // title pairs; for example, actions snooze and open give default, "", snooze, its
            // title, open, its title.
            for (const auto& category : categories) {
                if (category.identifier != request.categoryIdentifier) continue;
                actions.push_back(kDefaultActionKey);
                actions.push_back("");
                for (const auto& action : category.actions) {
                    actions.push_back(action.identifier);
                    actions.push_back(action.title);
                }
            }
        }
        if (actions.empty()) {
            // A click on the body still reaches the application.
            actions = {kDefaultActionKey, ""};
        }
        // Notify's leading arguments: application name, replaces_id, an empty icon, summary and
        // body.
        int r = sd_bus_message_append(m, "susss", options.applicationName.c_str(), replacesId, "",
                                      request.title.c_str(), body.c_str());
        // Each step runs only while r is non-negative, so the first failure's code is the one
        // reported.
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
        for (const auto& action : actions) {
            if (r >= 0) r = sd_bus_message_append(m, "s", action.c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", "urgency", "y", static_cast<std::uint8_t>(1));
        if (r >= 0 && !options.desktopEntry.empty()) {
            r = sd_bus_message_append(m, "{sv}", "desktop-entry", "s", options.desktopEntry.c_str());
        }
        if (r >= 0) {
            r = request.playsSound ? sd_bus_message_append(m, "{sv}", "sound-name", "s", "message-new-instant")
                                   : sd_bus_message_append(m, "{sv}", "suppress-sound", "b", 1);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_append(m, "i", -1);
        if (r < 0)
            return CallFailure{CallFailure::Kind::failed, "cannot build the notification (" + busErrnoText(r) + ")"};
        return std::nullopt;
    }

    // When more than 256 are remembered, the entries with the lowest ids are dropped first.
    void remember(std::uint32_t id, Shown entry) {
        serverIds[entry.requestIdentifier] = id;
        shown[id] = std::move(entry);
        while (shown.size() > kRememberedNotifications) forget(shown.begin()->first);
    }

    // serverIds keeps its entry if it already maps the request identifier to a different, later
    // id.
    void forget(std::uint32_t id) {
        const auto found = shown.find(id);
        if (found == shown.end()) return;
        const auto mapped = serverIds.find(found->second.requestIdentifier);
        if (mapped != serverIds.end() && mapped->second == id) serverIds.erase(mapped);
        shown.erase(found);
    }

    void finishAdd(const CallFailure& failure, const AddCompletion& done) {
        // Only an ordinary failure reaches the caller as an error; a missing bus or server counts
        // as success after the outage log.
        if (failure.kind == CallFailure::Kind::failed) {
            complete(done, fail(NotificationError{failure.message}));
            return;
        }
        // Nothing to show it on: like a notification the user does not allow.
        reportOutage(failure);
        complete(done, {});
    }

    void complete(const AddCompletion& done, Result<void, NotificationError> result) {
        if (!done) return;
        // done and the result are copied into the task; it does nothing once Impl is gone.
        mainLoop.post([weak = weak_from_this(), done, result = std::move(result)]() mutable {
            if (weak.expired()) return;
            done(std::move(result));
        });
    }

    // Queries every time, even when support is known, and so refreshes it.
    void supportNow(const SupportCompletion& done) {
        auto answer = querySupport();
        Result<NotificationSupport, NotificationError> result =
            answer ? Result<NotificationSupport, NotificationError>(*answer)
                   : Result<NotificationSupport, NotificationError>(fail(NotificationError{answer.error().message}));
        // The caller logs the answer; the first failing request need not again.
        if (!answer && answer.error().kind != CallFailure::Kind::failed) outageReported = true;
        if (!done) return;
        mainLoop.post([weak = weak_from_this(), done, result = std::move(result)]() mutable {
            if (weak.expired()) return;
            done(std::move(result));
        });
    }

    // --- signals ---

    static int signalReceived(sd_bus_message* message, void* userdata, sd_bus_error*) {
        // userdata is the Impl that ensureBus passed when adding the match.
        static_cast<Impl*>(userdata)->handleSignal(message);
        return 0;
    }

    void handleSignal(sd_bus_message* message) {
        const bool invoked = sd_bus_message_is_signal(message, kInterface, "ActionInvoked") > 0;
        std::uint32_t id = 0;
        std::string action;
        if (invoked) {
            const char* key = nullptr;
            if (sd_bus_message_read(message, "us", &id, &key) < 0 || key == nullptr) return;
            // The body-click key becomes kDefaultNotificationAction; other keys pass through
            // unchanged.
            action = std::string(key) == kDefaultActionKey ? kDefaultNotificationAction : key;
        } else {
            std::uint32_t reason = 0;
            if (sd_bus_message_read(message, "uu", &id, &reason) < 0) return;
            // Other close reasons leave action empty: the entry is forgotten, but no response is
            // sent.
            if (reason == kClosedByUser) action = kDismissNotificationAction;
        }
        const auto found = shown.find(id);
        if (found == shown.end()) return;
        const char* sender = sd_bus_message_get_sender(message);
        // A signal for a known id from any other connection is logged and dropped, and the entry
        // stays.
        if (sender == nullptr || found->second.server != sender) {
            notificationsLog().error("Ignored a notification answer from {}, which did not show notification {}",
                                     sender != nullptr ? sender : "an unknown sender", static_cast<long>(id));
            return;
        }
        NotificationResponse response{found->second.requestIdentifier, found->second.categoryIdentifier,
                                      found->second.userInfo, action};
        // One answer per notification: it is gone from the screen now.
        forget(id);
        if (response.actionIdentifier.empty()) return;  // expired or closed by us
        // The handler runs on the main loop only while Impl is alive, and reads responseHandler
        // there.
        mainLoop.post([weak = weak_from_this(), response = std::move(response)] {
            auto self = weak.lock();
            if (self && self->responseHandler) self->responseHandler(response);
        });
    }
};

DBusNotificationCenter::DBusNotificationCenter(MainLoop& loop, DBusNotificationOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(options))) {
    // Started only after Impl is fully built, because its tasks use Impl.
    impl_->worker.start();
}

// Stops the worker before impl_ is released, since queued tasks hold a raw Impl pointer.
DBusNotificationCenter::~DBusNotificationCenter() { impl_->worker.stop(); }

void DBusNotificationCenter::setCategories(std::vector<NotificationCategory> categories) {
    std::lock_guard lock(impl_->mutex);
    impl_->categories = std::move(categories);
}

void DBusNotificationCenter::add(NotificationRequest request, AddCompletion done) {
    // Only queues the task; done is called later through the main loop.
    impl_->worker.enqueue(
        [impl = impl_.get(), request = std::move(request), done = std::move(done)] { impl->addNow(request, done); });
}

void DBusNotificationCenter::requestSupport(SupportCompletion done) {
    impl_->worker.enqueue([impl = impl_.get(), done = std::move(done)] { impl->supportNow(done); });
}

void DBusNotificationCenter::setResponseHandler(ResponseHandler handler) {
    impl_->responseHandler = std::move(handler);
}

}  // namespace quillmere

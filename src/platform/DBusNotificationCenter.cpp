#include "platform/DBusNotificationCenter.h"

#include "platform/FileDescriptor.h"
#include "platform/Log.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace quillmere {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kDefaultActionKey = "default";
constexpr std::uint32_t kClosedByUser = 2;
// Notifications whose signals we still accept; servers that never report a
// close would otherwise let the table grow.
constexpr size_t kRememberedNotifications = 256;

const Logger& notificationsLog() {
    static const Logger log("Notifications");
    return log;
}

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &error_; }
    bool isSet() const { return sd_bus_error_is_set(&error_) != 0; }
    std::string name() const { return error_.name != nullptr ? error_.name : ""; }
    std::string message() const { return error_.message != nullptr ? error_.message : name(); }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

std::string errnoText(int negativeErrno) { return std::generic_category().message(-negativeErrno); }

// The body may be shown as markup; a meeting title must not become markup.
std::string escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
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
    return out.empty() ? "nothing" : out;
}

// Why a call to the notification server did not work.
struct CallFailure {
    enum class Kind { noBus, noServer, failed } kind = Kind::failed;
    std::string message;
};

}  // namespace

struct DBusNotificationCenter::Impl : std::enable_shared_from_this<DBusNotificationCenter::Impl> {
    Impl(MainLoop& loop, DBusNotificationOptions options) : mainLoop(loop), options(std::move(options)) {}

    MainLoop& mainLoop;
    const DBusNotificationOptions options;

    // Shared between the main loop and the bus thread.
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::vector<NotificationCategory> categories;
    bool stopping = false;
    FileDescriptor wakeFd;
    std::thread thread;

    // Main loop only.
    ResponseHandler responseHandler;

    // Bus thread only.
    struct Shown {
        std::string requestIdentifier;
        std::string categoryIdentifier;
        std::map<std::string, std::string> userInfo;
        std::string server;  // unique bus name of the connection that showed it
    };
    BusPtr bus;
    std::optional<NotificationSupport> support;      // of the server reached last
    std::map<std::string, std::uint32_t> serverIds;  // request identifier -> notification id
    std::map<std::uint32_t, Shown> shown;
    bool outageReported = false;

    // --- running the thread ---

    void start() {
        wakeFd = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        thread = std::thread([this] { run(); });
    }

    void shutDown() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake();
        if (thread.joinable()) thread.join();
        wakeFd.close();
    }

    void enqueue(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            tasks.push_back(std::move(task));
        }
        wake();
    }

    void wake() const {
        if (!wakeFd.isOpen()) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd.get(), &one, sizeof one);
    }

    void run() {
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                batch.swap(tasks);
            }
            for (auto& task : batch) task();
            processBus();
            waitForWork();
        }
        dropBus();
    }

    void processBus() {
        while (bus) {
            const int r = sd_bus_process(bus.get(), nullptr);
            if (r == 0) return;
            if (r < 0) {
                notificationsLog().error("Lost the connection to the session bus: {}", errnoText(r));
                dropBus();
                return;
            }
        }
    }

    void waitForWork() {
        pollfd fds[2] = {{wakeFd.get(), POLLIN, 0}, {-1, 0, 0}};
        int timeoutMs = -1;
        if (bus) {
            fds[1].fd = sd_bus_get_fd(bus.get());
            const int events = sd_bus_get_events(bus.get());
            fds[1].events = static_cast<short>(events > 0 ? events : POLLIN);
            std::uint64_t until = 0;
            if (sd_bus_get_timeout(bus.get(), &until) >= 0 && until != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                                            static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
                timeoutMs = until <= nowUs
                                ? 0
                                : static_cast<int>(std::min<std::uint64_t>((until - nowUs + 999) / 1000, 60'000));
            }
        }
        while (::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeoutMs) < 0 && errno == EINTR) {}
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wakeFd.get(), &count, sizeof count);
    }

    // --- the bus connection ---

    std::optional<CallFailure> ensureBus() {
        if (bus) return std::nullopt;
        sd_bus* raw = nullptr;
        int r = 0;
        if (options.busAddress) {
            r = sd_bus_new(&raw);
            if (r >= 0) r = sd_bus_set_address(raw, options.busAddress->c_str());
            if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
            if (r >= 0) r = sd_bus_start(raw);
        } else {
            r = sd_bus_open_user(&raw);
        }
        if (r < 0) {
            if (raw != nullptr) sd_bus_unref(raw);
            // libsystemd's way of saying it does not know where to look.
            const std::string why =
                r == -ENOMEDIUM ? "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set" : errnoText(r);
            return CallFailure{CallFailure::Kind::noBus, "no session bus (" + why + ")"};
        }
        bus.reset(raw);
        // Floating matches: they live and die with the connection.
        for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
            r = sd_bus_match_signal_async(bus.get(), nullptr, nullptr, kObjectPath, kInterface, member,
                                          &Impl::signalReceived, nullptr, this);
            if (r < 0) {
                dropBus();
                return CallFailure{CallFailure::Kind::noBus, "cannot listen on the session bus (" + errnoText(r) + ")"};
            }
        }
        return std::nullopt;
    }

    void dropBus() {
        bus.reset();
        support.reset();
        serverIds.clear();
        shown.clear();
    }

    CallFailure failureOf(int r, const BusError& error) {
        const std::string name = error.name();
        if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
            name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0) {
            return {CallFailure::Kind::noServer, "no notification server on the session bus (" + error.message() + ")"};
        }
        if (!error.isSet()) {
            // A local failure: the connection is no longer usable.
            dropBus();
            return {CallFailure::Kind::noBus, "the session bus connection failed (" + errnoText(r) + ")"};
        }
        return {CallFailure::Kind::failed, error.message()};
    }

    std::optional<CallFailure> call(MessagePtr& request, MessagePtr& reply) {
        BusError error;
        sd_bus_message* raw = nullptr;
        const auto timeout = static_cast<std::uint64_t>(options.callTimeout.count()) * 1000u;
        const int r = sd_bus_call(bus.get(), request.get(), timeout, error.get(), &raw);
        if (r < 0) return failureOf(r, error);
        reply.reset(raw);
        return std::nullopt;
    }

    std::optional<CallFailure> newCall(const char* member, MessagePtr& message) {
        sd_bus_message* raw = nullptr;
        const int r = sd_bus_message_new_method_call(bus.get(), &raw, kService, kObjectPath, kInterface, member);
        if (r < 0)
            return CallFailure{CallFailure::Kind::failed,
                               "cannot build " + std::string(member) + " (" + errnoText(r) + ")"};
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
                        free(*c);
                    }
                    free(capabilities);
                }
            }
        }
        if (answer.serverName.empty()) answer.serverName = "(unnamed)";
        answer.available = true;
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
        const std::uint32_t replacesId = previous != serverIds.end() ? previous->second : 0;
        const std::string body = support->supports("body-markup") ? escapeMarkup(request.body) : request.body;
        if (auto failure = appendNotify(message.get(), request, replacesId, body)) return finishAdd(*failure, done);
        if (auto failure = call(message, reply)) return finishAdd(*failure, done);

        std::uint32_t id = 0;
        if (sd_bus_message_read(reply.get(), "u", &id) < 0) {
            return finishAdd(CallFailure{CallFailure::Kind::failed, "the notification server's answer is malformed"},
                             done);
        }
        const char* sender = sd_bus_message_get_sender(reply.get());
        remember(id, Shown{request.identifier, request.categoryIdentifier, request.userInfo,
                           sender != nullptr ? sender : ""});
        outageReported = false;
        complete(done, {});
    }

    std::optional<CallFailure> appendNotify(sd_bus_message* m, const NotificationRequest& request,
                                            std::uint32_t replacesId, const std::string& body) {
        std::vector<std::string> actions;
        {
            std::lock_guard lock(mutex);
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
        int r = sd_bus_message_append(m, "susss", options.applicationName.c_str(), replacesId, "",
                                      request.title.c_str(), body.c_str());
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
            return CallFailure{CallFailure::Kind::failed, "cannot build the notification (" + errnoText(r) + ")"};
        return std::nullopt;
    }

    void remember(std::uint32_t id, Shown entry) {
        serverIds[entry.requestIdentifier] = id;
        shown[id] = std::move(entry);
        while (shown.size() > kRememberedNotifications) forget(shown.begin()->first);
    }

    void forget(std::uint32_t id) {
        const auto found = shown.find(id);
        if (found == shown.end()) return;
        const auto mapped = serverIds.find(found->second.requestIdentifier);
        if (mapped != serverIds.end() && mapped->second == id) serverIds.erase(mapped);
        shown.erase(found);
    }

    void finishAdd(const CallFailure& failure, const AddCompletion& done) {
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
        mainLoop.post([weak = weak_from_this(), done, result = std::move(result)]() mutable {
            if (weak.expired()) return;
            done(std::move(result));
        });
    }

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
            action = std::string(key) == kDefaultActionKey ? kDefaultNotificationAction : key;
        } else {
            std::uint32_t reason = 0;
            if (sd_bus_message_read(message, "uu", &id, &reason) < 0) return;
            if (reason == kClosedByUser) action = kDismissNotificationAction;
        }
        const auto found = shown.find(id);
        if (found == shown.end()) return;
        const char* sender = sd_bus_message_get_sender(message);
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
        mainLoop.post([weak = weak_from_this(), response = std::move(response)] {
            auto self = weak.lock();
            if (self && self->responseHandler) self->responseHandler(response);
        });
    }
};

DBusNotificationCenter::DBusNotificationCenter(MainLoop& loop, DBusNotificationOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(options))) {
    impl_->start();
}

DBusNotificationCenter::~DBusNotificationCenter() { impl_->shutDown(); }

void DBusNotificationCenter::setCategories(std::vector<NotificationCategory> categories) {
    std::lock_guard lock(impl_->mutex);
    impl_->categories = std::move(categories);
}

void DBusNotificationCenter::add(NotificationRequest request, AddCompletion done) {
    impl_->enqueue(
        [impl = impl_.get(), request = std::move(request), done = std::move(done)] { impl->addNow(request, done); });
}

void DBusNotificationCenter::requestSupport(SupportCompletion done) {
    impl_->enqueue([impl = impl_.get(), done = std::move(done)] { impl->supportNow(done); });
}

void DBusNotificationCenter::setResponseHandler(ResponseHandler handler) {
    impl_->responseHandler = std::move(handler);
}

}  // namespace quillmere

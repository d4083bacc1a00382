#pragma once

// A private session bus and a notification server on it, for tests of the
// notification center against real D-Bus: the bus is a dbus-daemon of the
// test's own (nothing touches the user's session), the server records every
// Notify call and emits ActionInvoked and NotificationClosed on request.

#include "platform/MainLoop.h"
#include "platform/VirtualMainLoop.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmere::test {

// A temporary folder, removed with its contents at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A dbus-daemon with a bus of its own in a temporary folder.
class TestBus {
public:
    TestBus();
    ~TestBus();
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    // Empty when the daemon did not start; then error() says why.
    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path folder_;
    std::string address_;
    std::string error_;
    pid_t pid_ = -1;
};

struct NotifyCall {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // values as text
    std::int32_t expireTimeout = 0;
    std::uint32_t id = 0;  // what the server answered
};

struct TestServerOptions {
    std::vector<std::string> capabilities{"actions", "body", "sound"};
    // Answer Notify with an error.
    bool refuseNotify = false;
    // Answer GetCapabilities and GetServerInformation (a minimal server does not).
    bool describesItself = true;
};

// org.freedesktop.Notifications on `busAddress`, served from a thread of its own.
class TestNotificationServer {
public:
    explicit TestNotificationServer(const std::string& busAddress, TestServerOptions options = {});
    ~TestNotificationServer();
    TestNotificationServer(const TestNotificationServer&) = delete;
    TestNotificationServer& operator=(const TestNotificationServer&) = delete;

    // False when it could not connect or own the name.
    bool ready() const { return ready_; }

    std::vector<NotifyCall> calls() const;
    // Waits (bounded) until `count` Notify calls arrived.
    bool waitForCalls(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The notifications on screen: id -> the call that showed it last.
    std::map<std::uint32_t, NotifyCall> visible() const;

    // What a user does: the server then tells its clients.
    void invokeAction(std::uint32_t id, const std::string& actionKey);
    void closeByUser(std::uint32_t id);
    // Emitted from another connection: an impostor.
    static void emitActionInvokedFrom(const std::string& busAddress, std::uint32_t id, const std::string& actionKey);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    bool ready_ = false;
};

// Runs the loop's due jobs until `condition` holds or `timeout` passes (real
// time): for answers that cross a real bus.
bool pumpUntil(VirtualMainLoop& loop, const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quillmere::test

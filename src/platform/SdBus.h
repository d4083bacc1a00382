#pragma once

// Small owners for libsystemd's D-Bus objects, and the thread each of our bus
// clients runs its connection on. Only for the clients in this folder: the
// header needs libsystemd's.

#include "platform/FileDescriptor.h"
#include "platform/Log.h"
#include "platform/Result.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <systemd/sd-bus.h>

namespace quillmere {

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

// libsystemd's negative errno values as text.
std::string busErrnoText(int negativeErrno);

enum class BusKind { system, session };

// A connection to `address` when given, else to the system or the user's
// session bus; the error says why there is none.
Result<BusPtr, std::string> openBus(BusKind kind, const std::optional<std::string>& address);

// One thread that owns one bus connection: it runs the tasks it is given in
// order, dispatches what arrives on the bus, and sleeps until either has work
// or the bus's own timeout falls due. `bus()` and the tasks live on that
// thread alone.
class BusWorker {
public:
    // `name` says which bus in the log ("the session bus"); `dropped` runs on
    // the thread when the connection ends (lost, or at stop) once bus() is
    // empty, for state that belonged to it.
    BusWorker(const Logger& log, std::string name, std::function<void()> dropped = {});
    ~BusWorker();
    BusWorker(const BusWorker&) = delete;
    BusWorker& operator=(const BusWorker&) = delete;

    void start();
    // Ends the thread; tasks not yet run are dropped.
    void stop();
    void enqueue(std::function<void()> task);

    BusPtr& bus() { return bus_; }
    void dropBus();

private:
    void run();
    void processBus();
    void waitForWork();
    void wake() const;

    const Logger& log_;
    const std::string name_;
    const std::function<void()> dropped_;

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    FileDescriptor wakeFd_;
    std::thread thread_;

    BusPtr bus_;  // the thread's
};

}  // namespace quillmere

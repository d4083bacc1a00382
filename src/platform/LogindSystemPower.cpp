#include "platform/LogindSystemPower.h"

#include "platform/FileDescriptor.h"
#include "platform/Log.h"

#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace quillmere {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kObjectPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";
constexpr std::uint64_t kCallTimeoutUs = 10'000'000;

const Logger& powerLog() {
    static const Logger log("Power");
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
    std::string message() const {
        if (error_.message != nullptr) return error_.message;
        return error_.name != nullptr ? error_.name : "";
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

std::string errnoText(int negativeErrno) { return std::generic_category().message(-negativeErrno); }

// The lock's file descriptor once logind handed it over; a lock released
// before that closes the descriptor as soon as it arrives.
struct LockState {
    std::mutex mutex;
    FileDescriptor fd;
    bool released = false;
};

class LogindInhibition final : public PowerInhibition {
public:
    explicit LogindInhibition(std::shared_ptr<LockState> state) : state_(std::move(state)) {}
    ~LogindInhibition() override {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->fd.close();
    }
    LogindInhibition(const LogindInhibition&) = delete;
    LogindInhibition& operator=(const LogindInhibition&) = delete;

private:
    std::shared_ptr<LockState> state_;
};

}  // namespace

struct LogindSystemPower::Impl {
    Impl(MainLoop& loop, LogindSystemPowerOptions options) : mainLoop(loop), options(std::move(options)) {}

    MainLoop& mainLoop;
    const LogindSystemPowerOptions options;

    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    FileDescriptor wakeFd;
    std::thread thread;

    // Main loop only.
    SleepHandler sleepHandler;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // Bus thread only.
    BusPtr bus;
    bool outageReported = false;

    void start() {
        wakeFd = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        thread = std::thread([this] { run(); });
        // Listening for sleep starts at once; a lock is not needed for it.
        enqueue([this] { connect(); });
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
        bus.reset();
    }

    void processBus() {
        while (bus) {
            const int r = sd_bus_process(bus.get(), nullptr);
            if (r == 0) return;
            if (r < 0) {
                powerLog().error("Lost the connection to the system bus: {}", errnoText(r));
                bus.reset();
                return;
            }
        }
    }

    void waitForWork() {
        pollfd fds[2] = {{wakeFd.get(), POLLIN, 0}, {-1, 0, 0}};
        if (bus) {
            fds[1].fd = sd_bus_get_fd(bus.get());
            const int events = sd_bus_get_events(bus.get());
            fds[1].events = static_cast<short>(events > 0 ? events : POLLIN);
        }
        while (::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {}
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wakeFd.get(), &count, sizeof count);
    }

    void reportOutage(const std::string& why) {
        if (outageReported) return;
        outageReported = true;
        powerLog().info("Sleep and shutdown are not held back and sleep is not noticed: {}", why);
    }

    bool connect() {
        if (bus) return true;
        sd_bus* raw = nullptr;
        int r = 0;
        if (options.busAddress) {
            r = sd_bus_new(&raw);
            if (r >= 0) r = sd_bus_set_address(raw, options.busAddress->c_str());
            if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
            if (r >= 0) r = sd_bus_start(raw);
        } else {
            r = sd_bus_open_system(&raw);
        }
        if (r < 0) {
            if (raw != nullptr) sd_bus_unref(raw);
            reportOutage("no system bus (" + errnoText(r) + ")");
            return false;
        }
        bus.reset(raw);
        r = sd_bus_match_signal_async(bus.get(), nullptr, nullptr, kObjectPath, kInterface, "PrepareForSleep",
                                      &Impl::prepareForSleep, nullptr, this);
        if (r < 0) {
            bus.reset();
            reportOutage("cannot listen on the system bus (" + errnoText(r) + ")");
            return false;
        }
        return true;
    }

    // The unique name that owns logind's name now; empty without one.
    std::string serviceOwner() {
        MessagePtr reply;
        BusError error;
        sd_bus_message* raw = nullptr;
        const int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetNameOwner", error.get(), &raw, "s", kService);
        if (r < 0) return {};
        reply.reset(raw);
        const char* owner = nullptr;
        if (sd_bus_message_read(reply.get(), "s", &owner) < 0 || owner == nullptr) return {};
        return owner;
    }

    static int prepareForSleep(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<Impl*>(data);
        const char* sender = sd_bus_message_get_sender(message);
        if (sender == nullptr || self->serviceOwner() != sender) {
            powerLog().info("Ignored a PrepareForSleep signal that logind did not send");
            return 0;
        }
        int sleeping = 0;
        if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
        self->mainLoop.post([self, alive = std::weak_ptr<bool>(self->alive), sleeping = sleeping != 0] {
            if (alive.expired() || !self->sleepHandler) return;
            self->sleepHandler(sleeping);
        });
        return 0;
    }

    void takeLock(const std::shared_ptr<LockState>& lock, const std::string& why) {
        {
            std::lock_guard guard(lock->mutex);
            if (lock->released) return;
        }
        if (!connect()) return;
        BusError error;
        sd_bus_message* raw = nullptr;
        MessagePtr request;
        int r = sd_bus_message_new_method_call(bus.get(), &raw, kService, kObjectPath, kInterface, "Inhibit");
        if (r >= 0) {
            request.reset(raw);
            r = sd_bus_message_append(request.get(), "ssss", "sleep:shutdown", options.applicationName.c_str(),
                                      why.c_str(), "delay");
        }
        raw = nullptr;
        if (r >= 0) r = sd_bus_call(bus.get(), request.get(), kCallTimeoutUs, error.get(), &raw);
        if (r < 0) {
            reportOutage(error.message().empty() ? errnoText(r) : error.message());
            return;
        }
        MessagePtr reply(raw);
        int fd = -1;
        if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) {
            powerLog().error("logind's answer to Inhibit is malformed");
            return;
        }
        // The message owns its descriptor; the lock keeps a copy of its own.
        FileDescriptor owned(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
        if (!owned.isOpen()) {
            powerLog().error("Cannot keep the sleep lock: {}", std::generic_category().message(errno));
            return;
        }
        outageReported = false;
        std::lock_guard guard(lock->mutex);
        if (!lock->released) lock->fd = std::move(owned);
        powerLog().info("Sleep and shutdown wait for: {}", why);
    }
};

LogindSystemPower::LogindSystemPower(MainLoop& loop, LogindSystemPowerOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(options))) {
    impl_->start();
}

LogindSystemPower::~LogindSystemPower() {
    impl_->alive.reset();
    impl_->shutDown();
}

std::unique_ptr<PowerInhibition> LogindSystemPower::inhibit(const std::string& why) {
    auto lock = std::make_shared<LockState>();
    impl_->enqueue([impl = impl_.get(), lock, why] { impl->takeLock(lock, why); });
    return std::make_unique<LogindInhibition>(lock);
}

void LogindSystemPower::setSleepHandler(SleepHandler handler) { impl_->sleepHandler = std::move(handler); }

}  // namespace quillmere

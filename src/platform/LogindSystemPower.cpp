#include "platform/LogindSystemPower.h"

#include "platform/FileDescriptor.h"
#include "platform/Log.h"
#include "platform/SdBus.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>

#include <fcntl.h>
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

    // Main loop only.
    SleepHandler sleepHandler;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // Bus thread only.
    bool outageReported = false;

    // Last: it ends (and joins its thread) before anything its tasks use.
    BusWorker worker{powerLog(), "the system bus"};

    void start() {
        worker.start();
        // Listening for sleep starts at once; a lock is not needed for it.
        worker.enqueue([this] { connect(); });
    }

    void reportOutage(const std::string& why) {
        if (outageReported) return;
        outageReported = true;
        powerLog().info("Sleep and shutdown are not held back and sleep is not noticed: {}", why);
    }

    bool connect() {
        if (worker.bus()) return true;
        auto opened = openBus(BusKind::system, options.busAddress);
        if (!opened) {
            reportOutage("no system bus (" + opened.error() + ")");
            return false;
        }
        worker.bus() = std::move(*opened);
        const int r = sd_bus_match_signal_async(worker.bus().get(), nullptr, nullptr, kObjectPath, kInterface,
                                                "PrepareForSleep", &Impl::prepareForSleep, nullptr, this);
        if (r < 0) {
            worker.dropBus();
            reportOutage("cannot listen on the system bus (" + busErrnoText(r) + ")");
            return false;
        }
        return true;
    }

    // The unique name that owns logind's name now; empty without one.
    std::string serviceOwner() {
        MessagePtr reply;
        BusError error;
        sd_bus_message* raw = nullptr;
        const int r = sd_bus_call_method(worker.bus().get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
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
        int r = sd_bus_message_new_method_call(worker.bus().get(), &raw, kService, kObjectPath, kInterface, "Inhibit");
        if (r >= 0) {
            request.reset(raw);
            r = sd_bus_message_append(request.get(), "ssss", "sleep:shutdown", options.applicationName.c_str(),
                                      why.c_str(), "delay");
        }
        raw = nullptr;
        if (r >= 0) r = sd_bus_call(worker.bus().get(), request.get(), kCallTimeoutUs, error.get(), &raw);
        if (r < 0) {
            reportOutage(error.message().empty() ? busErrnoText(r) : error.message());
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
    impl_->worker.stop();
}

std::unique_ptr<PowerInhibition> LogindSystemPower::inhibit(const std::string& why) {
    auto lock = std::make_shared<LockState>();
    impl_->worker.enqueue([impl = impl_.get(), lock, why] { impl->takeLock(lock, why); });
    return std::make_unique<LogindInhibition>(lock);
}

void LogindSystemPower::setSleepHandler(SleepHandler handler) { impl_->sleepHandler = std::move(handler); }

}  // namespace quillmere

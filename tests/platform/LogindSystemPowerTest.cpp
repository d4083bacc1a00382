// The logind backend against a fake logind on a private bus: the delay lock
// is the descriptor logind hands out and goes when the lock does; sleep is
// told from logind's own connection only.

#include "platform/LogindSystemPower.h"

#include "platform/TestNotificationServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace quillmere::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";

sd_bus* connectTo(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

struct InhibitCall {
    std::string what, who, why, mode;
    int lock = -1;  // our end of the pipe whose other end went to the client
};

// org.freedesktop.login1 with Inhibit and PrepareForSleep, served from a
// thread of its own.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address) : bus_(connectTo(address)) {
        if (bus_ == nullptr) return;
        if (sd_bus_add_object(bus_, nullptr, kPath, &FakeLogind::handle, this) < 0) return;
        if (sd_bus_request_name(bus_, kService, 0) < 0) return;
        ready_ = true;
        thread_ = std::thread([this] {
            while (!stopping_) {
                while (sd_bus_process(bus_, nullptr) > 0) {}
                {
                    std::lock_guard lock(mutex_);
                    if (pendingSleep_) {
                        sd_bus_emit_signal(bus_, kPath, kInterface, "PrepareForSleep", "b", *pendingSleep_ ? 1 : 0);
                        pendingSleep_.reset();
                    }
                }
                sd_bus_wait(bus_, 5'000);
            }
        });
    }
    ~FakeLogind() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
        for (const auto& call : calls_) ::close(call.lock);
    }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool ready() const { return ready_; }
    std::vector<InhibitCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void prepareForSleep(bool sleeping) {
        std::lock_guard lock(mutex_);
        pendingSleep_ = sleeping;
    }

private:
    static int handle(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(data);
        if (sd_bus_message_is_method_call(m, kInterface, "Inhibit") <= 0) return 0;
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return -errno;
        const int r = sd_bus_reply_method_return(m, "h", pipe[1]);  // the message sends a copy
        ::close(pipe[1]);
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back({what, who, why, mode, pipe[0]});
        return r;
    }

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<InhibitCall> calls_;
    std::optional<bool> pendingSleep_;
};

// The client's copy of the lock is closed: our end of the pipe sees the hang-up.
bool released(int lock) {
    pollfd fd{lock, POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLIN)) != 0;
}

struct LogindSystemPowerTest : ::testing::Test {
    void SetUp() override {
        if (bus.address().empty()) GTEST_SKIP() << bus.error();
        ASSERT_TRUE(logind.ready());
    }
    TestBus bus;
    FakeLogind logind{bus.address()};
    VirtualMainLoop loop;
};

TEST_F(LogindSystemPowerTest, ALockIsLogindsDelayLockUntilItGoes) {
    LogindSystemPower power(loop, {bus.address()});
    auto lock = power.inhibit("Saving the transcript of a meeting");
    ASSERT_TRUE(pumpUntil(loop, [&] { return logind.calls().size() == 1; }));
    const InhibitCall call = logind.calls()[0];
    EXPECT_EQ(call.what, "sleep:shutdown");
    EXPECT_EQ(call.mode, "delay");
    EXPECT_EQ(call.who, "Quillmere");
    EXPECT_EQ(call.why, "Saving the transcript of a meeting");
    std::this_thread::sleep_for(50ms);  // the answer reaches the client
    EXPECT_FALSE(released(call.lock)) << "held while the lock lives";
    lock.reset();
    EXPECT_TRUE(pumpUntil(loop, [&] { return released(call.lock); }));
}

TEST_F(LogindSystemPowerTest, SleepAndWakeAreToldOnTheMainLoopFromLogindOnly) {
    LogindSystemPower power(loop, {bus.address()});
    std::vector<bool> told;
    power.setSleepHandler([&](bool sleeping) { told.push_back(sleeping); });
    // The match is made on the bus thread; an inhibit round trip shows it is in place.
    auto lock = power.inhibit("Pausing the meeting being recorded");
    ASSERT_TRUE(pumpUntil(loop, [&] { return logind.calls().size() == 1; }));

    // Anyone on the bus can send a signal with that name: not logind.
    sd_bus* impostor = connectTo(bus.address());
    ASSERT_NE(impostor, nullptr);
    sd_bus_emit_signal(impostor, kPath, kInterface, "PrepareForSleep", "b", 1);
    sd_bus_flush_close_unref(impostor);

    logind.prepareForSleep(true);
    ASSERT_TRUE(pumpUntil(loop, [&] { return !told.empty(); }));
    logind.prepareForSleep(false);
    ASSERT_TRUE(pumpUntil(loop, [&] { return told.size() == 2; }));
    std::this_thread::sleep_for(50ms);
    loop.runPending();
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

TEST(LogindSystemPowerWithoutBusTest, LocksHoldNothingAndNothingFails) {
    VirtualMainLoop loop;
    LogindSystemPower power(loop, {"unix:path=/nonexistent/bus"});
    auto lock = power.inhibit("Saving");
    EXPECT_NE(lock, nullptr);
    std::this_thread::sleep_for(20ms);
    lock.reset();
}

}  // namespace
}  // namespace quillmere::test

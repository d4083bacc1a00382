#include "platform/SdBus.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quillmere {

std::string busErrnoText(int negativeErrno) { return std::generic_category().message(-negativeErrno); }

Result<BusPtr, std::string> openBus(BusKind kind, const std::optional<std::string>& address) {
    sd_bus* raw = nullptr;
    int r = 0;
    if (address) {
        r = sd_bus_new(&raw);
        if (r >= 0) r = sd_bus_set_address(raw, address->c_str());
        if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
        if (r >= 0) r = sd_bus_start(raw);
    } else {
        r = kind == BusKind::system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
    }
    if (r < 0) {
        if (raw != nullptr) sd_bus_unref(raw);
        // libsystemd's way of saying it does not know where to look.
        if (r == -ENOMEDIUM && kind == BusKind::session) {
            return fail(std::string("neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"));
        }
        return fail(busErrnoText(r));
    }
    return BusPtr(raw);
}

BusWorker::BusWorker(const Logger& log, std::string name, std::function<void()> dropped)
    : log_(log), name_(std::move(name)), dropped_(std::move(dropped)) {}

BusWorker::~BusWorker() { stop(); }

void BusWorker::start() {
    wakeFd_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    thread_ = std::thread([this] { run(); });
}

void BusWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    wakeFd_.close();
}

void BusWorker::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake();
}

void BusWorker::dropBus() {
    bus_.reset();
    if (dropped_) dropped_();
}

void BusWorker::wake() const {
    if (!wakeFd_.isOpen()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_.get(), &one, sizeof one);
}

void BusWorker::run() {
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            batch.swap(tasks_);
        }
        for (auto& task : batch) task();
        processBus();
        waitForWork();
    }
    dropBus();
}

void BusWorker::processBus() {
    while (bus_) {
        const int r = sd_bus_process(bus_.get(), nullptr);
        if (r == 0) return;
        if (r < 0) {
            log_.error("Lost the connection to {}: {}", name_, busErrnoText(r));
            dropBus();
            return;
        }
    }
}

void BusWorker::waitForWork() {
    pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {-1, 0, 0}};
    int timeoutMs = -1;
    if (bus_) {
        fds[1].fd = sd_bus_get_fd(bus_.get());
        const int events = sd_bus_get_events(bus_.get());
        fds[1].events = static_cast<short>(events > 0 ? events : POLLIN);
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus_.get(), &until) >= 0 && until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs =
                static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
            timeoutMs =
                until <= nowUs ? 0 : static_cast<int>(std::min<std::uint64_t>((until - nowUs + 999) / 1000, 60'000));
        }
    }
    while (::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeoutMs) < 0 && errno == EINTR) {}
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(wakeFd_.get(), &count, sizeof count);
}

}  // namespace quillmere

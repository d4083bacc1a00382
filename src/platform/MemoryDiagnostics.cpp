#include "platform/MemoryDiagnostics.h"

#include "platform/FileSystem.h"
#include "platform/LinuxMemoryPressureSource.h"
#include "platform/Log.h"

#include <charconv>
#include <mutex>
#include <unistd.h>

namespace quillmere {

namespace {

const Logger& memoryLog() {
    static const Logger log("Memory");
    return log;
}

}  // namespace

struct MemoryDiagnostics::State {
    explicit State(ResidentMemoryReader reader) : residentMebibytes(std::move(reader)) {}

    const ResidentMemoryReader residentMebibytes;
    mutable std::mutex lock;
    bool isUnderPressure = false;  // guarded by lock
};

std::optional<long> residentMebibytesFromStatm(std::string_view statm, long pageSize) {
    // Fields: size resident shared text lib data dt, in pages.
    size_t firstSpace = statm.find(' ');
    if (firstSpace == std::string_view::npos || pageSize <= 0) return std::nullopt;
    std::string_view rest = statm.substr(firstSpace + 1);
    unsigned long long pages = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pages);
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    const unsigned long long bytes = pages * static_cast<unsigned long long>(pageSize);
    return static_cast<long>(bytes / 1048576ULL);
}

long residentMemoryMebibytes() {
    auto statm = readFile("/proc/self/statm");
    if (!statm) return 0;
    return residentMebibytesFromStatm(*statm, ::sysconf(_SC_PAGESIZE)).value_or(0);
}

MemoryDiagnostics::MemoryDiagnostics() : MemoryDiagnostics(std::make_shared<LinuxMemoryPressureSource>()) {}

MemoryDiagnostics::MemoryDiagnostics(std::shared_ptr<MemoryPressureSource> source,
                                     ResidentMemoryReader residentMebibytes)
    : state_(std::make_shared<State>(residentMebibytes ? std::move(residentMebibytes)
                                                       : ResidentMemoryReader(residentMemoryMebibytes))),
      source_(std::move(source)) {
    if (!source_) return;
    std::weak_ptr<State> weakState = state_;
    source_->start([weakState](MemoryPressureEvent event) { handle(weakState, event); });
}

MemoryDiagnostics::~MemoryDiagnostics() {
    if (source_) source_->stop();
}

bool MemoryDiagnostics::isUnderPressure() const {
    std::lock_guard guard(state_->lock);
    return state_->isUnderPressure;
}

void MemoryDiagnostics::handle(const std::weak_ptr<State>& weakState, MemoryPressureEvent event) {
    auto state = weakState.lock();
    if (!state) return;
    const bool underPressure = event != MemoryPressureEvent::normal;
    {
        std::lock_guard guard(state->lock);
        state->isUnderPressure = underPressure;
    }
    const long residentMebibytes = state->residentMebibytes();
    if (underPressure) {
        memoryLog().error("Memory pressure detected, RSS: {}MB", residentMebibytes);
    } else {
        memoryLog().info("Memory pressure resolved, RSS: {}MB", residentMebibytes);
    }
}

}  // namespace quillmere

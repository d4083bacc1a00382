#pragma once

// The periodic diagnostic line of system-audio capture: the first appended
// block and then at most one every 5 s. Processing thread only.

#include "platform/MainLoop.h"
#include "samples/ThreadSafeAudioBuffer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace quillmere {

class SystemAudioDiagnostics {
public:
    using Clock = std::function<MonotonicClock::time_point()>;
    explicit SystemAudioDiagnostics(Clock clock = [] { return MonotonicClock::now(); }) : clock_(std::move(clock)) {}

    void blockAppended(std::span<const float> samples, const ThreadSafeAudioBuffer& buffer);
    std::int64_t callbackCount() const { return callbackCount_; }

private:
    Clock clock_;
    std::int64_t callbackCount_ = 0;
    std::optional<MonotonicClock::time_point> lastDiagnosticTime_;
};

}  // namespace quillmere

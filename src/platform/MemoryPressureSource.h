#pragma once

// Where memory-pressure events come from. The operating system's signal sits
// behind this interface so that MemoryDiagnostics can be driven by a fake in
// tests; LinuxMemoryPressureSource is the real backend.

#include <functional>
#include <optional>
#include <string_view>

namespace quillmere {

enum class MemoryPressureEvent { normal, warning, critical };

std::string_view toString(MemoryPressureEvent event);

class MemoryPressureSource {
public:
    using Handler = std::function<void(MemoryPressureEvent)>;

    virtual ~MemoryPressureSource() = default;

    // Begins delivering events to `handler`, on a thread of the source's
    // choosing. Called once.
    virtual void start(Handler handler) = 0;

    // Stops delivering. When it returns, no handler call is running and none
    // will start. Safe to call more than once.
    virtual void stop() = 0;
};

// Thresholds on a pressure reading in percent (higher is worse). A level is
// entered at or above its enter value and left only below its lower exit
// value, so readings that hover around one value do not flap.
struct MemoryPressureThresholds {
    double warningEnter = 0;
    double warningExit = 0;  // critical or warning drops to normal below this
    double criticalEnter = 0;
    double criticalExit = 0;  // critical drops to warning below this
};

// Turns a series of readings into events, one per change of level; starts
// at normal.
class MemoryPressureHysteresis {
public:
    explicit MemoryPressureHysteresis(MemoryPressureThresholds thresholds) : thresholds_(thresholds) {}

    // The event for the level this reading leads to, or nothing when the level
    // stays. NaN readings change nothing.
    std::optional<MemoryPressureEvent> update(double pressurePercent);

    MemoryPressureEvent level() const { return level_; }

private:
    MemoryPressureThresholds thresholds_;
    MemoryPressureEvent level_ = MemoryPressureEvent::normal;
};

}  // namespace quillmere

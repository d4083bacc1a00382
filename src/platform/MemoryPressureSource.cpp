#include "platform/MemoryPressureSource.h"

#include <cmath>

namespace quillmere {

std::string_view toString(MemoryPressureEvent event) {
    switch (event) {
    case MemoryPressureEvent::normal: return "normal";
    case MemoryPressureEvent::warning: return "warning";
    case MemoryPressureEvent::critical: return "critical";
    }
    return "normal";
}

std::optional<MemoryPressureEvent> MemoryPressureHysteresis::update(double pressurePercent) {
    if (std::isnan(pressurePercent)) return std::nullopt;
    const auto& t = thresholds_;
    MemoryPressureEvent next = level_;
    switch (level_) {
    case MemoryPressureEvent::normal:
        if (pressurePercent >= t.criticalEnter) next = MemoryPressureEvent::critical;
        else if (pressurePercent >= t.warningEnter) next = MemoryPressureEvent::warning;
        break;
    case MemoryPressureEvent::warning:
        if (pressurePercent >= t.criticalEnter) next = MemoryPressureEvent::critical;
        else if (pressurePercent < t.warningExit) next = MemoryPressureEvent::normal;
        break;
    case MemoryPressureEvent::critical:
        if (pressurePercent < t.warningExit) next = MemoryPressureEvent::normal;
        else if (pressurePercent < t.criticalExit) next = MemoryPressureEvent::warning;
        break;
    }
    if (next == level_) return std::nullopt;
    level_ = next;
    return next;
}

}  // namespace quillmere

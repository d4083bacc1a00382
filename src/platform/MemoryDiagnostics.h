#pragma once

// Watches the system's memory pressure so that the chunk loop can shrink its
// work while the machine is short of memory. Events arrive on the source's
// thread; isUnderPressure() may be read from any thread.

#include "platform/MemoryPressureSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace quillmere {

// The resident size in whole mebibytes from the text of /proc/<pid>/statm
// (resident pages × page size ⁄ 1 048 576, rounded down).
std::optional<long> residentMebibytesFromStatm(std::string_view statm, long pageSize);
// This process's resident size in whole mebibytes; 0 when it cannot be read.
long residentMemoryMebibytes();

class MemoryDiagnostics {
public:
    using ResidentMemoryReader = std::function<long()>;

    // Watches the system's signal (LinuxMemoryPressureSource) from now on.
    MemoryDiagnostics();
    // Watches `source`; tests pass a fake. Starts it at once.
    explicit MemoryDiagnostics(std::shared_ptr<MemoryPressureSource> source,
                               ResidentMemoryReader residentMebibytes = residentMemoryMebibytes);
    // Stops the source; an event that still arrives afterwards does nothing.
    ~MemoryDiagnostics();
    MemoryDiagnostics(const MemoryDiagnostics&) = delete;
    MemoryDiagnostics& operator=(const MemoryDiagnostics&) = delete;

    // True between a warning or critical event and the next normal event.
    bool isUnderPressure() const;

private:
    struct State;

    static void handle(const std::weak_ptr<State>& weakState, MemoryPressureEvent event);

    // Shared with the handler only weakly, so the handler never keeps it alive.
    std::shared_ptr<State> state_;
    std::shared_ptr<MemoryPressureSource> source_;
};

}  // namespace quillmere

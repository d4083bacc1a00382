#pragma once

// Memory-pressure events on Linux. A background thread polls a pressure
// reading and feeds it through MemoryPressureHysteresis:
//
// - Pressure stall information, /proc/pressure/memory "some avg10": the share
//   of the last ten seconds in which some task waited for memory.
//   Warning from 10 %, critical from 30 %; back to warning below 20 %, to
//   normal below 5 %.
// - Where the kernel has no PSI (or it is switched off): the share of memory
//   that is not available, 100 × (1 − MemAvailable ⁄ MemTotal) from
//   /proc/meminfo. Warning from 90 % (10 % available), critical from 95 %;
//   back to warning below 92 %, to normal below 85 % (15 % available).
//
// avg10 is already a ten-second average, so a two-second poll sees every
// episode that matters while costing nothing measurable.

#include "platform/MemoryPressureSource.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quillmere {

inline constexpr MemoryPressureThresholds kPsiPressureThresholds{
    .warningEnter = 10.0, .warningExit = 5.0, .criticalEnter = 30.0, .criticalExit = 20.0};
inline constexpr MemoryPressureThresholds kMemAvailablePressureThresholds{
    .warningEnter = 90.0, .warningExit = 85.0, .criticalEnter = 95.0, .criticalExit = 92.0};

// "some avg10" from the text of /proc/pressure/memory.
std::optional<double> parsePsiSomeAvg10(std::string_view text);
// 100 × (1 − MemAvailable ⁄ MemTotal) from the text of /proc/meminfo.
std::optional<double> parseMemInfoPressure(std::string_view text);

// One way of reading the pressure, with the thresholds that suit it.
struct MemoryPressureProbe {
    std::string name;
    std::function<std::optional<double>()> read;  // nothing when the reading failed
    MemoryPressureThresholds thresholds;
};

MemoryPressureProbe psiMemoryPressureProbe();
MemoryPressureProbe memInfoMemoryPressureProbe();
// PSI when the kernel provides it, else MemAvailable.
MemoryPressureProbe detectMemoryPressureProbe();

class LinuxMemoryPressureSource final : public MemoryPressureSource {
public:
    static constexpr std::chrono::milliseconds kDefaultPollInterval{2000};

    explicit LinuxMemoryPressureSource(MemoryPressureProbe probe = detectMemoryPressureProbe(),
                                       std::chrono::milliseconds pollInterval = kDefaultPollInterval);
    ~LinuxMemoryPressureSource() override;
    LinuxMemoryPressureSource(const LinuxMemoryPressureSource&) = delete;
    LinuxMemoryPressureSource& operator=(const LinuxMemoryPressureSource&) = delete;

    // Reads once at once, then every poll interval, on the source's own thread.
    // Events go to the handler on that thread.
    void start(Handler handler) override;
    // Wakes the thread and joins it; returns as soon as a reading or handler
    // call in progress has finished. Never call it from the handler: it would
    // wait for itself.
    void stop() override;

private:
    void run();

    MemoryPressureProbe probe_;
    std::chrono::milliseconds pollInterval_;
    Handler handler_;
    MemoryPressureHysteresis hysteresis_;  // touched only by the poll thread

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quillmere

#pragma once

// Sleep and shutdown through systemd-logind (org.freedesktop.login1 on the
// system bus): Inhibit("sleep:shutdown", "delay") for the locks, whose file
// descriptor is the lock, and the PrepareForSleep signal. Signals are
// accepted only from the connection that owns org.freedesktop.login1: anyone
// on the bus can send a signal with that name.
//
// All bus traffic runs on a thread of its own; a lock asked for is taken
// there a moment later. Without a system bus or logind it says so once in
// the log and holds nothing.

#include "platform/MainLoop.h"
#include "platform/SystemPower.h"

#include <memory>
#include <optional>
#include <string>

namespace quillmere {

struct LogindSystemPowerOptions {
    // The bus to use; by default the system bus.
    std::optional<std::string> busAddress;
    std::string applicationName = "Quillmere";
};

class LogindSystemPower final : public SystemPower {
public:
    explicit LogindSystemPower(MainLoop& loop, LogindSystemPowerOptions options = {});
    ~LogindSystemPower() override;
    LogindSystemPower(const LogindSystemPower&) = delete;
    LogindSystemPower& operator=(const LogindSystemPower&) = delete;

    std::unique_ptr<PowerInhibition> inhibit(const std::string& why) override;
    void setSleepHandler(SleepHandler handler) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quillmere

#pragma once

// The system's power manager as the application needs it: a delay lock that
// holds sleep and shutdown back while something must be finished first, and
// word before the system sleeps and after it woke. LogindSystemPower is the
// real one (systemd-logind on the system bus); tests use a fake.

#include <functional>
#include <memory>
#include <string>

namespace quillmere {

// Sleep and shutdown wait while this lives (up to the limit the system sets,
// five seconds by default). Released when it goes.
class PowerInhibition {
public:
    virtual ~PowerInhibition() = default;
};

class SystemPower {
public:
    // true: the system is about to sleep; false: it woke up.
    using SleepHandler = std::function<void(bool sleeping)>;

    virtual ~SystemPower() = default;

    // A delay lock on sleep and shutdown. `why` is what the desktop shows
    // (systemd-inhibit --list). Without a power manager the lock holds nothing.
    virtual std::unique_ptr<PowerInhibition> inhibit(const std::string& why) = 0;
    // Told on the main loop. nullptr removes the handler.
    virtual void setSleepHandler(SleepHandler handler) = 0;
};

}  // namespace quillmere

#pragma once

// What the application may use on this desktop, as four observable flags that
// the onboarding and the settings show: the microphone, the system audio, the
// calendar and notifications.
//
// On Linux nothing grants these per application. The microphone counts as
// granted when the audio server offers the input the recordings will use, the
// system audio when it offers the default output's monitor, notifications
// when a notification server answers on the session bus. The calendar is
// never needed: its flag stays false and nothing waits on it.
//
// Main loop only. Nothing else in the application reads the flags; starting
// a recording does not consult them.

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"

#include <chrono>
#include <functional>

namespace quillmere {

// The desktop facilities behind the flags; a fake stands in for tests.
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    // The input recordings use (the chosen one, else the default) can be opened.
    virtual bool canRecordMicrophone() = 0;
    // The default output's monitor can be recorded.
    virtual bool canRecordSystemAudio() = 0;
    // Asks whether a notification server answers; `done` runs on the main loop.
    virtual void checkNotifications(std::function<void(bool)> done) = 0;
    // Opens the desktop's sound settings, where inputs and outputs are set up.
    virtual void openSoundSettings() = 0;
};

class PermissionService {
public:
    static constexpr Duration kPollInterval = std::chrono::seconds(2);

    enum class Flag { microphone, systemAudio, calendar, notifications };

    // Checks the microphone at once; the other flags wait for their checks.
    PermissionService(MainLoop& loop, PermissionProbe& probe);
    PermissionService(const PermissionService&) = delete;
    PermissionService& operator=(const PermissionService&) = delete;

    bool hasMicrophonePermission() const { return microphone_; }
    bool hasSystemAudioPermission() const { return systemAudio_; }
    bool hasCalendarPermission() const { return false; }
    bool hasNotificationPermission() const { return notifications_; }

    // Told which flag changed, only on a change.
    Subscription observe(std::function<void(const Flag&)> observer) {
        return observers_.subscribe(std::move(observer));
    }

    void checkMicrophonePermission();
    void checkSystemAudioPermission();
    // Checks again; when the input still cannot be opened, opens the sound settings.
    void requestMicrophonePermission();
    // Checks again, then opens the sound settings.
    void openSystemAudioSettings();
    // No desktop-wide calendar permission exists: nothing to ask for.
    void requestCalendarPermission() {}
    void checkNotificationPermission();
    // A notification server cannot be granted from here: checks again.
    void requestNotificationPermission() { checkNotificationPermission(); }

    // Checks the microphone and the system audio every two seconds until
    // stopPolling(); a second start replaces the first.
    void startPollingPermissions();
    void stopPolling() { pollTimer_.reset(); }
    bool isPolling() const { return pollTimer_.active(); }

private:
    void assign(bool& field, bool value, Flag flag);

    MainLoop& loop_;
    PermissionProbe& probe_;
    bool microphone_ = false;
    bool systemAudio_ = false;
    bool notifications_ = false;
    ObserverList<Flag> observers_;
    ScopedTimer pollTimer_;
    Lifetime lifetime_;
};

}  // namespace quillmere

#pragma once

// The permission checks on a Linux desktop: the audio server for the
// microphone and the system audio, the session bus's notification server for
// notifications, and a sound settings program for "Grant".

#include "recorder/PermissionService.h"

#include <functional>
#include <string>

namespace quillmere {

class AudioDeviceService;
class InputDeviceSource;
class NotificationCenter;

class AudioServerPermissionProbe final : public PermissionProbe {
public:
    struct Services {
        InputDeviceSource& inputs;
        AudioDeviceService& devices;
        // The default output's name; empty when there is none or no server.
        std::function<std::string()> defaultOutputName;
        NotificationCenter* notifications = nullptr;  // null: none can be shown
        std::function<void()> openSoundSettings;      // may be empty
    };

    explicit AudioServerPermissionProbe(Services services) : services_(std::move(services)) {}

    bool canRecordMicrophone() override;
    bool canRecordSystemAudio() override;
    void checkNotifications(std::function<void(bool)> done) override;
    void openSoundSettings() override;

private:
    Services services_;
};

}  // namespace quillmere

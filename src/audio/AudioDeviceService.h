#pragma once

// The input devices attached to the machine and the user's choice among them.
// The choice is the device's UID (stable across reconnections), stored in the
// settings as selectedMicDeviceUID; empty means the system's default input.
// When the chosen device disappears the choice falls back to the default and
// the stored setting is cleared; it is not restored when the device returns.
//
// Main loop only. The device source reports list changes on the main loop.

#include "audio/AudioCapture.h"
#include "storage/MeetingConfiguration.h"
#include "platform/Subscription.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class AudioDeviceService {
public:
    // Takes the stored choice, reads the device list once and follows its changes.
    AudioDeviceService(InputDeviceSource& source, MeetingConfiguration& config);
    ~AudioDeviceService();
    AudioDeviceService(const AudioDeviceService&) = delete;
    AudioDeviceService& operator=(const AudioDeviceService&) = delete;

    const std::vector<AudioInputDevice>& availableDevices() const { return availableDevices_; }
    const std::string& selectedDeviceUID() const { return selectedDeviceUID_; }
    // The pickers write the choice here (and into the settings themselves).
    void setSelectedDeviceUID(std::string uid);

    // Re-reads the device list. While the audio server cannot be reached the
    // list is empty but the choice is kept: a restarting server says nothing
    // about whether the device is gone.
    void refreshDevices();

    // The chosen device's current id; none for the default input, or when the
    // chosen device is not attached.
    std::optional<AudioDeviceId> selectedDeviceID() const;

    Subscription observeAvailableDevices(std::function<void(const std::vector<AudioInputDevice>&)> observer) {
        return devicesObservers_.subscribe(std::move(observer));
    }
    Subscription observeSelectedDeviceUID(std::function<void(const std::string&)> observer) {
        return selectionObservers_.subscribe(std::move(observer));
    }

private:
    InputDeviceSource& source_;
    MeetingConfiguration& config_;
    std::vector<AudioInputDevice> availableDevices_;
    std::string selectedDeviceUID_;
    ObserverList<std::vector<AudioInputDevice>> devicesObservers_;
    ObserverList<std::string> selectionObservers_;
};

}  // namespace quillmere

#pragma once

// The input devices attached to the machine and the user's choice among them.
// The choice is the device's UID (stable across reconnections), stored in the
// settings as selectedMicDeviceUID; empty means the system's default input.
// A chosen device that is unplugged, or not plugged in yet, stays chosen:
// while it is missing the recording uses the default input, and the device is
// used again as soon as it is back.
//
// Main loop only. The device source reports list changes on the main loop.

#include "audio/AudioCapture.h"
#include "platform/Subscription.h"
#include "settings/MeetingConfiguration.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class AudioDeviceService {
public:
    // Takes the stored choice and follows its changes in the settings; reads
    // the device list once and follows its changes.
    AudioDeviceService(InputDeviceSource& source, MeetingConfiguration& config);
    ~AudioDeviceService();
    AudioDeviceService(const AudioDeviceService&) = delete;
    AudioDeviceService& operator=(const AudioDeviceService&) = delete;

    const std::vector<AudioInputDevice>& availableDevices() const { return availableDevices_; }
    const std::string& selectedDeviceUID() const { return selectedDeviceUID_; }
    // The pickers write the choice here (and into the settings themselves).
    void setSelectedDeviceUID(std::string uid);

    // Re-reads the device list. While the audio server cannot be reached the
    // list is empty but nothing is taken for missing: a restarting server
    // says nothing about whether the device is gone.
    void refreshDevices();

    // The chosen device's current id; none for the default input, or while
    // the chosen device is not attached.
    std::optional<AudioDeviceId> selectedDeviceID() const;

    // A device is chosen and the audio server lists it no more (or not yet).
    bool isSelectedDeviceMissing() const { return selectedDeviceMissing_; }
    // The chosen device's name as last listed; its UID when it never was.
    std::string selectedDeviceName() const;

    Subscription observeAvailableDevices(std::function<void(const std::vector<AudioInputDevice>&)> observer) {
        return devicesObservers_.subscribe(std::move(observer));
    }
    Subscription observeSelectedDeviceUID(std::function<void(const std::string&)> observer) {
        return selectionObservers_.subscribe(std::move(observer));
    }
    // Told `true` when the chosen device goes missing and `false` when it is
    // back, once per change.
    Subscription observeSelectedDeviceMissing(std::function<void(const bool&)> observer) {
        return missingObservers_.subscribe(std::move(observer));
    }

private:
    void updateSelectedDevicePresence(bool choiceChanged);

    InputDeviceSource& source_;
    std::vector<AudioInputDevice> availableDevices_;
    bool devicesKnown_ = false;  // the server has answered at least once
    std::string selectedDeviceUID_;
    std::string selectedDeviceName_;  // as last listed
    bool selectedDeviceMissing_ = false;
    ObserverList<std::vector<AudioInputDevice>> devicesObservers_;
    ObserverList<std::string> selectionObservers_;
    ObserverList<bool> missingObservers_;
    Subscription settingWatch_;
};

}  // namespace quillmere

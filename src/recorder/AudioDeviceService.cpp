/*
 * Keeps the list of input devices and the user's chosen UID in step. The constructor reads the
 * stored choice, reads the list once and then follows both the source's list changes and the
 * setting. setSelectedDeviceUID and refreshDevices both end in updateSelectedDevicePresence, which
 * refreshes the remembered name and the missing flag and tells observers only when that flag
 * changes. Until the source has answered once, devicesKnown_ keeps the chosen device from being
 * declared missing. The destructor removes the list handler, so the source no longer calls into a
 * destroyed service.
 */
#include "recorder/AudioDeviceService.h"

#include "platform/Log.h"

#include <algorithm>

namespace quillmere {

namespace {
const Logger log("MicCapture");
}

AudioDeviceService::AudioDeviceService(InputDeviceSource& source, MeetingConfiguration& config)
    : source_(source), selectedDeviceUID_(config.selectedMicDeviceUID.get()) {
    // The list is read before the handler is installed, so the first list and the missing flag are
    // set when the constructor returns.
    refreshDevices();
    source_.setInputDevicesChangedHandler([this] { refreshDevices(); });
    settingWatch_ = config.selectedMicDeviceUID.observe([this](const std::string& uid) { setSelectedDeviceUID(uid); });
}

AudioDeviceService::~AudioDeviceService() { source_.setInputDevicesChangedHandler(nullptr); }

void AudioDeviceService::setSelectedDeviceUID(std::string uid) {
    // An unchanged UID returns early. The pickers write both here and into the settings, and
    // without this the setting's echo would notify the selection observers a second time.
    if (uid == selectedDeviceUID_) return;
    selectedDeviceUID_ = std::move(uid);
    // The previous device's name must not show for the new choice; until the new device is listed,
    // selectedDeviceName falls back to its UID.
    selectedDeviceName_.clear();
    updateSelectedDevicePresence(/*choiceChanged=*/true);
    selectionObservers_.notify(selectedDeviceUID_);
}

void AudioDeviceService::refreshDevices() {
    const std::optional<std::vector<AudioInputDevice>> listed = source_.inputDevices();
    // An unreachable server gives an empty list, and observers are told when the list was not
    // empty before.
    std::vector<AudioInputDevice> devices = listed.value_or(std::vector<AudioInputDevice>{});
    if (devices != availableDevices_) {
        availableDevices_ = std::move(devices);
        devicesObservers_.notify(availableDevices_);
    }
    // Returns before devicesKnown_ and the presence check, so an empty list from a missing server
    // never marks the chosen device as missing.
    if (!listed) return;
    devicesKnown_ = true;
    updateSelectedDevicePresence(/*choiceChanged=*/false);
}

void AudioDeviceService::updateSelectedDevicePresence(bool choiceChanged) {
    if (!devicesKnown_) return;
    const auto chosen = std::find_if(availableDevices_.begin(), availableDevices_.end(),
                                     [&](const AudioInputDevice& device) { return device.uid == selectedDeviceUID_; });
    // The name is kept when the device later disappears, so the log lines about it can still show
    // the name.
    if (chosen != availableDevices_.end()) selectedDeviceName_ = chosen->name;
    // An empty UID means the default input, which is never missing.
    const bool missing = !selectedDeviceUID_.empty() && chosen == availableDevices_.end();
    if (missing == selectedDeviceMissing_) return;
    selectedDeviceMissing_ = missing;
    // The stored choice stays as it is: the device is expected back.
    if (missing) {
        log.info("Chosen microphone {} is not connected; recording from the default input until it is back",
                 selectedDeviceName());
    } else if (!choiceChanged) {
        log.info("Chosen microphone {} is connected again", selectedDeviceName());
    }
    missingObservers_.notify(selectedDeviceMissing_);
}

std::optional<AudioDeviceId> AudioDeviceService::selectedDeviceID() const {
    if (selectedDeviceUID_.empty()) return std::nullopt;
    for (const AudioInputDevice& device : availableDevices_) {
        if (device.uid == selectedDeviceUID_) return device.id;
    }
    return std::nullopt;
}

std::string AudioDeviceService::selectedDeviceName() const {
    return selectedDeviceName_.empty() ? selectedDeviceUID_ : selectedDeviceName_;
}

}  // namespace quillmere

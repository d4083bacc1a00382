#include "audio/AudioDeviceService.h"

#include <algorithm>

namespace quillmere {

AudioDeviceService::AudioDeviceService(InputDeviceSource& source, MeetingConfiguration& config)
    : source_(source), config_(config), selectedDeviceUID_(config.selectedMicDeviceUID.get()) {
    refreshDevices();
    source_.setInputDevicesChangedHandler([this] { refreshDevices(); });
}

AudioDeviceService::~AudioDeviceService() { source_.setInputDevicesChangedHandler(nullptr); }

void AudioDeviceService::setSelectedDeviceUID(std::string uid) {
    if (uid == selectedDeviceUID_) return;
    selectedDeviceUID_ = std::move(uid);
    selectionObservers_.notify(selectedDeviceUID_);
}

void AudioDeviceService::refreshDevices() {
    const std::optional<std::vector<AudioInputDevice>> listed = source_.inputDevices();
    std::vector<AudioInputDevice> devices = listed.value_or(std::vector<AudioInputDevice>{});
    if (devices != availableDevices_) {
        availableDevices_ = std::move(devices);
        devicesObservers_.notify(availableDevices_);
    }
    if (selectedDeviceUID_.empty() || !listed) return;
    const bool attached = std::any_of(availableDevices_.begin(), availableDevices_.end(),
                                      [&](const AudioInputDevice& device) { return device.uid == selectedDeviceUID_; });
    if (attached) return;
    // The chosen device is gone: back to the default input, for good.
    setSelectedDeviceUID("");
    config_.selectedMicDeviceUID.set("");  // saves the settings file
}

std::optional<AudioDeviceId> AudioDeviceService::selectedDeviceID() const {
    if (selectedDeviceUID_.empty()) return std::nullopt;
    for (const AudioInputDevice& device : availableDevices_) {
        if (device.uid == selectedDeviceUID_) return device.id;
    }
    return std::nullopt;
}

}  // namespace quillmere

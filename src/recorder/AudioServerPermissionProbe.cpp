#include "recorder/AudioServerPermissionProbe.h"

#include "platform/NotificationCenter.h"
#include "recorder/AudioDeviceService.h"

namespace quillmere {

bool AudioServerPermissionProbe::canRecordMicrophone() {
    // No server, or a server without any input: nothing to record from. A
    // chosen device that is unplugged is replaced by the default input.
    const auto devices = services_.inputs.inputDevices();
    return devices.has_value() && !devices->empty();
}

bool AudioServerPermissionProbe::canRecordSystemAudio() {
    return services_.defaultOutputName && !services_.defaultOutputName().empty();
}

void AudioServerPermissionProbe::checkNotifications(std::function<void(bool)> done) {
    if (services_.notifications == nullptr) {
        done(false);
        return;
    }
    services_.notifications->requestSupport(
        [done = std::move(done)](Result<NotificationSupport, NotificationError> support) {
            done(support.ok() && support.value().available);
        });
}

void AudioServerPermissionProbe::openSoundSettings() {
    if (services_.openSoundSettings) services_.openSoundSettings();
}

}  // namespace quillmere

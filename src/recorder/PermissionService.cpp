/*
 * Turns the probe's answers into observable flags. Each check asks the probe and hands the answer
 * to assign, which stores it and notifies the observers only when the value differs. The
 * constructor checks the microphone at once. The notification check answers later through a
 * callback guarded by the service's lifetime. Polling re-checks the microphone and the system
 * audio on a repeating timer.
 */
#include "recorder/PermissionService.h"

#include "platform/Log.h"

namespace quillmere {
namespace {

const Logger& log() {
    static const Logger logger("Permissions");
    return logger;
}

}  // namespace

PermissionService::PermissionService(MainLoop& loop, PermissionProbe& probe) : loop_(loop), probe_(probe) {
    checkMicrophonePermission();
}

// Observers hear of a flag only on a change, so repeated polls that give the same answer notify no
// one.
void PermissionService::assign(bool& field, bool value, Flag flag) {
    if (field == value) return;
    field = value;
    observers_.notify(flag);
}

void PermissionService::checkMicrophonePermission() {
    assign(microphone_, probe_.canRecordMicrophone(), Flag::microphone);
}

void PermissionService::checkSystemAudioPermission() {
    assign(systemAudio_, probe_.canRecordSystemAudio(), Flag::systemAudio);
}

void PermissionService::requestMicrophonePermission() {
    checkMicrophonePermission();
    log().info("Microphone permission: {}", microphone_);
    // Nothing to grant: what stands between the user and the microphone is
    // the audio setup, which the desktop's sound settings fix.
    if (!microphone_) probe_.openSoundSettings();
}

void PermissionService::openSystemAudioSettings() {
    checkSystemAudioPermission();
    probe_.openSoundSettings();
}

void PermissionService::checkNotificationPermission() {
    // The guard makes an answer that arrives after the service is destroyed do nothing.
    probe_.checkNotifications(lifetime_.guard([this](bool available) {
        assign(notifications_, available, Flag::notifications);
        log().info("Notification permission: {}", available);
    }));
}

void PermissionService::startPollingPermissions() {
    // The new ScopedTimer replaces any earlier one, so only one poll runs; the guard keeps a late
    // tick from touching a destroyed service.
    pollTimer_ = ScopedTimer(loop_, loop_.startRepeating(kPollInterval, lifetime_.guard([this] {
        checkMicrophonePermission();
        checkSystemAudioPermission();
    })));
}

}  // namespace quillmere

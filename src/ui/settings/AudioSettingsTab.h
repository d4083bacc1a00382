#pragma once

// Settings, Audio: the microphone to record from, whether the system audio
// can be recorded, whether each meeting's audio is kept, and the fixed
// timings of the transcription.

#include "platform/Subscription.h"

#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QToolButton;

namespace quillmere {

class AppState;
class AudioDeviceService;
class MeetingConfiguration;
class StatusBadge;

class AudioSettingsTab final : public QWidget {
public:
    struct Services {
        AppState& state;  // whether system audio is available
        MeetingConfiguration& config;
        AudioDeviceService* devices = nullptr;  // none: only "System Default"
    };

    explicit AudioSettingsTab(Services services, QWidget* parent = nullptr);

    QComboBox* inputPicker() const { return input_; }
    StatusBadge* systemAudioBadge() const { return badge_; }
    QCheckBox* keepAudioToggle() const { return keepAudio_; }
    QToolButton* advancedToggle() const { return advancedToggle_; }
    QWidget* advancedRows() const { return advanced_; }

private:
    void refresh();

    Services services_;
    QComboBox* input_;
    StatusBadge* badge_;
    QCheckBox* keepAudio_;
    QToolButton* advancedToggle_;
    QWidget* advanced_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quillmere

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
class StatusBadge;

class AudioSettingsTab final : public QWidget {
public:
    explicit AudioSettingsTab(AppState& state, QWidget* parent = nullptr);

    QComboBox* inputPicker() const { return input_; }
    StatusBadge* systemAudioBadge() const { return badge_; }
    QCheckBox* keepAudioToggle() const { return keepAudio_; }
    QToolButton* advancedToggle() const { return advancedToggle_; }
    QWidget* advancedRows() const { return advanced_; }

private:
    void refresh();

    AppState& state_;
    QComboBox* input_;
    StatusBadge* badge_;
    QCheckBox* keepAudio_;
    QToolButton* advancedToggle_;
    QWidget* advanced_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quillmere

#pragma once

// Settings, Audio: the microphone to record from and a test that shows it
// hears the user, whether the system audio can be recorded, and whether each
// meeting's audio is kept.

#include "platform/Subscription.h"

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace quillmere {

class AppState;
class AudioDeviceService;
class LevelMeter;
class MainLoop;
class MeetingConfiguration;
class MicAudioCapture;
class MicrophoneTest;
class StatusBadge;

class AudioSettingsTab final : public QWidget {
public:
    struct Services {
        AppState& state;  // whether system audio is available
        MeetingConfiguration& config;
        AudioDeviceService* devices = nullptr;  // none: only "System Default"
        // The microphone test; either none: no test.
        MainLoop* loop = nullptr;
        MicAudioCapture* microphone = nullptr;
    };

    explicit AudioSettingsTab(Services services, QWidget* parent = nullptr);
    ~AudioSettingsTab() override;

    QComboBox* inputPicker() const { return input_; }
    StatusBadge* systemAudioBadge() const { return badge_; }
    QCheckBox* keepAudioToggle() const { return keepAudio_; }
    // Null without a microphone test.
    QPushButton* testButton() const { return testButton_; }
    LevelMeter* testMeter() const { return testMeter_; }
    QLabel* testStatus() const { return testStatus_; }
    const MicrophoneTest* microphoneTest() const { return test_.get(); }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void refreshTest();
    QWidget* makeMicrophoneTest(QWidget* parent);

    Services services_;
    QComboBox* input_;
    StatusBadge* badge_;
    QCheckBox* keepAudio_;
    std::unique_ptr<MicrophoneTest> test_;
    QPushButton* testButton_ = nullptr;
    LevelMeter* testMeter_ = nullptr;
    QLabel* testStatus_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quillmere

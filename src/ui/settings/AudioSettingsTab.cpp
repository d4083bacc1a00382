/*
 * Builds the Audio settings page and keeps it in step with the app state, the meeting
 * configuration and, when given, the device service. Edits go the other way: choosing a device
 * writes to the device service and the configuration, and the keep-audio box writes to the
 * configuration. refresh runs on each relevant notification and rebuilds the device list and
 * resets the box under signal blockers, so the rebuild does not come back as an edit. The
 * microphone test exists only with both a main loop and a microphone, is repainted by refreshTest,
 * and gives way whenever a recording starts.
 */
#include "ui/settings/AudioSettingsTab.h"

#include "app/AppState.h"
#include "presenters/MicrophoneTest.h"
#include "recorder/AudioDeviceService.h"
#include "settings/MeetingConfiguration.h"
#include "ui/widgets/FormParts.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/StatusBadge.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quillmere {

AudioSettingsTab::AudioSettingsTab(Services services, QWidget* parent) : QWidget(parent), services_(services) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(12);

    QVBoxLayout* rows = nullptr;
    QGroupBox* sources = formSection(QStringLiteral("Audio Sources"), this, &rows);
    auto* inputRow = new QHBoxLayout;
    auto* inputLabel = new QLabel(QStringLiteral("Input device"), sources);
    inputRow->addWidget(inputLabel);
    inputRow->addStretch();
    input_ = new QComboBox(sources);
    input_->setAccessibleName(QStringLiteral("Input device"));
    input_->setMinimumWidth(220);
    inputLabel->setBuddy(input_);
    inputRow->addWidget(input_);
    rows->addLayout(inputRow);
    // Both are needed because the test takes the loop and the microphone by reference.
    if (services_.loop != nullptr && services_.microphone != nullptr) rows->addWidget(makeMicrophoneTest(sources));
    // activated fires only on a choice made by the user, never on the setCurrentIndex in refresh.
    connect(input_, &QComboBox::activated, this, [this](int index) {
        // Item data is the device UID, and System Default carries an empty string, so choosing it
        // stores an empty UID.
        const std::string uid = input_->itemData(index).toString().toStdString();
        // The device service is told first when there is one, and the configuration keeps the UID
        // either way, so the choice is stored even without a device service.
        if (AudioDeviceService* devices = services_.devices) devices->setSelectedDeviceUID(uid);
        if (services_.config.selectedMicDeviceUID.get() != uid) services_.config.selectedMicDeviceUID.set(uid);
    });

    auto* systemRow = new QHBoxLayout;
    auto* systemIcon = new QLabel(sources);
    systemIcon->setPixmap(symbolIcon(QStringLiteral("speaker.wave.2.fill")).pixmap(16, 16));
    systemRow->addWidget(systemIcon);
    systemRow->addWidget(new QLabel(QStringLiteral("System Audio"), sources));
    systemRow->addStretch();
    badge_ = new StatusBadge(sources);
    systemRow->addWidget(badge_);
    rows->addLayout(systemRow);
    layout->addWidget(sources);

    QVBoxLayout* keptRows = nullptr;
    QGroupBox* kept = formSection(QStringLiteral("Recordings"), this, &keptRows);
    keepAudio_ = new QCheckBox(QStringLiteral("Keep audio recordings"), kept);
    keptRows->addWidget(keepAudio_);
    auto* keepAudioHint = secondaryLabel(QStringLiteral("Saves each meeting's audio as a FLAC file next to its "
                                                        "transcript, so it can be transcribed again later."),
                                         kept);
    keepAudioHint->setWordWrap(true);
    keptRows->addWidget(keepAudioHint);
    connect(keepAudio_, &QCheckBox::toggled, this, [this](bool on) {
        if (services_.config.keepAudioRecordings.get() != on) services_.config.keepAudioRecordings.set(on);
    });
    layout->addWidget(kept);

    layout->addStretch();

    // Only two AppState properties matter; any other notification is ignored.
    subscriptions_.push_back(services_.state.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::isSystemAudioAvailable) refresh();
        if (property == AppState::Property::recordingState) {
            // A recording takes the microphone over: the test gives way.
            if (test_ && services_.state.recordingState() != RecordingState::idle) test_->yieldToRecording();
            // Runs when a recording starts and when it ends, so the button is enabled again once
            // the state is back to idle.
            refreshTest();
        }
    }));
    // Refreshes the box when the setting changes elsewhere; as refresh does everything, the device
    // list is rebuilt too.
    subscriptions_.push_back(services_.config.keepAudioRecordings.observe([this](const auto&) { refresh(); }));
    if (AudioDeviceService* devices = services_.devices) {
        subscriptions_.push_back(devices->observeAvailableDevices([this](const auto&) { refresh(); }));
        subscriptions_.push_back(devices->observeSelectedDeviceUID([this](const auto&) { refresh(); }));
    }
    // First fill, before any notification.
    refresh();
}

AudioSettingsTab::~AudioSettingsTab() = default;

QWidget* AudioSettingsTab::makeMicrophoneTest(QWidget* parent) {
    // The third service is a predicate the test can ask: it is true only while no recording runs.
    test_ = std::make_unique<MicrophoneTest>(MicrophoneTest::Services{*services_.loop, *services_.microphone, [this] {
                                                                          return services_.state.recordingState() ==
                                                                                 RecordingState::idle;
                                                                      }});
    // Each change the test reports repaints its meter, button and status.
    test_->onChange = [this] { refreshTest(); };
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::xs);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Microphone test"), box));
    row->addStretch();
    testMeter_ = new LevelMeter(QStringLiteral("Level"), box);
    row->addWidget(testMeter_);
    testButton_ = new QPushButton(box);
    // Not auto-default, so it does not become the window's default button when it has focus.
    testButton_->setAutoDefault(false);
    connect(testButton_, &QPushButton::clicked, this, [this] {
        // One button toggles: a running test is cancelled, and otherwise a new one starts.
        if (test_->isRunning()) {
            test_->cancel();
            return;
        }
        std::optional<AudioDeviceId> device;
        // Without a device service the optional stays empty and the test starts with no device
        // named.
        if (const AudioDeviceService* devices = services_.devices) device = devices->selectedDeviceID();
        test_->start(device);
    });
    row->addWidget(testButton_);
    layout->addLayout(row);
    testStatus_ = secondaryLabel(QString(), box, 0.9);
    testStatus_->setWordWrap(true);
    layout->addWidget(testStatus_);
    refreshTest();
    return box;
}

void AudioSettingsTab::refreshTest() {
    // Nothing to do without a test, since its widgets were never made.
    if (!test_) return;
    const bool recording = services_.state.recordingState() != RecordingState::idle;
    testButton_->setText(test_->isRunning() ? QStringLiteral("Stop Test") : QStringLiteral("Test Microphone"));
    testButton_->setEnabled(!recording);
    testMeter_->setLevel(test_->level());
    QString status = QString::fromStdString(test_->statusText());
    // While recording, an idle test's own status is replaced by this explanation, but a test still
    // running keeps its status.
    if (recording && !test_->isRunning()) status = QStringLiteral("The test is not available while recording.");
    testStatus_->setText(status);
    TextRole role = TextRole::secondary;
    // The phase picks the colour: heard is green, silent or failed is red, and every other phase
    // is secondary.
    if (test_->phase() == MicrophoneTest::Phase::heard) role = TextRole::green;
    if (test_->phase() == MicrophoneTest::Phase::silent || test_->phase() == MicrophoneTest::Phase::failed) {
        role = TextRole::red;
    }
    setTextRole(testStatus_, role);
}

void AudioSettingsTab::hideEvent(QHideEvent* event) {
    // The microphone is not left open behind a closed tab.
    if (test_) test_->cancel();
    QWidget::hideEvent(event);
}

void AudioSettingsTab::refresh() {
    {
        // Blocked so that setting the box from the configuration does not fire toggled and write
        // the same value back.
        const QSignalBlocker keepBlocker(keepAudio_);
        keepAudio_->setChecked(services_.config.keepAudioRecordings.get());
    }
    // This blocker lasts to the end of the method and covers the clear, the additions and the
    // selection, so none of them reaches listeners on the picker's signals.
    const QSignalBlocker blocker(input_);
    input_->clear();
    // System Default is always first and carries an empty UID.
    input_->addItem(QStringLiteral("System Default"), QString());
    // The configuration's UID is used only without a device service; with one, the service's
    // selection wins. Example: an empty UID finds System Default at index 0.
    std::string selected = services_.config.selectedMicDeviceUID.get();
    if (const AudioDeviceService* devices = services_.devices) {
        selected = devices->selectedDeviceUID();
        for (const auto& device : devices->availableDevices()) {
            input_->addItem(QString::fromStdString(device.name), QString::fromStdString(device.uid));
        }
    }
    // A chosen device that is not attached matches no entry.
    input_->setCurrentIndex(input_->findData(QString::fromStdString(selected)));
    // The badge shows the state and a flag, true only when system audio is available.
    if (services_.state.isSystemAudioAvailable()) {
        badge_->set(QStringLiteral("Available"), true);
    } else {
        badge_->set(QStringLiteral("Unavailable"), false);
    }
}

}  // namespace quillmere

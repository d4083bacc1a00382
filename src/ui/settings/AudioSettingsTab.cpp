#include "ui/settings/AudioSettingsTab.h"

#include "app/AppState.h"
#include "recorder/AudioDeviceService.h"
#include "settings/MeetingConfiguration.h"
#include "ui/widgets/FormParts.h"
#include "ui/widgets/StatusBadge.h"
#include "ui/widgets/SymbolIcons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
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
    connect(input_, &QComboBox::activated, this, [this](int index) {
        const std::string uid = input_->itemData(index).toString().toStdString();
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

    QVBoxLayout* advancedBox = nullptr;
    QGroupBox* more = formSection(QString(), this, &advancedBox);
    advancedToggle_ = new QToolButton(more);
    advancedToggle_->setText(QStringLiteral("Advanced"));
    advancedToggle_->setCheckable(true);
    advancedToggle_->setChecked(false);
    advancedToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advancedToggle_->setArrowType(Qt::RightArrow);
    advancedToggle_->setAutoRaise(true);
    advancedBox->addWidget(advancedToggle_);
    advanced_ = new QWidget(more);
    auto* fixed = new QVBoxLayout(advanced_);
    fixed->setContentsMargins(20, 0, 0, 0);
    for (const auto& [label, value] : {std::pair{"Chunk duration", "30 seconds"}, std::pair{"Overlap", "5 seconds"},
                                       std::pair{"Autosave interval", "30 seconds"}}) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QString::fromUtf8(label), advanced_));
        row->addStretch();
        row->addWidget(secondaryLabel(QString::fromUtf8(value), advanced_));
        fixed->addLayout(row);
    }
    advanced_->setVisible(false);
    advancedBox->addWidget(advanced_);
    connect(advancedToggle_, &QToolButton::toggled, this, [this](bool open) {
        advanced_->setVisible(open);
        advancedToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    layout->addWidget(more);
    layout->addStretch();

    subscriptions_.push_back(services_.state.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::isSystemAudioAvailable) refresh();
    }));
    subscriptions_.push_back(services_.config.keepAudioRecordings.observe([this](const auto&) { refresh(); }));
    if (AudioDeviceService* devices = services_.devices) {
        subscriptions_.push_back(devices->observeAvailableDevices([this](const auto&) { refresh(); }));
        subscriptions_.push_back(devices->observeSelectedDeviceUID([this](const auto&) { refresh(); }));
    }
    refresh();
}

void AudioSettingsTab::refresh() {
    {
        const QSignalBlocker keepBlocker(keepAudio_);
        keepAudio_->setChecked(services_.config.keepAudioRecordings.get());
    }
    const QSignalBlocker blocker(input_);
    input_->clear();
    input_->addItem(QStringLiteral("System Default"), QString());
    std::string selected = services_.config.selectedMicDeviceUID.get();
    if (const AudioDeviceService* devices = services_.devices) {
        selected = devices->selectedDeviceUID();
        for (const auto& device : devices->availableDevices()) {
            input_->addItem(QString::fromStdString(device.name), QString::fromStdString(device.uid));
        }
    }
    // A chosen device that is not attached matches no entry.
    input_->setCurrentIndex(input_->findData(QString::fromStdString(selected)));
    if (services_.state.isSystemAudioAvailable()) {
        badge_->set(QStringLiteral("Available"), true);
    } else {
        badge_->set(QStringLiteral("Unavailable"), false);
    }
}

}  // namespace quillmere

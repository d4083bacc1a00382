/*
 * Lays out two LevelMeter bars and a caption naming the other side's source, kept in step with
 * AppState. The constructor builds them, subscribes to the properties they depend on and calls
 * refresh once, so they are correct before the first change arrives. refresh recomputes everything
 * from the state each time rather than applying only the property that changed.
 */
#include "ui/live/LevelMeters.h"

#include "app/AppState.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/ViewStyle.h"

#include <QHBoxLayout>

namespace quillmere {

LevelMeters::LevelMeters(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setAccessibleName(QStringLiteral("Sound levels"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::m);
    you_ = new LevelMeter(QStringLiteral("You"), this);
    others_ = new LevelMeter(QStringLiteral("Others"), this);
    layout->addWidget(you_);
    layout->addWidget(others_);
    othersSource_ = styledLabel(QString(), TextStyle::caption, this);
    // Plain text keeps a device name from ever being read as markup.
    othersSource_->setTextFormat(Qt::PlainText);
    setTextRole(othersSource_, TextRole::secondary);
    layout->addWidget(othersSource_);
    subscription_ = state_.observe([this](const AppState::Property& property) {
        using P = AppState::Property;
        switch (property) {
        case P::micLevel:
        case P::systemAudioLevel:
        case P::isMicConnected:
        case P::isSystemAudioAvailable:
        case P::otherSideSource:
        case P::recordingState: refresh(); break;
        // Changes to any other property leave the meters untouched.
        default: break;
        }
    });
    refresh();
}

void LevelMeters::refresh() {
    // A paused recording hears nothing: the bars rest rather than freeze.
    const bool live = state_.recordingState() == RecordingState::recording;
    // Availability is set apart from the level: a connected microphone while paused shows an
    // available bar resting at 0.
    you_->setUnavailable(!state_.isMicConnected());
    others_->setUnavailable(!state_.isSystemAudioAvailable());
    you_->setLevel(live ? state_.micLevel() : 0.0f);
    others_->setLevel(live ? state_.systemAudioLevel() : 0.0f);
    const QString source = QString::fromStdString(state_.otherSideSource());
    // An unknown (empty) source clears both the text and the tooltip and hides the caption.
    othersSource_->setText(source.isEmpty() ? QString() : QStringLiteral("from ") + source);
    othersSource_->setToolTip(source.isEmpty() ? QString()
                                               : QStringLiteral("The other side is recorded from ") + source);
    othersSource_->setVisible(!source.isEmpty());
}

}  // namespace quillmere

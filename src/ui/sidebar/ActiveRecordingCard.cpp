#include "ui/sidebar/ActiveRecordingCard.h"

#include "app/AppState.h"

#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quillmere {

ActiveRecordingCard::ActiveRecordingCard(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("activeRecordingCard"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(8);

    dot_ = new QWidget(this);
    dot_->setFixedSize(8, 8);
    dot_->setStyleSheet(QStringLiteral("background: #e01b24; border-radius: 4px;"));
    auto* opacity = new QGraphicsOpacityEffect(dot_);
    dot_->setGraphicsEffect(opacity);
    layout->addWidget(dot_, 0, Qt::AlignTop | Qt::AlignHCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    status_ = new QLabel(this);
    QFont statusFont = status_->font();
    statusFont.setWeight(QFont::DemiBold);
    statusFont.setPointSizeF(statusFont.pointSizeF() * 0.9);
    status_->setFont(statusFont);
    title_ = new QLabel(this);
    QFont small = title_->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    title_->setFont(small);
    title_->setForegroundRole(QPalette::PlaceholderText);
    elapsed_ = new QLabel(this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(small.pointSizeF());
    elapsed_->setFont(mono);
    elapsed_->setForegroundRole(QPalette::PlaceholderText);
    text->addWidget(status_);
    text->addWidget(title_);
    text->addWidget(elapsed_);
    layout->addLayout(text, 1);

    // Ease in and out over 0.8 s, back and forth, while recording.
    pulse_ = new QVariantAnimation(this);
    pulse_->setStartValue(1.0);
    pulse_->setEndValue(0.7);
    pulse_->setDuration(800);
    pulse_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(pulse_, &QVariantAnimation::valueChanged, this,
            [opacity](const QVariant& value) { opacity->setOpacity(value.toDouble()); });
    connect(pulse_, &QVariantAnimation::finished, this, [this] {
        if (state_.recordingState() != RecordingState::recording) return;
        pulse_->setDirection(pulse_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                : QAbstractAnimation::Forward);
        pulse_->start();
    });

    subscription_ = state_.observe([this](const AppState::Property& property) {
        using P = AppState::Property;
        if (property == P::recordingState || property == P::formattedElapsedTime || property == P::currentMeeting) {
            refresh();
        }
    });
    refresh();
}

bool ActiveRecordingCard::isPulsing() const { return pulse_->state() == QAbstractAnimation::Running; }

void ActiveRecordingCard::refresh() {
    QString word;
    QString colour;
    switch (state_.recordingState()) {
    case RecordingState::recording:
        word = QStringLiteral("Recording");
        colour = QStringLiteral("#e01b24");
        break;
    case RecordingState::paused:
        word = QStringLiteral("Paused");
        colour = QStringLiteral("#f57900");
        break;
    case RecordingState::processing:
        word = QStringLiteral("Finalizing...");
        colour = QStringLiteral("#3584e4");
        break;
    case RecordingState::exporting:
        word = QStringLiteral("Exporting...");
        colour = QStringLiteral("#3584e4");
        break;
    case RecordingState::idle: break;
    }
    status_->setText(word);
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    const auto& meeting = state_.currentMeeting();
    title_->setVisible(meeting.has_value());
    if (meeting) title_->setText(QString::fromStdString(meeting->title));
    elapsed_->setText(QString::fromStdString(state_.formattedElapsedTime()));
    setAccessibleName(QStringLiteral("%1 %2 %3").arg(word, title_->text(), elapsed_->text()).simplified());

    const bool recording = state_.recordingState() == RecordingState::recording;
    if (recording && pulse_->state() != QAbstractAnimation::Running) {
        pulse_->setDirection(QAbstractAnimation::Forward);
        pulse_->start();
    } else if (!recording && pulse_->state() == QAbstractAnimation::Running) {
        pulse_->stop();
        static_cast<QGraphicsOpacityEffect*>(dot_->graphicsEffect())->setOpacity(1.0);
    }
}

}  // namespace quillmere

/*
 * Shows the running recording as a sidebar card that redraws itself from AppState. A subscription
 * calls refresh whenever the recording state, elapsed text or current meeting changes. refresh
 * sets the status word, the elided title, the elapsed text, the accessible name and the colours,
 * then starts or stops the dot's pulse. The pulse is a single 800 ms opacity animation that
 * reverses and restarts each time it finishes while recording. setSelected switches the labels
 * between role colours and the selection's text colour, and resizeEvent elides the title again for
 * the new width.
 */
#include "ui/sidebar/ActiveRecordingCard.h"

#include "app/AppState.h"
#include "ui/widgets/ViewStyle.h"

#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace quillmere {

ActiveRecordingCard::ActiveRecordingCard(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("activeRecordingCard"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(8);

    dot_ = new QWidget(this);
    dot_->setFixedSize(8, 8);
    // An 8 by 8 square with a 4 px radius draws as a round dot; the opacity effect, owned by the
    // dot, is what the pulse animates.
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
    setTextRole(title_, TextRole::secondary);
    // An ignored horizontal size policy with no minimum keeps a long title from widening the card;
    // elideTitle fits the text to whatever width the layout gives it.
    title_->setMinimumWidth(0);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elapsed_ = new QLabel(this);
    // A fixed-width font at the title's smaller size gives every digit the same width.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(small.pointSizeF());
    elapsed_->setFont(mono);
    setTextRole(elapsed_, TextRole::secondary);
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
    // Each finish flips the direction and starts again, so the opacity swings between 1.0 and 0.7
    // in 800 ms legs; once the state is no longer recording, the chain is not restarted.
    connect(pulse_, &QVariantAnimation::finished, this, [this] {
        if (state_.recordingState() != RecordingState::recording) return;
        pulse_->setDirection(pulse_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                : QAbstractAnimation::Forward);
        pulse_->start();
    });

    // Only these three properties change what the card shows; the refresh after this fills the
    // labels before any change arrives.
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
    switch (state_.recordingState()) {
    case RecordingState::recording: word = QStringLiteral("Recording"); break;
    case RecordingState::paused: word = QStringLiteral("Paused"); break;
    case RecordingState::processing: word = QStringLiteral("Finalizing..."); break;
    case RecordingState::exporting: word = QStringLiteral("Exporting..."); break;
    // Idle has no word, so the status label is empty.
    case RecordingState::idle: break;
    }
    status_->setText(word);
    applyColours();
    const auto& meeting = state_.currentMeeting();
    title_->setVisible(meeting.has_value());
    // The full title is kept apart from the label's text, which elideTitle may shorten, and the
    // tooltip shows it whole.
    fullTitle_ = meeting ? QString::fromStdString(meeting->title) : QString();
    title_->setToolTip(fullTitle_);
    elideTitle();
    elapsed_->setText(QString::fromStdString(state_.formattedElapsedTime()));
    // simplified() collapses the doubled spaces left by an empty word or title, so with no meeting
    // the name is the word and the elapsed text joined by one space.
    setAccessibleName(QStringLiteral("%1 %2 %3").arg(word, fullTitle_, elapsed_->text()).simplified());

    const bool recording = state_.recordingState() == RecordingState::recording;
    // Only recording, not paused, runs the pulse, always starting forwards from full opacity; any
    // other state stops it and sets the dot back to fully opaque, because stopping leaves the last
    // animated value in place.
    if (recording && pulse_->state() != QAbstractAnimation::Running) {
        pulse_->setDirection(QAbstractAnimation::Forward);
        pulse_->start();
    } else if (!recording && pulse_->state() == QAbstractAnimation::Running) {
        pulse_->stop();
        static_cast<QGraphicsOpacityEffect*>(dot_->graphicsEffect())->setOpacity(1.0);
    }
}

void ActiveRecordingCard::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    applyColours();
}

void ActiveRecordingCard::applyColours() {
    if (selected_) {
        // Colours that read on the list's base rarely read on its highlight:
        // the selection's own text colour does. Styles paint the selection
        // as a gradient around the highlight colour, so aim a little above
        // the minimum that the flat colour would need.
        const QColor highlight = palette().color(QPalette::Highlight);
        const QColor onSelection = readableOn(palette().color(QPalette::HighlightedText), highlight, 5.0);
        for (QLabel* label : {status_, title_, elapsed_}) {
            // The role property is cleared so the label's text role no longer decides its colour;
            // the unselected branch sets the roles again.
            label->setProperty(kTextRoleProperty, QVariant());
            setTextColour(label, onSelection);
        }
        return;
    }
    // Blue for finalizing, exporting and idle, red while recording, orange while paused.
    TextRole status = TextRole::blue;
    if (state_.recordingState() == RecordingState::recording) status = TextRole::red;
    if (state_.recordingState() == RecordingState::paused) status = TextRole::orange;
    setTextRole(status_, status);
    setTextRole(title_, TextRole::secondary);
    setTextRole(elapsed_, TextRole::secondary);
}

void ActiveRecordingCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width changes the room for the title, so it is elided again.
    elideTitle();
}

void ActiveRecordingCard::elideTitle() {
    // A long title ends in an ellipsis rather than being cut mid-letter.
    const int room = std::max(0, title_->contentsRect().width());
    title_->setText(room > 0 ? title_->fontMetrics().elidedText(fullTitle_, Qt::ElideRight, room) : fullTitle_);
}

}  // namespace quillmere

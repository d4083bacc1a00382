/*
 * A translucent cover that shows a progress bar or a spinner, a status line and a fixed hint while
 * a meeting is finalised or exported. overlayContent() is a free function that turns the recording
 * state and a progress fraction into an OverlayContent. present() applies such a content to the
 * widgets, and refresh() reads both inputs from AppState and LiveTranscript and passes the result
 * to present(). Nothing here watches for changes, so the owner calls refresh() whenever the state
 * or the progress moves.
 */
#include "ui/live/ProcessingOverlay.h"

#include "app/AppState.h"
#include "transcription/LiveTranscript.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/ViewStyle.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillmere {

ProcessingOverlay::ProcessingOverlay(const AppState& state, const LiveTranscript& transcript, QWidget* parent)
    : QWidget(parent), state_(state), transcript_(transcript) {
    setAccessibleName(QStringLiteral("Finishing the meeting"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);
    progress_ = new QProgressBar(this);
    // Range 0 to 1000 gives tenth-of-a-percent steps; present() scales the fraction by the same
    // 1000.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(200);
    progress_->setAccessibleName(QStringLiteral("Progress"));
    spinner_ = new BusyIndicator(32, this);
    status_ = new QLabel(this);
    status_->setFont(textFont(TextStyle::headline));
    status_->setAlignment(Qt::AlignCenter);
    hint_ = new QLabel(QStringLiteral("This may take a moment"), this);
    hint_->setFont(textFont(TextStyle::caption));
    hint_->setAlignment(Qt::AlignCenter);
    // The bar and the spinner sit in consecutive slots, and present() only ever shows one of them.
    layout->addWidget(progress_, 0, Qt::AlignHCenter);
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    layout->addWidget(status_);
    layout->addWidget(hint_);
    layout->addStretch(1);
    refresh();
}

OverlayContent overlayContent(RecordingState state, double processingProgress) {
    OverlayContent content;
    // The bar appears only while processing reports a positive fraction. A zero or negative
    // fraction, and every other state, fall back to the spinner.
    if (state == RecordingState::processing && processingProgress > 0) {
        content.showsBar = true;
        // Values above 1 show as 100%. The 1e-9 keeps products such as 0.29 × 100 =
        // 28.999999999999996 from flooring to 28 instead of 29.
        content.progress = std::clamp(processingProgress, 0.0, 1.0);
        // The whole percentage, fraction dropped.
        content.status = QStringLiteral("Finalizing transcript... %1%")
                             .arg(static_cast<int>(std::floor(content.progress * 100 + 1e-9)));
    } else {
        // Exporting has its own wording. Any other state, including processing at zero progress,
        // shows the generic finalising text without a percentage.
        content.status = state == RecordingState::exporting ? QStringLiteral("Exporting meeting...")
                                                            : QStringLiteral("Finalizing transcript...");
    }
    return content;
}

void ProcessingOverlay::refresh() {
    present(overlayContent(state_.recordingState(), transcript_.processingProgress()));
}

void ProcessingOverlay::present(const OverlayContent& content) {
    progress_->setVisible(content.showsBar);
    spinner_->setVisible(!content.showsBar);
    // lround turns 0.4567 into 457. In spinner mode the progress is 0, so the hidden bar is reset
    // to 0.
    progress_->setValue(static_cast<int>(std::lround(content.progress * 1000)));
    status_->setText(content.status);
    // The accessible name follows the text, so assistive tools announce the current status rather
    // than a stale one.
    status_->setAccessibleName(content.status);
    // The colour is taken from the current palette on every present, so it follows palette changes
    // after each refresh.
    setTextColour(status_, secondaryText(palette()));
}

// Covers the whole widget with the window colour at 88% opacity, so the panel beneath shows
// faintly; child widgets paint on top of the veil.
void ProcessingOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor veil = palette().color(QPalette::Window);
    veil.setAlphaF(0.88f);
    painter.fillRect(rect(), veil);
}

}  // namespace quillmere

/*
 * A horizontal bar of three buttons that act on the app state. "Start Recording" asks the
 * coordinator for a new recording. "Open Transcript" and "Show in Files" act on the current
 * meeting once it has an output path: the first goes through the caller's callback, the second
 * through the library. The constructor builds and wires the buttons and then calls refresh().
 * refresh() only sets which buttons are visible, and nothing else here calls it, so the bar
 * follows changes in state only when its owner calls refresh().
 */
#include "ui/live/PostRecordingBar.h"

#include "app/AppState.h"
#include "app/RecordingCoordinator.h"
#include "library/MeetingLibrary.h"
#include "ui/widgets/SymbolIcons.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace quillmere {

namespace {

// Uses the visible label as the accessible name, so assistive tools read the same words; the
// parent owns the button.
QPushButton* actionButton(const QString& icon, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(symbolIcon(icon), text, parent);
    button->setAccessibleName(text);
    return button;
}

}  // namespace

PostRecordingBar::PostRecordingBar(AppState& state, MeetingLibrary& library, RecordingCoordinator* coordinator,
                                   std::function<void(const Meeting&)> openTranscript, QWidget* parent)
    : QWidget(parent),
      state_(state),
      library_(library),
      coordinator_(coordinator),
      openTranscript_(std::move(openTranscript)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    start_ = actionButton(QStringLiteral("record.circle"), QStringLiteral("Start Recording"), this);
    open_ = actionButton(QStringLiteral("doc.text"), QStringLiteral("Open Transcript"), this);
    reveal_ = actionButton(QStringLiteral("folder"), QStringLiteral("Show in Files"), this);
    layout->addWidget(start_);
    // The stretch keeps the start button at the left edge and pushes the two meeting buttons to
    // the right edge.
    layout->addStretch(1);
    layout->addWidget(open_);
    layout->addWidget(reveal_);
    // A new recording at once: the toolbar's start without the model check of the shortcut.
    connect(start_, &QPushButton::clicked, this, [this] {
        // The coordinator is a pointer that may be null, and then the button does nothing.
        if (coordinator_ != nullptr) coordinator_->startRecording("", std::nullopt);
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        // This repeats refresh()'s test at click time, because the state can change after the last
        // refresh; the callback may also be empty.
        if (state_.currentMeeting() && state_.currentMeeting()->outputPath && openTranscript_) {
            openTranscript_(*state_.currentMeeting());
        }
    });
    connect(reveal_, &QPushButton::clicked, this, [this] {
        // Revealing needs only a current meeting; refresh() is what hides this button while there
        // is no output path.
        if (state_.currentMeeting()) library_.revealMeeting(*state_.currentMeeting());
    });
    refresh();
}

void PostRecordingBar::refresh() {
    start_->setVisible(state_.recordingState() == RecordingState::idle);
    // "Saved" means a current meeting exists and its outputPath is set; both meeting buttons share
    // this one test.
    const bool saved = state_.currentMeeting() && state_.currentMeeting()->outputPath;
    open_->setVisible(saved);
    reveal_->setVisible(saved);
}

}  // namespace quillmere

/*
 * Shows the recording controls that fit the current recording state and forwards their clicks to
 * the recording coordinator. The constructor adds every action and widget once, in display order
 * after an expanding spacer. It keeps the actions that addWidget returns for the embedded widgets
 * so that refresh can show or hide them. refresh derives all visibility, and whether Start is
 * enabled, from the app state and the speech models. The two subscriptions call refresh when the
 * recording state, the elapsed time or the model's loaded flag changes. Without a coordinator,
 * each action does nothing.
 */
#include "ui/shell/RecordingToolbar.h"

#include "app/AppState.h"
#include "app/RecordingCoordinator.h"
#include "app/SpeechModels.h"
#include "ui/live/LevelMeters.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

namespace quillmere {
namespace {

// The symbol in the colour of the button's text, so it reads as well as the words.
void tintIcon(QAction* action, const QString& symbol, const QPushButton* button) {
    // Must run after the button exists, because the colour comes from that button's palette.
    action->setIcon(symbolIcon(symbol, button->palette().color(QPalette::ButtonText)));
}

}  // namespace

RecordingToolbar::RecordingToolbar(AppState& state, SpeechModels& models, RecordingCoordinator* coordinator,
                                   QWidget* parent)
    : QToolBar(parent), state_(state), models_(models), coordinator_(coordinator) {
    setObjectName(QStringLiteral("recordingToolbar"));
    setAccessibleName(QStringLiteral("Recording controls"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(18, 18));

    // The expanding spacer takes all the free width, which pushes the controls to the toolbar's
    // right end.
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);

    // Start and End are the view's main actions: real push buttons, filled in
    // the accent colour and in red; Pause and Resume stay tool buttons.
    start_ = new QAction(QStringLiteral("Start Meeting"), this);
    start_->setToolTip(QStringLiteral("Start Recording (Super+Shift+R)"));
    connect(start_, &QAction::triggered, this, [this] {
        if (coordinator_ != nullptr) coordinator_->startRecording("", std::nullopt);
    });
    pause_ = addAction(symbolIcon(QStringLiteral("pause.fill")), QStringLiteral("Pause"));
    pause_->setToolTip(QStringLiteral("Pause Transcript"));
    connect(pause_, &QAction::triggered, this, [this] {
        if (coordinator_ != nullptr) coordinator_->pauseRecording();
    });
    resume_ = addAction(symbolIcon(QStringLiteral("play.fill")), QStringLiteral("Resume"));
    resume_->setToolTip(QStringLiteral("Resume Transcript"));
    connect(resume_, &QAction::triggered, this, [this] {
        if (coordinator_ != nullptr) coordinator_->resumeRecording();
    });
    end_ = new QAction(QStringLiteral("End Meeting"), this);
    end_->setToolTip(QStringLiteral("End the meeting and save its transcript"));
    connect(end_, &QAction::triggered, this, [this] {
        if (coordinator_ != nullptr) coordinator_->stopRecording();
    });
    // In the order they appear: Pause or Resume before End.
    removeAction(pause_);
    removeAction(resume_);
    tintIcon(start_, QStringLiteral("record.circle"), addActionButton(*this, start_, ButtonKind::primary));
    addAction(pause_);
    addAction(resume_);
    tintIcon(end_, QStringLiteral("stop.circle.fill"), addActionButton(*this, end_, ButtonKind::destructive));
    // Tool buttons take no keyboard focus by default; these are the only way
    // to the recording controls inside the window, so Tab must reach them.
    for (QAction* action : {pause_, resume_}) {
        if (QWidget* button = widgetForAction(action)) button->setFocusPolicy(Qt::TabFocus);
    }

    meters_ = new LevelMeters(state_, this);
    // Apart from End Meeting, so that "You" does not read as part of it.
    meters_->setContentsMargins(spacing::m, 0, spacing::s, 0);
    // refresh hides the action that addWidget returns, since a widget inside a toolbar is shown or
    // hidden through its action.
    metersAction_ = addWidget(meters_);

    elapsed_ = new QLabel(this);
    elapsed_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setTextRole(elapsed_, TextRole::secondary);
    elapsed_->setAccessibleName(QStringLiteral("Elapsed time"));
    elapsedAction_ = addWidget(elapsed_);

    auto* busy = new QWidget(this);
    auto* busyLayout = new QHBoxLayout(busy);
    busyLayout->setContentsMargins(6, 0, 6, 0);
    spinner_ = new BusyIndicator(16, busy);
    busyLabel_ = new QLabel(busy);
    setTextRole(busyLabel_, TextRole::secondary);
    busyLayout->addWidget(spinner_);
    busyLayout->addWidget(busyLabel_);
    busyAction_ = addWidget(busy);

    subscription_ = state_.observe([this](const AppState::Property& property) {
        using P = AppState::Property;
        if (property == P::recordingState || property == P::formattedElapsedTime) refresh();
    });
    modelsSubscription_ = models_.observe([this](const SpeechModels::Property& property) {
        if (property == SpeechModels::Property::isModelLoaded) refresh();
    });
    // Puts the toolbar in the form that fits the current state before any change arrives.
    refresh();
}

void RecordingToolbar::refresh() {
    // When idle, only Start shows; when recording, Pause, End, the elapsed time and the meters
    // show; when paused, the same show with Resume in place of Pause. Any other state shows none
    // of these, only possibly the busy spinner.
    const RecordingState state = state_.recordingState();
    start_->setVisible(state == RecordingState::idle);
    // Start stays visible but disabled until a speech model is loaded.
    start_->setEnabled(models_.isModelLoaded());
    pause_->setVisible(state == RecordingState::recording);
    resume_->setVisible(state == RecordingState::paused);
    end_->setVisible(state == RecordingState::recording || state == RecordingState::paused);
    elapsedAction_->setVisible(state == RecordingState::recording || state == RecordingState::paused);
    metersAction_->setVisible(state == RecordingState::recording || state == RecordingState::paused);
    // Spaces pad both sides of the fixed-width time, so a value such as "01:05" becomes " 01:05 ".
    elapsed_->setText(QStringLiteral(" %1 ").arg(QString::fromStdString(state_.formattedElapsedTime())));
    busyAction_->setVisible(isFinishingMeeting(state));
    // The label is set on every refresh, even while it is hidden; while the spinner shows, any
    // state other than exporting reads "Finalizing...".
    busyLabel_->setText(state == RecordingState::exporting ? QStringLiteral("Exporting...")
                                                           : QStringLiteral("Finalizing..."));
}

}  // namespace quillmere

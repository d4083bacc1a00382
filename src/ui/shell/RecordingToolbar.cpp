#include "ui/shell/RecordingToolbar.h"

#include "app/AppState.h"
#include "app/RecordingCoordinator.h"
#include "app/SpeechModels.h"
#include "ui/widgets/SymbolIcons.h"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>

namespace quillmere {
namespace {

const QColor kGreen(0x26, 0xa2, 0x69);
const QColor kRed(0xe0, 0x1b, 0x24);

void colourButton(QToolBar& toolbar, QAction* action, const QColor& colour) {
    if (auto* button = qobject_cast<QToolButton*>(toolbar.widgetForAction(action))) {
        QPalette palette = button->palette();
        // Only the enabled look: a disabled button keeps the style's grey.
        palette.setColor(QPalette::Active, QPalette::ButtonText, colour);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
        button->setPalette(palette);
        button->setAccessibleName(action->text());
    }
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

    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);

    start_ = addAction(symbolIcon(QStringLiteral("record.circle"), kGreen), QStringLiteral("Start Meeting"));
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
    end_ = addAction(symbolIcon(QStringLiteral("stop.circle.fill"), kRed), QStringLiteral("End Meeting"));
    end_->setToolTip(QStringLiteral("End the meeting and save its transcript"));
    connect(end_, &QAction::triggered, this, [this] {
        if (coordinator_ != nullptr) coordinator_->stopRecording();
    });
    colourButton(*this, start_, kGreen);
    colourButton(*this, end_, kRed);
    // Tool buttons take no keyboard focus by default; these are the only way
    // to the recording controls inside the window, so Tab must reach them.
    for (QAction* action : {start_, pause_, resume_, end_}) {
        if (QWidget* button = widgetForAction(action)) button->setFocusPolicy(Qt::TabFocus);
    }

    elapsed_ = new QLabel(this);
    elapsed_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    elapsed_->setForegroundRole(QPalette::PlaceholderText);
    elapsed_->setAccessibleName(QStringLiteral("Elapsed time"));
    elapsedAction_ = addWidget(elapsed_);

    auto* busy = new QWidget(this);
    auto* busyLayout = new QHBoxLayout(busy);
    busyLayout->setContentsMargins(6, 0, 6, 0);
    spinner_ = new QProgressBar(busy);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(16, 16);
    spinner_->setAccessibleName(QStringLiteral("Working"));
    busyLabel_ = new QLabel(busy);
    busyLabel_->setForegroundRole(QPalette::PlaceholderText);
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
    refresh();
}

void RecordingToolbar::refresh() {
    const RecordingState state = state_.recordingState();
    start_->setVisible(state == RecordingState::idle);
    start_->setEnabled(models_.isModelLoaded());
    pause_->setVisible(state == RecordingState::recording);
    resume_->setVisible(state == RecordingState::paused);
    end_->setVisible(state == RecordingState::recording || state == RecordingState::paused);
    elapsedAction_->setVisible(state == RecordingState::recording || state == RecordingState::paused);
    elapsed_->setText(QStringLiteral(" %1 ").arg(QString::fromStdString(state_.formattedElapsedTime())));
    busyAction_->setVisible(isFinishingMeeting(state));
    busyLabel_->setText(state == RecordingState::exporting ? QStringLiteral("Exporting...")
                                                           : QStringLiteral("Finalizing..."));
}

}  // namespace quillmere

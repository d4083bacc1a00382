#include "ui/shell/DetailArea.h"

#include "app/AppState.h"
#include "app/Navigation.h"
#include "app/Onboarding.h"
#include "library/MeetingLibrary.h"
#include "model/DateFormatters.h"
#include "presenters/ShortcutHints.h"
#include "presenters/StatusMenuModel.h"
#include "settings/MeetingConfiguration.h"
#include "transcription/LiveTranscript.h"
#include "ui/live/LiveRecordingView.h"
#include "ui/meeting/MeetingDetailView.h"
#include "ui/settings/AutomationsView.h"
#include "ui/settings/SettingsView.h"
#include "ui/widgets/SymbolIcons.h"

#include <QApplication>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillmere {
namespace {

QLabel* heading(const QString& text, QWidget* parent, double scale = 1.6) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

QLabel* body(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

DetailArea::DetailArea(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), state_(services_.state) {
    setObjectName(QStringLiteral("detail"));
    setAccessibleName(QStringLiteral("Details"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    // In the order of Page.
    stack_->addWidget(makeEmptyState());
    meetingPage_ = new QWidget(stack_);
    auto* meetingLayout = new QVBoxLayout(meetingPage_);
    meetingLayout->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(meetingPage_);
    liveView_ =
        new LiveRecordingView(state_, services_.transcript, services_.library, services_.coordinator,
                                  services_.openTranscript, stack_);
    stack_->addWidget(liveView_);
    automations_ = new AutomationsView(services_.config, stack_);
    stack_->addWidget(automations_);
    SettingsView::Services settings = services_.settings;
    if (!settings.general.chooseFolder) settings.general.chooseFolder = &SettingsView::chooseFolderWithDialog;
    if (settings.version.isEmpty()) settings.version = QApplication::applicationVersion();
    settings_ = new SettingsView(std::move(settings), stack_);
    stack_->addWidget(settings_);
    stack_->addWidget(makeOnboardingPage());

    navigationSubscription_ = services_.navigation.observe([this](const Navigation::Property& property) {
        if (property == Navigation::Property::selectedDestination ||
            property == Navigation::Property::showingOnboarding) {
            refresh();
        }
    });
    librarySubscription_ = services_.library.observe([this](const MeetingLibrary::Property&) { refresh(); });
    refresh();
}

DetailArea::Page DetailArea::currentPage() const { return static_cast<Page>(stack_->currentIndex()); }

QWidget* DetailArea::makeEmptyState() {
    auto* page = new QWidget(stack_);
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(16);
    layout->addStretch();
    auto* icon = new QLabel(page);
    icon->setPixmap(symbolIcon(QStringLiteral("note.text"), palette().color(QPalette::PlaceholderText)).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    emptyTitle_ = new QLabel(QStringLiteral("Select a meeting or start recording"), page);
    QFont font = emptyTitle_->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    emptyTitle_->setFont(font);
    emptyTitle_->setForegroundRole(QPalette::PlaceholderText);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    // Names the shortcut only while it is bound (see refreshStartHint).
    auto* hint = new QLabel(page);
    startHint_ = hint;
    refreshStartHint();
    hint->setAlignment(Qt::AlignCenter);
    QPalette faint = hint->palette();
    QColor colour = faint.color(QPalette::PlaceholderText);
    colour.setAlphaF(0.75);
    faint.setColor(QPalette::WindowText, colour);
    hint->setPalette(faint);
    layout->addWidget(icon);
    layout->addWidget(emptyTitle_);
    layout->addWidget(hint);
    layout->addStretch();
    return page;
}

QWidget* DetailArea::makeOnboardingPage() {
    auto* page = new QWidget(stack_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(14);
    layout->addStretch();
    layout->addWidget(heading(QStringLiteral("Welcome to Quillmere"), page, 1.8));
    layout->addWidget(
        body(QStringLiteral("Quillmere records your meetings — your microphone and the sound of the call — and "
                            "writes a transcript on this computer. Audio and text never leave it.\n\n"
                            "It lives in the system tray: start and stop recordings from the tray menu or with "
                            "Super+Shift+R and Super+Shift+S, and open this window with Super+Shift+T.\n\n"
                            "The speech model is being prepared in the background; recording is possible as soon "
                            "as it is ready."),
             page));
    getStarted_ = new QPushButton(QStringLiteral("Get Started"), page);
    getStarted_->setAccessibleName(QStringLiteral("Get Started"));
    getStarted_->setDefault(true);
    connect(getStarted_, &QPushButton::clicked, this, [this] { services_.onboarding.complete(); });
    layout->addWidget(getStarted_, 0, Qt::AlignLeft);
    layout->addStretch();
    return page;
}

// The same meeting listed anew keeps its view (and the notes being typed);
// another one gets a view of its own.
void DetailArea::showMeeting(const Meeting& meeting) {
    if (meetingView_ != nullptr && meetingView_->shows(meeting)) {
        meetingView_->updateMeeting(meeting);
        return;
    }
    dropMeetingView();
    meetingView_ = new MeetingDetailView(
        MeetingDetailView::Services{state_, services_.library, services_.models, services_.loop, services_.formatters},
        meeting, meetingPage_);
    meetingPage_->layout()->addWidget(meetingView_);
}

// Later, not at once: the change may come from the view's own button.
void DetailArea::dropMeetingView() {
    if (meetingView_ == nullptr) return;
    meetingView_->hide();
    meetingPage_->layout()->removeWidget(meetingView_);
    meetingView_->deleteLater();
    meetingView_ = nullptr;
}

void DetailArea::refresh() {
    if (services_.navigation.showingOnboarding()) {
        stack_->setCurrentIndex(static_cast<int>(Page::onboarding));
        reportLivePanel();
        return;
    }
    const auto& destination = services_.navigation.selectedDestination();
    Page page = Page::empty;
    if (destination) {
        if (const Uuid* id = destination->meetingId()) {
            for (const auto& meeting : services_.library.recentMeetings()) {
                if (meeting.id == *id) {
                    showMeeting(meeting);
                    page = Page::meeting;
                    break;
                }
            }
        } else if (*destination == SidebarDestination::liveRecording()) {
            page = Page::liveRecording;
        } else if (*destination == SidebarDestination::automations()) {
            page = Page::automations;
        } else if (*destination == SidebarDestination::settings()) {
            page = Page::settings;
        }
    }
    if (page != Page::meeting) dropMeetingView();
    if (page == Page::empty) refreshStartHint();
    stack_->setCurrentIndex(static_cast<int>(page));
    reportLivePanel();
}

void DetailArea::refreshStartHint() {
    if (startHint_ == nullptr) return;
    const GlobalShortcuts* shortcuts = services_.settings.shortcuts ? services_.settings.shortcuts() : nullptr;
    startHint_->setText(QString::fromStdString(startRecordingHint(shortcuts)));
}

void DetailArea::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshStartHint();
    reportLivePanel();
}

void DetailArea::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    reportLivePanel();
}

void DetailArea::reportLivePanel() {
    const bool shown = isVisible() && !window()->isMinimized() && currentPage() == Page::liveRecording;
    services_.transcript.watch().setPanelShown(shown);
}

}  // namespace quillmere

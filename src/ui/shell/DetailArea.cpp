/*
 * Shows one page of a stacked widget, chosen from Navigation: the empty state, a meeting, the live
 * recording, automations or settings. The stack indices match the Page enum. refresh picks the
 * page from the navigation's selected destination and the library's meetings, and runs whenever
 * either of them reports a change. The meeting page holds at most one MeetingDetailView, which is
 * reused for the same meeting and replaced for another. After each refresh, and on every show and
 * hide, reportLivePanel tells the live transcript whether the live page is on screen.
 */
#include "ui/shell/DetailArea.h"

#include "app/AppState.h"
#include "app/Navigation.h"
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
#include "ui/widgets/ViewStyle.h"

#include <QApplication>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillmere {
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
    // The meeting page starts empty; showMeeting later puts the current view into its layout.
    meetingPage_ = new QWidget(stack_);
    auto* meetingLayout = new QVBoxLayout(meetingPage_);
    meetingLayout->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(meetingPage_);
    liveView_ = new LiveRecordingView(state_, services_.transcript, services_.library, services_.coordinator,
                                      services_.openTranscript, stack_);
    stack_->addWidget(liveView_);
    automations_ = new AutomationsView(services_.config, stack_);
    stack_->addWidget(automations_);
    SettingsView::Services settings = services_.settings;
    // Fills the defaults described for Services: the desktop's folder dialog when no chooser is
    // given, and the application's version when none is.
    if (!settings.general.chooseFolder) settings.general.chooseFolder = &SettingsView::chooseFolderWithDialog;
    if (settings.version.isEmpty()) settings.version = QApplication::applicationVersion();
    settings_ = new SettingsView(std::move(settings), stack_);
    stack_->addWidget(settings_);

    // Only changes to the destination or to the onboarding flag affect the page; every other
    // navigation property is ignored.
    navigationSubscription_ = services_.navigation.observe([this](const Navigation::Property& property) {
        if (property == Navigation::Property::selectedDestination ||
            property == Navigation::Property::showingOnboarding) {
            refresh();
        }
    });
    librarySubscription_ = services_.library.observe([this](const MeetingLibrary::Property&) { refresh(); });
    // Sets the first page during construction, before any change has been reported.
    refresh();
}

// This cast holds because the pages were added to the stack in the order of Page.
DetailArea::Page DetailArea::currentPage() const { return static_cast<Page>(stack_->currentIndex()); }

QWidget* DetailArea::makeEmptyState() {
    auto* page = new QWidget(stack_);
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(16);
    layout->addStretch();
    auto* icon = new QLabel(page);
    icon->setPixmap(symbolIcon(QStringLiteral("note.text"), secondaryText(palette())).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    emptyTitle_ = new QLabel(QStringLiteral("Select a meeting or start recording"), page);
    QFont font = emptyTitle_->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    emptyTitle_->setFont(font);
    setTextRole(emptyTitle_, TextRole::secondary);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    // Names the shortcut only while it is bound (see refreshStartHint).
    auto* hint = new QLabel(page);
    // Stored before refreshStartHint runs, because that method returns early while startHint_ is
    // null.
    startHint_ = hint;
    refreshStartHint();
    hint->setAlignment(Qt::AlignCenter);
    setTextRole(hint, TextRole::tertiary);
    layout->addWidget(icon);
    layout->addWidget(emptyTitle_);
    layout->addWidget(hint);
    layout->addStretch();
    return page;
}

// The same meeting listed anew keeps its view (and the notes being typed);
// another one gets a view of its own.
void DetailArea::showMeeting(const Meeting& meeting) {
    // shows decides whether this is the same meeting. If it is, the existing view is updated in
    // place and keeps its state.
    if (meetingView_ != nullptr && meetingView_->shows(meeting)) {
        meetingView_->updateMeeting(meeting);
        return;
    }
    // The old view is removed before the new one is added, so the page never holds two views.
    dropMeetingView();
    meetingView_ = new MeetingDetailView(
        MeetingDetailView::Services{
            state_, services_.library, services_.models, services_.loop, services_.formatters, {}, services_.summaries},
        meeting, meetingPage_);
    meetingPage_->layout()->addWidget(meetingView_);
}

void DetailArea::showSegment(const std::filesystem::path& file, int segment) {
    // Does nothing when the shown meeting has a different file, or when no meeting is shown.
    if (meetingView_ != nullptr && meetingView_->meeting().outputPath == file) meetingView_->showSegment(segment);
}

// Later, not at once: the change may come from the view's own button.
void DetailArea::dropMeetingView() {
    if (meetingView_ == nullptr) return;
    // The view leaves the screen and the layout at once but is deleted only after control returns
    // to the event loop, so a button handler inside it can finish safely.
    meetingView_->hide();
    meetingPage_->layout()->removeWidget(meetingView_);
    meetingView_->deleteLater();
    meetingView_ = nullptr;
}

void DetailArea::refresh() {
    if (services_.navigation.showingOnboarding()) {
        // The first-run sheet is the one welcome: behind it, the quiet empty state.
        stack_->setCurrentIndex(static_cast<int>(Page::empty));
        reportLivePanel();
        return;
    }
    const auto& destination = services_.navigation.selectedDestination();
    Page page = Page::empty;
    if (destination) {
        // A meeting id that the library does not list leaves the page empty, for example when a
        // meeting is deleted while it is selected.
        if (const Uuid* id = destination->meetingId()) {
            for (const auto& meeting : services_.library.meetings()) {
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
    // Every page other than a meeting discards the meeting view, so coming back to the same
    // meeting builds a new view.
    if (page != Page::meeting) dropMeetingView();
    // Read again each time the empty state shows, because a shortcut can be bound after startup.
    if (page == Page::empty) refreshStartHint();
    stack_->setCurrentIndex(static_cast<int>(page));
    reportLivePanel();
}

void DetailArea::refreshStartHint() {
    if (startHint_ == nullptr) return;
    // With no getter, or a getter that returns null, startRecordingHint receives null.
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
    // The panel counts as shown only when this widget is visible, its window is not minimized and
    // the live page is current.
    const bool shown = isVisible() && !window()->isMinimized() && currentPage() == Page::liveRecording;
    services_.transcript.watch().setPanelShown(shown);
}

}  // namespace quillmere

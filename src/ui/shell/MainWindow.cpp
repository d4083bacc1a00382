/*
 * Builds the main window: a splitter with the sidebar on the left and, on the right, a column
 * holding the recording toolbar, the message banner and the DetailArea. All of them are fed from
 * one DetailArea::Services bundle. Sidebar selections and search hits go through Navigation, which
 * DetailArea observes to switch pages. The first-run sheet follows the navigation's onboarding
 * flag but opens only while the window is visible, so showEvent tries again. The menu bar sends
 * edit commands to the focused widget, and quit and close to the callbacks in Services.
 */
#include "ui/shell/MainWindow.h"

#include "app/AppState.h"
#include "app/Navigation.h"
#include "library/MeetingLibrary.h"
#include "search/SearchHit.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/settings/AboutTab.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/DetailArea.h"
#include "ui/shell/MessageBanner.h"
#include "ui/shell/RecordingToolbar.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/widgets/ViewStyle.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace quillmere {
namespace {

// Edit commands go to whichever text field has the focus.
void sendToFocusedText(const char* slot) {
    // invokeMethod calls the slot by name. If the focused widget has no such slot, such as a plain
    // button, the call fails and nothing happens.
    if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

}  // namespace

MainWindow::MainWindow(Services services, QWidget* parent) : QMainWindow(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillmere"));
    setAccessibleName(QStringLiteral("Quillmere"));
    resize(kDefaultSize);
    setMinimumSize(kMinimumSize);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    // The sidebar, the toolbar, the banner and the detail area all read from this one bundle.
    const DetailArea::Services& shared = services_.detail;
    // Search hits picked in the sidebar come back through openSearchHit.
    sidebar_ =
        new SidebarView(SidebarView::Services{shared.state, shared.navigation, shared.library, shared.loop,
                                              shared.formatters, services_.isLoadingMeetings, shared.openTranscript,
                                              services_.search, [this](const SearchHit& hit) { openSearchHit(hit); }},
                        splitter);
    auto* column = new QWidget(splitter);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    toolbar_ = new RecordingToolbar(shared.state, shared.models, shared.coordinator, column);
    banner_ = new MessageBanner(shared.state, column);
    detail_ = new DetailArea(shared, column);
    columnLayout->addWidget(toolbar_);
    columnLayout->addWidget(banner_);
    columnLayout->addWidget(detail_, 1);
    splitter->addWidget(sidebar_);
    splitter->addWidget(column);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // A handle wide enough to grab: the sidebar widens for long titles.
    splitter->setHandleWidth(spacing::xs + 2);
    // Initial widths: the sidebar gets its default width and the column gets the rest of the
    // default window width.
    splitter->setSizes({SidebarView::kDefaultWidth, kDefaultSize.width() - SidebarView::kDefaultWidth});
    setCentralWidget(splitter);

    // Keyboard order: search, list, footer, then the controls on the right.
    setTabOrder(sidebar_->searchField(), sidebar_->list());
    setTabOrder(sidebar_->list(), sidebar_->automationsButton());
    setTabOrder(sidebar_->automationsButton(), sidebar_->settingsButton());

    buildMenuBar();
    // Only the onboarding flag opens or closes the sheet here; page changes are left to
    // DetailArea.
    onboardingWatch_ = services_.detail.navigation.observe([this](const Navigation::Property& property) {
        if (property == Navigation::Property::showingOnboarding) presentOnboarding();
    });
}

// The meeting of a hit, at its segment; a file the list does not hold opens
// in the desktop's application for it.
void MainWindow::openSearchHit(const SearchHit& hit) {
    const DetailArea::Services& shared = services_.detail;
    // Hits are matched to recent meetings by output file, and the first match wins.
    for (const auto& meeting : shared.library.recentMeetings()) {
        if (meeting.outputPath != hit.file) continue;
        shared.navigation.setSelectedDestination(SidebarDestination::meeting(meeting.id));
        // showSegment acts only if the detail area is by then showing the meeting with this file;
        // otherwise the segment is not scrolled to.
        if (hit.segment) detail_->showSegment(hit.file, *hit.segment);
        return;
    }
    // Only the path is set; every other field keeps its default.
    Meeting unlisted;
    unlisted.outputPath = hit.file;
    if (shared.openTranscript) shared.openTranscript(unlisted);
}

OnboardingView* MainWindow::onboarding() const { return static_cast<OnboardingView*>(onboarding_.data()); }

void MainWindow::presentOnboarding() {
    // When the flag is cleared, an open sheet is closed. When it is set, a sheet is opened unless
    // one already exists or the window is hidden; in the hidden case, showEvent tries again.
    if (!services_.detail.navigation.showingOnboarding()) {
        if (onboarding_) onboarding_->close();
        return;
    }
    if (onboarding_ || !isVisible()) return;
    onboarding_ = new OnboardingView(
        OnboardingView::Services{
            services_.detail.navigation, services_.detail.onboarding, services_.detail.settings.general.permissions,
            services_.userDefaults, &services_.detail.settings.general.config,
            &services_.detail.settings.general.speechModels,
            services_.detail.settings.general.chooseFolder ? services_.detail.settings.general.chooseFolder
                                                           : &SettingsView::chooseFolderWithDialog},
        this);
    // The sheet deletes itself once it closes.
    onboarding_->setAttribute(Qt::WA_DeleteOnClose);
    onboarding_->open();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    presentOnboarding();
}

void MainWindow::buildMenuBar() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Settings…"), QKeySequence(QStringLiteral("Ctrl+,")), this,
                    [this] { services_.detail.navigation.showSettings(); });
    file->addSeparator();
    file->addAction(QStringLiteral("Close Window"), QKeySequence::Close, this, [this] { close(); });
    file->addAction(QStringLiteral("Quit Quillmere"), QKeySequence::Quit, this, [this] {
        if (services_.quit) services_.quit();
    });

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->addAction(QStringLiteral("Undo"), QKeySequence::Undo, this, [] { sendToFocusedText("undo"); });
    edit->addAction(QStringLiteral("Redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")), this,
                    [] { sendToFocusedText("redo"); });
    edit->addSeparator();
    edit->addAction(QStringLiteral("Cut"), QKeySequence::Cut, this, [] { sendToFocusedText("cut"); });
    edit->addAction(QStringLiteral("Copy"), QKeySequence::Copy, this, [] { sendToFocusedText("copy"); });
    edit->addAction(QStringLiteral("Paste"), QKeySequence::Paste, this, [] { sendToFocusedText("paste"); });
    edit->addAction(QStringLiteral("Select All"), QKeySequence::SelectAll, this,
                    [] { sendToFocusedText("selectAll"); });

    QMenu* window = bar->addMenu(QStringLiteral("&Window"));
    window->addAction(QStringLiteral("Minimize"), QKeySequence(QStringLiteral("Ctrl+M")), this,
                      [this] { showMinimized(); });
    // Toggles between the maximized and the normal size.
    window->addAction(QStringLiteral("Zoom"), this, [this] { isMaximized() ? showNormal() : showMaximized(); });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    // One About: the settings' page, with the version, the model and updates.
    help->addAction(QStringLiteral("About Quillmere"), this, [this] {
        // Switches to the settings page first, then selects its About tab.
        services_.detail.navigation.showSettings();
        SettingsView* settings = detail_->settings();
        settings->tabs()->setCurrentWidget(settings->about());
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The close is always accepted; what closing the window means beyond that is left to
    // services_.closed.
    event->accept();
    if (services_.closed) services_.closed();
}

}  // namespace quillmere

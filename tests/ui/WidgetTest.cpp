// The Qt side of the shell on the offscreen platform: the tray menu, the
// sidebar, the toolbar, the banner and the window's life.

#include "ui/meeting/MeetingDetailView.h"
#include "ui/meeting/TitleField.h"
#include "ui/shell/DetailArea.h"
#include "ui/shell/MessageBanner.h"
#include "ui/shell/RecordingToolbar.h"
#include "ui/shell/TrayManager.h"
#include "ui/shell/WindowController.h"
#include "ui/sidebar/ActiveRecordingCard.h"
#include "ui/sidebar/SidebarListModel.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/ViewStyle.h"

#include "ui/QtTestEnvironment.h"
#include "ui/UiTestSupport.h"
#include "ui/ViewServices.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Shortcut source that registers nothing. It reports the default text for every shortcut except
// endMeeting, which it reports as unbound. That is why the expected recording menu shows "End
// Meeting" with no tab and key text while "Pause" carries its keys.
class FixedShortcuts final : public GlobalShortcuts {
public:
    // The handler is dropped because no test here fires a shortcut through this object.
    void registerAll(Handler) override {}
    std::optional<std::string> binding(ShortcutName name) const override {
        if (name == ShortcutName::endMeeting) return std::nullopt;  // taken by another program
        return defaultShortcutText(name);
    }
};

// One menu entry flattened for comparison: its text, with any shortcut appended after a tab, and
// whether it can be chosen.
struct MenuLine {
    std::string text;
    bool enabled;
    // Defaulted equality lets ElementsAre compare whole entries at once.
    bool operator==(const MenuLine&) const = default;
};
// Printer that gmock uses in failure messages; it marks disabled entries so a mismatch in the
// enabled flag shows up in the output.
std::ostream& operator<<(std::ostream& out, const MenuLine& line) {
    return out << '"' << line.text << '"' << (line.enabled ? "" : " (disabled)");
}

// Flattens the top-level actions in order. A separator becomes "---" and is always reported as
// disabled, whatever its own flag, which is why the expected lists write {"---", false}. For
// example, an action "Pause" with shortcut Meta+Shift+P becomes "Pause\tMeta+Shift+P".
std::vector<MenuLine> lines(const QMenu& menu) {
    std::vector<MenuLine> result;
    for (QAction* action : menu.actions()) {
        std::string text = action->isSeparator() ? "---" : action->text().toStdString();
        // The tab and key text are added only when the action carries a shortcut, so unbound items
        // compare as plain text.
        if (!action->shortcut().isEmpty()) text += "\t" + action->shortcut().toString().toStdString();
        result.push_back({text, !action->isSeparator() && action->isEnabled()});
    }
    return result;
}

// Fixture that builds a TrayManager from the harness's tray services, with quit replaced by a
// counter so the Quit item can be observed without ending the test process.
struct TrayTest : ::testing::Test {
    // Installed in the constructor, so every menu the tests open takes its key text from
    // FixedShortcuts.
    TrayTest() { tray.setShortcuts(&shortcuts); }
    // Emits aboutToShow by hand, standing in for the menu being shown. The first test shows that
    // the menu content is rebuilt on this signal and not on state changes.
    void open() { Q_EMIT tray.menu().aboutToShow(); }
    // Returns the first top-level action whose text starts with prefix (rfind at position 0 is a
    // starts-with test), or null if none does.
    QAction* find(const std::string& prefix) {
        for (QAction* action : tray.menu().actions()) {
            if (action->text().toStdString().rfind(prefix, 0) == 0) return action;
        }
        return nullptr;
    }
    AppHarness harness;
    FixedShortcuts shortcuts;
    int quits = 0;
    // Members initialise in declaration order, so harness already exists when this immediately
    // invoked lambda copies its tray services and swaps in the counting quit.
    TrayManager tray{[this] {
        auto services = trayServices(harness);
        services.quit = [this] { ++quits; };
        return services;
    }()};
};

// The menu is built from the state on each opening. Changing the state without reopening leaves
// the idle layout in place. Reopening gives the recording layout, whose two status lines at the
// top are disabled.
TEST_F(TrayTest, MenuIsRebuiltFromTheStateEachTimeItOpens) {
    harness.loadModels();
    open();
    EXPECT_THAT(
        lines(tray.menu()),
        ElementsAre(MenuLine{"Start Recording\tMeta+Shift+R", true}, MenuLine{"Microphone: System Default", true},
                    MenuLine{"---", false}, MenuLine{"Show Quillmere\tMeta+Shift+T", true},
                    MenuLine{"Settings\tCtrl+,", true}, MenuLine{"---", false}, MenuLine{"Quit Quillmere", true}));
    enterState(harness, RecordingState::recording);
    // The state has changed, but aboutToShow has not been emitted since, so the idle first line
    // remains.
    EXPECT_EQ(lines(tray.menu())[0].text, "Start Recording\tMeta+Shift+R") << "stays until the next opening";
    open();
    EXPECT_THAT(
        lines(tray.menu()),
        ElementsAre(MenuLine{"Recording — 12:34", false}, MenuLine{"Design review", false}, MenuLine{"---", false},
                    MenuLine{"Pause\tMeta+Shift+P", true}, MenuLine{"End Meeting", true},
                    MenuLine{"Microphone: System Default", true}, MenuLine{"---", false},
                    MenuLine{"Show Quillmere\tMeta+Shift+T", true}, MenuLine{"Settings\tCtrl+,", true},
                    MenuLine{"---", false}, MenuLine{"Quit Quillmere", true}));
}

// In the exporting state the test checks that the Show item and a left click each make the window
// visible, and that Quit reaches the quit callback exactly once.
TEST_F(TrayTest, ShowQuitAndALeftClickAreThereWhileFinishingToo) {
    enterState(harness, RecordingState::exporting);
    open();
    find("Show Quillmere")->trigger();
    EXPECT_TRUE(harness.navigation.isWindowVisible());
    // Hidden again so that the left-click check starts from a hidden window.
    harness.navigation.hideMainWindow();

    // QSystemTrayIcon::Trigger is the activation reason Qt reports for a primary click on the
    // icon.
    Q_EMIT tray.trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(harness.navigation.isWindowVisible()) << "a left click opens the window";

    open();
    find("Quit Quillmere")->trigger();
    EXPECT_EQ(quits, 1);
}

// Every non-separator entry in the Microphone submenu must share one exclusive QActionGroup, so at
// most one microphone is checked at a time.
TEST_F(TrayTest, MicrophoneChoicesAreOneExclusiveGroup) {
    harness.loadModels();
    open();
    QMenu* microphones = find("Microphone:")->menu();
    ASSERT_NE(microphones, nullptr);
    std::vector<QAction*> choices;
    for (QAction* action : microphones->actions()) {
        if (!action->isSeparator()) choices.push_back(action);
    }
    ASSERT_FALSE(choices.empty());
    for (QAction* action : choices) {
        ASSERT_NE(action->actionGroup(), nullptr) << action->text().toStdString();
        EXPECT_EQ(action->actionGroup(), choices[0]->actionGroup());
        EXPECT_TRUE(action->actionGroup()->isExclusive());
    }
}

TEST_F(TrayTest, ItemsReachTheApplication) {
    harness.loadModels();
    // A 30-minute meeting that began two hours ago; the tray lists it under its title, "Sync".
    harness.library.setMeetings({meetingAt("Sync", harness.loop.wallNow() - 2h, 30min)});
    open();
    // Choosing a meeting entry selects that meeting in navigation and also shows the window.
    find("Sync")->trigger();
    ASSERT_TRUE(harness.navigation.selectedDestination());
    EXPECT_EQ(*harness.navigation.selectedDestination(),
              SidebarDestination::meeting(harness.library.recentMeetings()[0].id));
    EXPECT_TRUE(harness.navigation.isWindowVisible());

    open();
    find("Settings")->trigger();
    EXPECT_EQ(*harness.navigation.selectedDestination(), SidebarDestination::settings());

    open();
    find("Start Recording")->trigger();
    // The test advances virtual time by 1600 ms after Start before it expects the recording state.
    harness.loop.advance(1600ms);
    EXPECT_EQ(harness.app.recordingState(), RecordingState::recording);
    // Reopened so the menu is rebuilt in its recording layout, the only one that contains Pause.
    open();
    find("Pause")->trigger();
    EXPECT_EQ(harness.app.recordingState(), RecordingState::paused);
}

// The tooltip text follows the recording state, and an icon is set.
TEST_F(TrayTest, IconFollowsTheRecordingState) {
    EXPECT_EQ(tray.trayIcon().toolTip(), "Quillmere — Ready");
    enterState(harness, RecordingState::recording);
    EXPECT_EQ(tray.trayIcon().toolTip(), "Quillmere — Recording");
    EXPECT_FALSE(tray.trayIcon().icon().isNull());
}

// Fixture with three meetings placed relative to the virtual clock's midnight: today at 9:00,
// 22:00 the day before, and five days earlier at midnight. Each one therefore falls in its own day
// section.
struct SidebarTest : ::testing::Test {
    SidebarTest() {
        const auto now = harness.loop.wallNow();
        // std::chrono::floor to days truncates the current time to the start of its day.
        const auto midnight = std::chrono::floor<std::chrono::days>(now);
        harness.library.setMeetings({meetingAt("Standup", midnight + 9h, 15min, {"Anna Lee"}),
                                     meetingAt("Planning", midnight - 2h, 61min),
                                     meetingAt("Kickoff", midnight - 5 * 24h, 45min)});
    }
    // Reads the display text of every model row, section headers included.
    std::vector<std::string> rows() const {
        std::vector<std::string> result;
        for (int row = 0; row < sidebar.model()->rowCount(); ++row) {
            result.push_back(sidebar.model()->index(row).data().toString().toStdString());
        }
        return result;
    }
    AppHarness harness;
    // Returned by the loading callback handed to the view. Tests change it and then reset the
    // library so that the next refresh reads the new value.
    bool loading = false;
    SidebarView sidebar{SidebarView::Services{harness.app,
                                              harness.navigation,
                                              harness.library,
                                              harness.loop,
                                              harness.formatters,
                                              [this] { return loading; },
                                              {}}};
};

// Rows alternate between section headers and "title\nduration   start time". For example, 61
// minutes is shown as 1:01:00 and 15 minutes as 15:00.
TEST_F(SidebarTest, DaySectionsWithRowsOfTitleLengthAndTime) {
    EXPECT_THAT(rows(), ElementsAre("Today", "Standup\n15:00   9:00 AM", "Yesterday", "Planning\n1:01:00   10:00 PM",
                                    "Jan 10", "Kickoff\n45:00   12:00 AM"));
}

// "ANNA" matches Standup only through its participant "Anna Lee", so matching ignores case and
// reaches participants. Sections left with no matches disappear.
TEST_F(SidebarTest, SearchFiltersAndExplainsAnEmptyResult) {
    QTest::keyClicks(sidebar.searchField(), "ANNA");
    EXPECT_EQ(harness.navigation.searchText(), "ANNA");
    EXPECT_THAT(rows(), ElementsAre("Today", "Standup\n15:00   9:00 AM"));
    sidebar.searchField()->setText("nothing like this");
    // Passes when the list is hidden or the model is empty.
    EXPECT_FALSE(sidebar.list()->isVisible() && sidebar.model()->rowCount() > 0);
    EXPECT_EQ(sidebar.placeholderTitle()->text().toStdString(), "No Results for “nothing like this”");
    sidebar.searchField()->clear();
    // Clearing the search restores all six rows: three headers and three meetings.
    EXPECT_EQ(rows().size(), 6u);
}

// The library is reset after each flip of the flag, so each placeholder is read from a fresh
// refresh.
TEST_F(SidebarTest, EmptyFolderAndLoadingHaveTheirOwnPlaceholders) {
    loading = true;
    harness.library.setMeetings({});
    EXPECT_EQ(sidebar.placeholderTitle()->text().toStdString(), "Loading Meetings…");
    loading = false;
    harness.library.setMeetings({});
    EXPECT_EQ(sidebar.placeholderTitle()->text().toStdString(), "No Meetings Yet");
}

// Row 3 is Planning because headers take rows too: Today 0, Standup 1, Yesterday 2, Planning 3,
// Jan 10 4, Kickoff 5. recentMeetings()[1] is Planning, so that list runs newest first.
TEST_F(SidebarTest, SelectionIsTheStatesDestinationBothWays) {
    sidebar.list()->setCurrentIndex(sidebar.model()->index(3));  // Planning
    ASSERT_TRUE(harness.navigation.selectedDestination());
    EXPECT_EQ(*harness.navigation.selectedDestination(),
              SidebarDestination::meeting(harness.library.recentMeetings()[1].id));

    // Setting Kickoff from the navigation side moves the list's current index to its row, 5.
    harness.navigation.setSelectedDestination(SidebarDestination::meeting(harness.library.recentMeetings()[2].id));
    EXPECT_EQ(sidebar.list()->currentIndex().row(), 5);

    // The settings button takes the selection: it becomes checked, the automations button
    // unchecked, and no list row stays current.
    sidebar.settingsButton()->click();
    EXPECT_EQ(*harness.navigation.selectedDestination(), SidebarDestination::settings());
    EXPECT_TRUE(sidebar.settingsButton()->isChecked());
    EXPECT_FALSE(sidebar.automationsButton()->isChecked());
    EXPECT_FALSE(sidebar.list()->currentIndex().isValid());
}

// While a recording runs, row 0 holds an ActiveRecordingCard as an index widget. The card is
// fetched again after each state change rather than reusing the earlier pointer.
TEST_F(SidebarTest, RunningRecordingComesFirstWithItsState) {
    enterState(harness, RecordingState::exporting);
    auto* card = dynamic_cast<ActiveRecordingCard*>(sidebar.list()->indexWidget(sidebar.model()->index(0)));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->statusLabel()->text().toStdString(), "Exporting...");
    EXPECT_FALSE(card->isPulsing());
    harness.app.setRecordingState(RecordingState::recording);
    card = dynamic_cast<ActiveRecordingCard*>(sidebar.list()->indexWidget(sidebar.model()->index(0)));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->statusLabel()->text().toStdString(), "Recording");
    EXPECT_TRUE(card->isPulsing());
    sidebar.list()->setCurrentIndex(sidebar.model()->index(0));
    EXPECT_EQ(*harness.navigation.selectedDestination(), SidebarDestination::liveRecording());
}

// For each running state the card is selected through the list. Its status and title text must
// keep a contrast of at least 4.5 to 1 against the list's highlight colour.
TEST_F(SidebarTest, TheSelectedRecordingCardReadsOnTheSelection) {
    for (RecordingState state : {RecordingState::recording, RecordingState::paused, RecordingState::processing}) {
        enterState(harness, state);
        sidebar.list()->setCurrentIndex(sidebar.model()->index(0));
        auto* card = dynamic_cast<ActiveRecordingCard*>(sidebar.list()->indexWidget(sidebar.model()->index(0)));
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(card->isSelected()) << toString(state);
        const QColor highlight = sidebar.list()->palette().color(QPalette::Highlight);
        for (QLabel* label : {card->statusLabel(), card->titleLabel()}) {
            EXPECT_GE(contrastBetween(label->palette().color(QPalette::WindowText), highlight), 4.5)
                << toString(state) << " " << label->text().toStdString();
        }
    }
}

// Table of which toolbar actions are visible in each state, with the elapsed text and any busy
// label that should be shown.
TEST(RecordingToolbarTest, ControlsFitEachState) {
    struct Case {
        RecordingState state;
        bool start, pause, resume, end, elapsed;
        const char* busy;
    };
    AppHarness harness;
    harness.loadModels();
    RecordingToolbar toolbar(harness.app, harness.models, &harness.coordinator);
    toolbar.show();
    for (const Case& c : {Case{RecordingState::idle, true, false, false, false, false, nullptr},
                          Case{RecordingState::recording, false, true, false, true, true, nullptr},
                          Case{RecordingState::paused, false, false, true, true, true, nullptr},
                          Case{RecordingState::processing, false, false, false, false, false, "Finalizing..."},
                          Case{RecordingState::exporting, false, false, false, false, false, "Exporting..."}}) {
        enterState(harness, c.state);
        SCOPED_TRACE(std::string(toString(c.state)));
        EXPECT_EQ(toolbar.startAction()->isVisible(), c.start);
        EXPECT_EQ(toolbar.pauseAction()->isVisible(), c.pause);
        EXPECT_EQ(toolbar.resumeAction()->isVisible(), c.resume);
        EXPECT_EQ(toolbar.endAction()->isVisible(), c.end);
        EXPECT_EQ(toolbar.elapsedAction()->isVisible(), c.elapsed);
        if (c.elapsed) {
            // The elapsed label pads the time with a space on each side.
            EXPECT_EQ(toolbar.elapsedLabel()->text().toStdString(), " 12:34 ");
        }
        // The busy action is visible exactly when the case names a busy text.
        EXPECT_EQ(toolbar.busyAction()->isVisible(), c.busy != nullptr);
        if (c.busy != nullptr) {
            EXPECT_EQ(toolbar.busyLabel()->text().toStdString(), c.busy);
        }
    }
}

// The start and end controls are found by their text among the toolbar's QPushButton children.
// isVisibleTo judges visibility relative to the toolbar, so the answer does not depend on the
// toolbar's parents.
TEST(RecordingToolbarTest, StartAndEndAreRealButtonsThatDriveTheRecording) {
    AppHarness harness;
    harness.loadModels();
    RecordingToolbar toolbar(harness.app, harness.models, &harness.coordinator);
    toolbar.show();
    QPushButton* start = nullptr;
    QPushButton* end = nullptr;
    for (auto* button : toolbar.findChildren<QPushButton*>()) {
        if (button->text() == "Start Meeting") start = button;
        if (button->text() == "End Meeting") end = button;
    }
    ASSERT_NE(start, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(start->isVisibleTo(&toolbar));
    EXPECT_FALSE(end->isVisibleTo(&toolbar));
    EXPECT_FALSE(end->autoDefault()) << "Return never ends a meeting by accident";
    start->click();
    harness.loop.advance(1600ms);
    ASSERT_EQ(harness.app.recordingState(), RecordingState::recording);
    QApplication::processEvents();  // the toolbar lays its items out on the next turn
    EXPECT_FALSE(start->isVisibleTo(&toolbar));
    EXPECT_TRUE(end->isVisibleTo(&toolbar));
    // The meters action appears once recording has begun.
    EXPECT_TRUE(toolbar.metersAction()->isVisible());
}

// Builds a dark palette from the style's standard one, including a near-black placeholder colour.
// Each text role must reach 4.5 to 1 against both Window and Base, and each tint must reach it on
// the window and on the selection colour.
TEST(DesignSystemTest, TextRolesReadOnTheirBackgroundsInLightAndDark) {
    QPalette light = QApplication::style()->standardPalette();
    QPalette dark = light;
    const QColor text(0xf6, 0xf5, 0xf4);
    dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    // A dark theme whose placeholder colour is near-black: the fault the roles avoid.
    dark.setColor(QPalette::PlaceholderText, QColor(0x30, 0x30, 0x30));
    // Each structured binding copies its palette out of the braced list of pairs.
    for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
        for (auto background : {QPalette::Window, QPalette::Base}) {
            const QColor under = palette.color(background);
            for (const QColor& colour : {secondaryText(palette, background), tertiaryText(palette, background),
                                         faintText(palette, background)}) {
                EXPECT_GE(contrastBetween(colour, under), 4.5) << name;
            }
        }
        for (Tint tint : {Tint::blue, Tint::teal, Tint::orange, Tint::green, Tint::red}) {
            EXPECT_GE(contrastBetween(tintColour(tint, palette), palette.color(QPalette::Window)), 4.5) << name;
            const QColor selection = palette.color(QPalette::Highlight);
            // The three-argument tintColour receives the selection colour as the background it
            // must read on.
            EXPECT_GE(contrastBetween(tintColour(tint, palette, selection), selection), 4.5) << name;
        }
    }
}

// Even after setDefault(true), applying the destructive kind again clears both default and
// autoDefault, and the button's text keeps 4.5 to 1 against its own background.
TEST(DesignSystemTest, DestructiveButtonsAreNeverTheDefault) {
    QWidget dialog;
    QPushButton* remove = pushButton(QStringLiteral("Delete"), ButtonKind::destructive, &dialog);
    remove->setDefault(true);  // as a form might
    setButtonKind(remove, ButtonKind::destructive);
    EXPECT_FALSE(remove->isDefault());
    EXPECT_FALSE(remove->autoDefault());
    EXPECT_GE(contrastBetween(remove->palette().color(QPalette::ButtonText), remove->palette().color(QPalette::Button)),
              4.5);
}

// Start stays disabled until a speech model is loaded; once enabled, triggering it leads to
// recording after 1600 ms of virtual time.
TEST(RecordingToolbarTest, StartIsDisabledUntilAModelIsLoaded) {
    AppHarness harness;
    RecordingToolbar toolbar(harness.app, harness.models, &harness.coordinator);
    EXPECT_FALSE(toolbar.startAction()->isEnabled());
    harness.loadModels();
    EXPECT_TRUE(toolbar.startAction()->isEnabled());
    toolbar.startAction()->trigger();
    harness.loop.advance(1600ms);
    EXPECT_EQ(harness.app.recordingState(), RecordingState::recording);
}

// An error is shown ahead of a warning. Closing the banner clears the error in the app state,
// which uncovers the warning; closing again hides the banner.
TEST(MessageBannerTest, ErrorBeforeWarningAndClosingClearsWhatItShows) {
    AppHarness harness;
    MessageBanner banner(harness.app);
    EXPECT_TRUE(banner.isHidden());
    harness.app.setWarning("Speech model not loaded — download one in Settings");
    harness.app.setErrorMessage("Export failed: disk full");
    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(banner.textLabel()->text().toStdString(), "Export failed: disk full");
    banner.closeButton()->click();
    EXPECT_FALSE(harness.app.errorMessage());
    EXPECT_EQ(banner.textLabel()->text().toStdString(), "Speech model not loaded — download one in Settings");
    banner.closeButton()->click();
    EXPECT_TRUE(banner.isHidden());
}

// The detail area shows the meeting page only while the selected meeting exists in the library,
// and otherwise shows the empty page.
TEST(DetailAreaTest, ShowsWhatIsSelectedOrTheEmptyState) {
    AppHarness harness;
    DetailArea detail(detailServices(harness));
    EXPECT_EQ(detail.currentPage(), DetailArea::Page::empty);
    harness.library.setMeetings({meetingAt("Sync", harness.loop.wallNow(), 10min)});
    harness.navigation.setSelectedDestination(SidebarDestination::meeting(harness.library.recentMeetings()[0].id));
    EXPECT_EQ(detail.currentPage(), DetailArea::Page::meeting);
    ASSERT_NE(detail.meetingView(), nullptr);
    EXPECT_EQ(detail.meetingView()->titleField()->label()->text().toStdString(), "Sync");
    // The selected meeting left the list: the empty state, the selection stays.
    harness.library.setMeetings({});
    EXPECT_EQ(detail.currentPage(), DetailArea::Page::empty);
    EXPECT_TRUE(harness.navigation.selectedDestination());

    // The first-run sheet is the only welcome: no second one in the window.
    harness.navigation.setShowingOnboarding(true);
    EXPECT_EQ(detail.currentPage(), DetailArea::Page::empty);
    // No visible button reads "Get Started" while onboarding is showing.
    for (auto* button : detail.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isVisibleTo(&detail) && button->text() == "Get Started");
    }
}

// WindowController saves window placement to window.ini in a temporary folder. Its close hook is
// wired to navigation so that closing the window updates the navigation state.
struct WindowTest : ::testing::Test {
    WindowTest() {
        Navigation& navigation = harness.navigation;
        // The lambda captures navigation by reference. controller is declared after harness, so it
        // is destroyed first and the reference outlives it.
        controller.onWindowClose = [&navigation] { navigation.windowClosed(); };
    }
    AppHarness harness;
    WindowController controller{harness.folder.path() / "window.ini", [this] { return windowServices(harness); }};
};

TEST_F(WindowTest, ClosingDropsTheWindowAndReopeningBuildsANewOneWithTheSameSelectionAndPlace) {
    controller.showMainWindow();
    ASSERT_NE(controller.window(), nullptr);
    EXPECT_EQ(controller.window()->minimumSize(), QSize(600, 400));
    EXPECT_EQ(controller.window()->windowTitle(), "Quillmere");
    harness.navigation.setSelectedDestination(SidebarDestination::automations());
    controller.window()->setGeometry(40, 50, 900, 700);
    // A QPointer becomes null when its object is destroyed, which lets the test observe the old
    // window's deletion.
    QPointer<MainWindow> first = controller.window();

    controller.window()->close();
    EXPECT_EQ(controller.window(), nullptr);
    // The window's deletion is deferred; delivering the posted DeferredDelete events runs it now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(harness.navigation.isWindowVisible());

    // Navigation is marked visible again before the window is rebuilt.
    harness.navigation.setWindowVisible(true);
    controller.showMainWindow();
    ASSERT_NE(controller.window(), nullptr);
    // The new window takes the 900x700 size that was set before closing, and the sidebar restores
    // the automations selection.
    EXPECT_EQ(controller.window()->size(), QSize(900, 700));
    EXPECT_TRUE(controller.window()->sidebar()->automationsButton()->isChecked());
    // The window is destroyed explicitly before the fixture is torn down.
    controller.destroyWindow();
}

}  // namespace
}  // namespace quillmere::testing

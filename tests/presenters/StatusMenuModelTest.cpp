/*
 * Checks the status menu built from a snapshot of the harness: app state, library, speech models,
 * navigation, update checker, onboarding flag, input devices, selected device, wall-clock time and
 * formatters. buildStatusMenu returns a flat list of entries, and the microphone picker holds its
 * choices as children. Tests compare titles, actions, shortcuts and flags by position, so any
 * change in entry order moves every index they read. enterState from the test support puts the
 * harness into a recording state, and expected texts such as the meeting title and elapsed time
 * come from what that helper and the harness set up.
 */
#include "presenters/StatusMenuModel.h"

#include "ui/UiTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

struct MenuTest : ::testing::Test {
    // Builds a new menu on each call from the harness as it stands. With the defaults no devices
    // are listed and the selection is empty, which the picker treats as the system default.
    std::vector<StatusMenuEntry> build(std::vector<AudioInputDevice> devices = {}, std::string selected = "") {
        return buildStatusMenu(StatusMenuContext{harness.app, harness.library, harness.models, harness.navigation,
                                                 &harness.updates, harness.config.hasCompletedOnboarding.get(),
                                                 std::move(devices), std::move(selected), harness.loop.wallNow(),
                                                 harness.formatters});
    }
    // Separators carry no title worth comparing, so they are written as three dashes.
    static std::vector<std::string> titles(const std::vector<StatusMenuEntry>& menu) {
        std::vector<std::string> result;
        for (const auto& entry : menu) {
            result.push_back(entry.kind == StatusMenuEntry::Kind::separator ? "---" : entry.title);
        }
        return result;
    }
    AppHarness harness;
};

TEST_F(MenuTest, IdleWithModelOffersStartFirstAndEndsWithSettings) {
    harness.loadModels();
    const auto menu = build();
    // Idle with a loaded model: start, the microphone picker, the window and settings items, then
    // quit, with separators between the groups.
    EXPECT_THAT(titles(menu), ElementsAre("Start Recording", "Microphone: System Default", "---", "Show Quillmere",
                                          "Settings", "---", "Quit Quillmere"));
    EXPECT_TRUE(menu[0].enabled);
    EXPECT_EQ(menu[0].shortcut, ShortcutName::startRecording);
    EXPECT_EQ(menu[0].action, StatusMenuAction::startRecording);
    // Index 4 is Settings, the entry expected to carry the settingsKey flag.
    EXPECT_TRUE(menu[4].settingsKey);
}

TEST_F(MenuTest, AKnownUpdateComesBeforeQuitInEveryRecordingState) {
    harness.loadModels();
    // The feed answers with a version entry, and checkNow(false) records an available update
    // before any menu is built.
    harness.feed.answer = std::string(R"({"version": "1.3.0", "url": "https://example.org/1.3.0"})");
    harness.updates.checkNow(false);
    for (RecordingState state : {RecordingState::idle, RecordingState::recording, RecordingState::exporting}) {
        enterState(harness, state);
        const auto menu = build();
        ASSERT_GE(menu.size(), 4u);
        // Counting from the end, a separator sits four from the end and the update entry three
        // from the end, while quit stays last whatever the recording state.
        const auto& update = menu[menu.size() - 3];
        EXPECT_EQ(menu[menu.size() - 4].kind, StatusMenuEntry::Kind::separator);
        EXPECT_EQ(update.title, "Update Available — Install & Restart");
        EXPECT_EQ(update.action, StatusMenuAction::checkForUpdates);
        EXPECT_EQ(menu.back().action, StatusMenuAction::quit) << "Quit stays last";
    }
}

TEST_F(MenuTest, FirstItemWithoutModelDependsOnOnboarding) {
    // Before onboarding, start is shown but disabled. After onboarding with no model, the first
    // line says the model is not loaded.
    harness.config.hasCompletedOnboarding.set(false);
    auto menu = build();
    EXPECT_EQ(menu[0].title, "Start Recording");
    EXPECT_FALSE(menu[0].enabled);

    harness.config.hasCompletedOnboarding.set(true);
    menu = build();
    EXPECT_EQ(menu[0].title, "Model not loaded");
    EXPECT_FALSE(menu[0].enabled);
}

TEST_F(MenuTest, DownloadShowsSpinnerLineWithWholePercent) {
    struct Case {
        double progress;
        const char* text;
    };
    // Below 1% the text says the model is being prepared. Above that the percent is truncated, not
    // rounded, so 0.37 gives 37% and 0.999 gives 99%.
    for (const Case& c : {Case{0.0, "Preparing speech model…"}, Case{0.0099, "Preparing speech model…"},
                          Case{0.37, "Downloading speech model… 37%"}, Case{0.999, "Downloading speech model… 99%"}}) {
        EXPECT_EQ(modelLoadingText(c.progress), c.text) << c.progress;
    }
    // Without loadModels the started download stays pending, so the first entry is the disabled
    // loading line.
    harness.models.loadModelsProgressively();  // the download has begun, nothing has run yet
    ASSERT_TRUE(harness.models.isDownloadingModel());
    const auto menu = build();
    EXPECT_EQ(menu[0].kind, StatusMenuEntry::Kind::modelLoading);
    EXPECT_FALSE(menu[0].enabled);
}

TEST_F(MenuTest, RecordingAndPausedShowStatusTitleAndControls) {
    harness.loadModels();
    enterState(harness, RecordingState::recording);
    auto menu = build();
    // The status line is disabled and carries the recording icon. The pause and end controls
    // follow the meeting title.
    EXPECT_THAT(titles(menu), ElementsAre("Recording — 12:34", "Design review", "---", "Pause", "End Meeting",
                                          "Microphone: System Default", "---", "Show Quillmere", "Settings", "---",
                                          "Quit Quillmere"));
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_EQ(menu[0].icon, "record.circle.fill");
    EXPECT_EQ(menu[3].shortcut, ShortcutName::pauseResumeRecording);
    // End Meeting is shown in bold.
    EXPECT_EQ(menu[4].emphasis, StatusMenuEntry::Emphasis::bold);

    // The window is made visible before pausing. The paused menu keeps the same shape, but its
    // status line has no icon.
    harness.navigation.setWindowVisible(true);
    harness.app.setRecordingState(RecordingState::paused);
    menu = build();
    EXPECT_THAT(titles(menu), ElementsAre("Paused — 12:34", "Design review", "---", "Resume", "End Meeting",
                                          "Microphone: System Default", "---", "Show Quillmere", "Settings", "---",
                                          "Quit Quillmere"));
    EXPECT_TRUE(menu[0].icon.empty());
    // In the paused menu, index 3 reads Resume and maps to the resume action.
    EXPECT_EQ(menu[3].action, StatusMenuAction::resumeRecording);
}

TEST_F(MenuTest, FinishingShowsOnlyTheExportLine) {
    // Both finishing states reduce the menu to the export line plus the window, settings and quit
    // entries.
    for (RecordingState state : {RecordingState::processing, RecordingState::exporting}) {
        enterState(harness, state);
        EXPECT_THAT(titles(build()), ElementsAre("Exporting transcript...", "---", "Show Quillmere", "Settings", "---",
                                                 "Quit Quillmere"));
    }
}

TEST_F(MenuTest, RecentMeetingsListTheFirstThreeWithLengthAndAge) {
    harness.loadModels();
    const auto now = harness.loop.wallNow();
    // A meeting with no end time shows --:-- for its length and "just now" for an age of 30 s.
    Meeting open = meetingAt("Open", now - 30s, 0s);
    open.endTime.reset();
    // Of the four meetings, only the first three are listed. 3599 s prints as 59:59, 3600 s as
    // 1:00:00, 90 minutes ago reads as 1 hour, and 48 hours back shows a date.
    harness.library.setMeetings({open, meetingAt("Sync", now - 90min, 3599s), meetingAt("Planning", now - 48h, 3600s),
                                 meetingAt("Fourth", now - 72h, 60s)});
    const auto menu = build();
    EXPECT_THAT(titles(menu),
                ElementsAre("Start Recording", "Microphone: System Default", "---", "Open · --:-- · just now",
                            "Sync · 59:59 · 1 hours ago", "Planning · 1:00:00 · Jan 13", "---", "Show Quillmere",
                            "Settings", "---", "Quit Quillmere"));
    // Each recent-meeting entry carries its meeting id. Index 4 is the second recent meeting.
    EXPECT_EQ(menu[4].meetingId, harness.library.recentMeetings()[1].id);
}

TEST_F(MenuTest, ShowAndQuitAreOfferedInEveryState) {
    // With no model loaded, idle shows the disabled "not loaded" line, yet show-window and quit
    // must stay enabled.
    harness.config.hasCompletedOnboarding.set(true);  // no model: "Model not loaded"
    for (RecordingState state : {RecordingState::idle, RecordingState::recording, RecordingState::paused,
                                 RecordingState::processing, RecordingState::exporting}) {
        // The harness starts idle, so only the other states need entering.
        if (state != RecordingState::idle) enterState(harness, state);
        const auto menu = build();
        std::vector<StatusMenuAction> actions;
        for (const auto& entry : menu) {
            if (entry.enabled) actions.push_back(entry.action);
        }
        EXPECT_THAT(actions, ::testing::Contains(StatusMenuAction::showMainWindow)) << static_cast<int>(state);
        EXPECT_EQ(menu.back().action, StatusMenuAction::quit) << static_cast<int>(state);
        EXPECT_EQ(menu.back().title, "Quit Quillmere");
        EXPECT_TRUE(menu.back().enabled);
    }
}

TEST_F(MenuTest, MicrophoneSubmenuIsOneChoiceOfWhatIsInUse) {
    harness.loadModels();
    // The picker lists the system default, a separator, then the devices in the given order.
    const std::vector<AudioInputDevice> devices{{1, "usb", "USB Headset"}, {2, "builtin", "Built-in Microphone"}};
    struct Case {
        std::string selected;
        std::string title;
        std::string checked;  // the one choice ticked
    };
    for (const Case& c : {Case{"usb", "Microphone: USB Headset", "USB Headset"},
                          Case{"builtin", "Microphone: Built-in Microphone", "Built-in Microphone"},
                          // Unplugged: the default is what records, so it is the one ticked.
                          Case{"unplugged", "Microphone: System Default", "System Default"},
                          Case{"", "Microphone: System Default", "System Default"}}) {
        // Index 1 is the microphone picker. A selection not among the devices, or an empty one,
        // falls back to the system default for both the title and the tick.
        const auto picker = build(devices, c.selected)[1];
        EXPECT_EQ(picker.title, c.title) << c.selected;
        EXPECT_THAT(titles(picker.children),
                    ElementsAre("System Default", "---", "USB Headset", "Built-in Microphone"));
        std::vector<std::string> checked;
        for (const auto& item : picker.children) {
            if (item.kind == StatusMenuEntry::Kind::separator) continue;
            EXPECT_TRUE(item.checkable && item.radio) << item.title;
            if (item.checked) checked.push_back(item.title);
        }
        EXPECT_THAT(checked, ElementsAre(c.checked)) << c.selected;
    }
    // Child 2 is the first device after the default and the separator, and it carries that
    // device's uid.
    EXPECT_EQ(build(devices, "usb")[1].children[2].deviceUid, "usb");
}

// shortcutText reads bindings in several spellings. Meta, LOGO and Mod4 all become Super, case is
// normalised, the angle-bracket form is split, a plus used as the key survives, and empty stays
// empty.
TEST(ShortcutTextTest, EveryBackendsSpellingReadsTheSame) {
    struct Case {
        const char* binding;
        const char* text;
    };
    for (const Case& c :
         {Case{"Meta+Shift+R", "Super+Shift+R"}, Case{"LOGO+SHIFT+r", "Super+Shift+R"},
          Case{"<Super><Shift>t", "Super+Shift+T"}, Case{"Super+Shift+T", "Super+Shift+T"},
          Case{"CTRL+ALT+F5", "Ctrl+Alt+F5"}, Case{"Ctrl++", "Ctrl++"}, Case{"Mod4+p", "Super+P"}, Case{"", ""}}) {
        EXPECT_EQ(shortcutText(c.binding), c.text) << c.binding;
    }
    // The defaults used for the start and toggle hints.
    EXPECT_EQ(defaultShortcutText(ShortcutName::startRecording), "Super+Shift+R");
    EXPECT_EQ(defaultShortcutText(ShortcutName::toggleWindow), "Super+Shift+T");
}

}  // namespace
}  // namespace quillmere::testing

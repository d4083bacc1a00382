// The settings tabs on the offscreen platform: each control against the
// settings object and the file it writes, the model picker against the model
// loads, the permission rows against the permission service, and the About
// tab against the update service.

#include "presenters/MicrophoneTest.h"
#include "settings/ModelSpeedStore.h"
#include "ui/onboarding/PermissionRowView.h"
#include "ui/settings/AboutTab.h"
#include "ui/settings/AudioSettingsTab.h"
#include "ui/settings/GeneralSettingsTab.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/VocabularyEditor.h"
#include "ui/shell/DetailArea.h"
#include "ui/shell/MainWindow.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/StatusBadge.h"

#include "ui/QtTestEnvironment.h"
#include "ui/UiTestSupport.h"
#include "ui/ViewServices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace quillmere::testing {
namespace {

using ::testing::ElementsAre;

nlohmann::json settingsFile(const AppHarness& harness) {
    std::ifstream in(harness.config.storageURL());
    return nlohmann::json::parse(in);
}

struct GeneralTabTest : ::testing::Test {
    GeneralTabTest() { harness.loadModels(); }
    AppHarness harness;
    std::optional<std::filesystem::path> chooserAnswer;
    int chooserShown = 0;
    GeneralSettingsTab tab{generalServices(harness, [this](QWidget*) {
        ++chooserShown;
        return chooserAnswer;
    })};
};

struct CheckboxCase {
    const char* name;
    QCheckBox* (*control)(GeneralSettingsTab&);
    bool (*setting)(const MeetingConfiguration&);
    const char* fileKey;
};

TEST_F(GeneralTabTest, EachCheckboxWritesItsSettingAndTheFileAtOnce) {
    const CheckboxCase cases[] = {
        {"auto-detect", [](GeneralSettingsTab& t) { return t.autoDetect(); },
         [](const MeetingConfiguration& c) { return c.autoDetectMeetings.get(); }, "autoDetectMeetings"},
        {"auto-start", [](GeneralSettingsTab& t) { return t.autoStart(); },
         [](const MeetingConfiguration& c) { return c.autoStartTranscription.get(); }, "autoStartTranscription"},
        {"float on top", [](GeneralSettingsTab& t) { return t.floatOnTop(); },
         [](const MeetingConfiguration& c) { return c.floatWindowOnTop.get(); }, "floatPanelOnTop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QCheckBox* box = c.control(tab);
        const bool before = c.setting(harness.config);
        EXPECT_EQ(box->isChecked(), before);
        box->click();
        EXPECT_EQ(c.setting(harness.config), !before);
        EXPECT_EQ(settingsFile(harness)[c.fileKey], !before);
        box->click();
        EXPECT_EQ(c.setting(harness.config), before);
        EXPECT_EQ(settingsFile(harness)[c.fileKey], before);
    }
}

// Off and greyed out without a summary model; with one, on until the user
// turns it off, and only that choice is stored.
TEST(GeneralTabSummaryTest, SummarizeAfterMeetingsFollowsTheModelUntilTheUserChooses) {
    AppHarness harness;
    bool hasModel = false;
    GeneralSettingsTab::Services services = generalServices(harness);
    services.hasSummaryModel = [&hasModel] { return hasModel; };
    GeneralSettingsTab tab{services};
    tab.show();
    QCheckBox* box = tab.summarizeAfterMeetings();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_THAT(box->toolTip().toStdString(), ::testing::HasSubstr("summary model"));

    hasModel = true;  // a model was added while the window was closed
    tab.hide();
    tab.show();
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->isChecked()) << "on by default once a model is there";
    EXPECT_FALSE(settingsFile(harness).contains("summarizeAfterMeetings")) << "no choice made yet";

    box->click();
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(harness.config.summarizeAfterMeetings.get(), std::optional<bool>(false));
    EXPECT_EQ(settingsFile(harness)["summarizeAfterMeetings"], false);
    EXPECT_FALSE(harness.config.summarizesAfterMeetings(true));

    // Without a summary service the row is not offered at all.
    GeneralSettingsTab plain{generalServices(harness)};
    EXPECT_EQ(plain.summarizeAfterMeetings(), nullptr);
}

TEST_F(GeneralTabTest, SwitchingDetectionOffHidesItsOptionsAndKeepsTheirValues) {
    tab.show();
    tab.autoStart()->click();      // off
    tab.appToggles()[1]->click();  // Teams off
    tab.autoDetect()->click();
    EXPECT_FALSE(tab.autoStart()->isVisible());
    EXPECT_FALSE(tab.appToggles()[0]->isVisible());
    tab.autoDetect()->click();
    EXPECT_TRUE(tab.autoStart()->isVisible());
    EXPECT_FALSE(tab.autoStart()->isChecked());
    EXPECT_FALSE(tab.appToggles()[1]->isChecked());
    EXPECT_TRUE(tab.appToggles()[0]->isChecked());
}

TEST_F(GeneralTabTest, AppTogglesEditTheWatchedSetAndAllOffLeavesAnEmptyList) {
    // FaceTime has no Linux client: not listed, and its stored choice is kept.
    ASSERT_EQ(tab.appToggles().size(), 4u);
    EXPECT_EQ(tab.appToggles()[0]->text().toStdString(), "Zoom");
    for (QCheckBox* toggle : tab.appToggles()) EXPECT_NE(toggle->text().toStdString(), "FaceTime");
    harness.config.watchedApps.set({"us.zoom.xos", "com.microsoft.teams2"});
    for (QCheckBox* toggle : tab.appToggles()) {
        if (toggle->isChecked()) toggle->click();
    }
    EXPECT_TRUE(harness.config.watchedApps.get().empty());
    EXPECT_EQ(settingsFile(harness)["watchedApps"], nlohmann::json::array());
    tab.appToggles()[2]->click();
    EXPECT_THAT(settingsFile(harness)["watchedApps"], ElementsAre("com.tinyspeck.slackmacgap"));
}

TEST_F(GeneralTabTest, BrowserTogglesAreOnByDefaultAndStoredPerFamily) {
    ASSERT_EQ(tab.browserToggles().size(), 7u);
    EXPECT_EQ(tab.browserToggles()[0]->text().toStdString(), "Firefox");
    for (QCheckBox* toggle : tab.browserToggles()) EXPECT_TRUE(toggle->isChecked()) << toggle->text().toStdString();

    tab.browserToggles()[2]->click();  // Google Chrome off
    EXPECT_FALSE(harness.config.watchesBrowserCalls("chrome"));
    EXPECT_TRUE(harness.config.watchesBrowserCalls("firefox"));
    EXPECT_EQ(settingsFile(harness)["browserCalls"], (nlohmann::json{{"chrome", false}}));
    tab.browserToggles()[2]->click();
    EXPECT_TRUE(harness.config.watchesBrowserCalls("chrome"));

    harness.config.browserCalls.set({{"firefox", false}});
    EXPECT_FALSE(tab.browserToggles()[0]->isChecked()) << "the tab follows the setting";
}

TEST_F(GeneralTabTest, ChooseSetsTheFolderAndCancelLeavesIt) {
    const auto before = harness.config.outputDirectory.get();
    tab.chooseButton()->click();
    EXPECT_EQ(chooserShown, 1);
    EXPECT_EQ(harness.config.outputDirectory.get(), before);

    chooserAnswer = harness.folder.path() / "Meeting Notes";
    tab.chooseButton()->click();
    EXPECT_EQ(harness.config.outputDirectory.get(), *chooserAnswer);
    EXPECT_EQ(settingsFile(harness)["outputDirectory"], chooserAnswer->string());
    // The whole path, not a bare folder name: shortened in the middle at most.
    EXPECT_EQ(tab.folderLabel()->toolTip().toStdString(), chooserAnswer->string());
    EXPECT_EQ(tab.folderLabel()->accessibleName().toStdString(), chooserAnswer->string());
}

TEST_F(GeneralTabTest, TheModelInUseIsShownAndDiffersFromThePickWhenItIsNotReady) {
    harness.loadModels();
    const std::string inUse = harness.models.modelInUse();
    ASSERT_FALSE(inUse.empty());
    EXPECT_TRUE(tab.modelInUseLabel()->text().startsWith("In use now: "))
        << tab.modelInUseLabel()->text().toStdString();
    const bool pickedIsInUse = tab.modelInUseLabel()->text().endsWith(".") &&
                               !tab.modelInUseLabel()->text().contains("until the model picked above is ready");
    // Whatever the harness loaded, the label never claims the pick is in use when it is not.
    const int picked = tab.modelPicker()->currentIndex();
    ASSERT_GE(picked, 0);
    const std::string pickedTitle = tab.modelPicker()->itemText(picked).toStdString();
    if (pickedIsInUse) {
        EXPECT_TRUE(tab.modelInUseLabel()->text().contains(QString::fromStdString(pickedTitle)));
    } else {
        EXPECT_TRUE(tab.modelInUseLabel()->text().contains("until the model picked above is ready"));
    }
}

TEST(GeneralTabSpeedTest, ThePickedModelsMeasuredSpeedIsShownBesideIt) {
    AppHarness harness;
    writeModelFile(harness.modelLibrary.modelsDirectory(), "ggml-medium.en.bin", 24, 1'533'774'781);
    harness.config.selectedModel.set(WhisperModel::mediumEn);
    {
        GeneralSettingsTab tab{generalServices(harness)};
        EXPECT_FALSE(tab.modelDescriptionLabel()->text().contains("real time"));  // not measured yet
    }
    ModelSpeedStore(harness.userDefaults).record("ggml-medium.en.bin:1533774781", 0.42);
    GeneralSettingsTab tab{generalServices(harness)};
    EXPECT_TRUE(
        tab.modelDescriptionLabel()->text().contains(QString::fromUtf8("about 0.4\u00d7 real time on this computer")))
        << tab.modelDescriptionLabel()->text().toStdString();
    const int picked = tab.modelPicker()->currentIndex();
    ASSERT_GE(picked, 0);
    EXPECT_TRUE(tab.modelPicker()->itemData(picked, Qt::ToolTipRole).toString().contains("real time"));
}

TEST_F(GeneralTabTest, ModelPickerReloadsOnlyForAnotherModel) {
    QComboBox* picker = tab.modelPicker();
    ASSERT_GE(picker->count(), 6);  // three models and their quantized variants
    EXPECT_EQ(picker->itemText(0).toStdString(), "Small");
    EXPECT_EQ(picker->itemText(picker->currentIndex()).toStdString(), "Medium (recommended)");
    const auto loadsBefore = harness.loader->creations().size();
    auto loadsOf = [&](const std::string& name) {
        const auto downloads = harness.loader->downloads();
        return std::count(downloads.begin(), downloads.end(), name);
    };

    Q_EMIT picker->activated(picker->currentIndex());
    EXPECT_EQ(harness.loader->creations().size(), loadsBefore);

    bool rowShownWhileLoading = false;
    harness.loader->onDownload(
        [&](const std::atomic<bool>&) { rowShownWhileLoading = !tab.downloadRow()->isHidden(); });
    picker->setCurrentIndex(2);
    Q_EMIT picker->activated(2);
    harness.loop.runUntilIdle(std::chrono::minutes(1));
    EXPECT_EQ(harness.config.selectedModel.get(), WhisperModel::largev3);
    EXPECT_EQ(settingsFile(harness)["selectedModel"], "large-v3");
    EXPECT_EQ(loadsOf("openai_whisper-large-v3"), 1);
    EXPECT_TRUE(rowShownWhileLoading);
    EXPECT_TRUE(tab.downloadRow()->isHidden());
}

TEST_F(GeneralTabTest, QuantizedChoiceIsStoredByNameAndAStandardChoiceClearsIt) {
    QComboBox* picker = tab.modelPicker();
    const std::pair<const char*, const char*> choices[] = {
        {"Small (quantized, 5-bit)", "openai_whisper-small-q5_1"},
        {"Medium (quantized, 8-bit)", "openai_whisper-medium-q8_0"},
    };
    for (const auto& [title, name] : choices) {
        SCOPED_TRACE(title);
        const int quantized = picker->findText(QString::fromUtf8(title));
        ASSERT_GE(quantized, 0);
        picker->setCurrentIndex(quantized);
        Q_EMIT picker->activated(quantized);
        harness.loop.runUntilIdle(std::chrono::minutes(1));
        EXPECT_EQ(harness.config.speechModel.get(), name);
        EXPECT_EQ(harness.transcription.modelName(), name);
    }

    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    harness.loop.runUntilIdle(std::chrono::minutes(1));
    EXPECT_EQ(harness.config.speechModel.get(), "");
    EXPECT_EQ(harness.config.selectedModel.get(), WhisperModel::smallEn);
}

TEST(GeneralTabLanguageTest, AnotherLanguageAsksToSwitchAnEnglishOnlyModelAndHidesTheEnglishOnes) {
    AppHarness harness;
    harness.loadModels();
    std::vector<QString> questions;
    bool answer = false;
    auto services = generalServices(harness);
    services.confirm = [&](QWidget*, const QString&, const QString& question) {
        questions.push_back(question);
        return answer;
    };
    GeneralSettingsTab tab{services};
    QComboBox* language = tab.languagePicker();
    QComboBox* picker = tab.modelPicker();
    auto* rows = qobject_cast<QListView*>(picker->view());
    ASSERT_NE(rows, nullptr);
    const int small = picker->findText(QStringLiteral("Small"));
    ASSERT_GE(small, 0);
    EXPECT_EQ(language->currentText(), QStringLiteral("Automatic"));
    EXPECT_FALSE(rows->isRowHidden(small));  // automatic, and meetings so far in English
    EXPECT_TRUE(tab.modelHint()->isHidden());

    auto choose = [&](const char* code) {
        const int index = language->findData(QString::fromUtf8(code));
        ASSERT_GE(index, 0) << code;
        language->setCurrentIndex(index);
        Q_EMIT language->activated(index);
        harness.loop.runUntilIdle(std::chrono::minutes(1));
    };
    // Declined: nothing changes, and the picker shows the language as it was.
    choose("de");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("Medium (multilingual)"))) << questions[0].toStdString();
    EXPECT_TRUE(questions[0].contains(QStringLiteral("German")));
    EXPECT_EQ(harness.config.language.get(), "auto");
    EXPECT_EQ(language->currentText(), QStringLiteral("Automatic"));
    EXPECT_EQ(harness.config.speechModel.get(), "");

    // Accepted: the language and the multilingual model of the same size.
    answer = true;
    choose("de");
    EXPECT_EQ(harness.config.language.get(), "de");
    EXPECT_EQ(harness.config.speechModel.get(), "openai_whisper-medium-multilingual");
    EXPECT_EQ(harness.transcription.modelName(), "openai_whisper-medium-multilingual");
    EXPECT_EQ(settingsFile(harness)["language"], "de");
    EXPECT_TRUE(rows->isRowHidden(small));
    EXPECT_FALSE(rows->isRowHidden(picker->findText(QStringLiteral("Large v3 (Multilingual)"))));
    EXPECT_FALSE(tab.modelHint()->isHidden());

    // Another language with a multilingual model asks nothing.
    choose("fr");
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(harness.config.language.get(), "fr");
    choose("en");
    EXPECT_FALSE(rows->isRowHidden(small));
    EXPECT_TRUE(tab.modelHint()->isHidden());

    tab.translate()->setChecked(true);
    EXPECT_TRUE(harness.config.translateToEnglish.get());
    EXPECT_EQ(settingsFile(harness)["translateToEnglish"], true);
}

TEST_F(GeneralTabTest, PermissionRowsFollowTheServiceAndGrantOpensSoundSettings) {
    const auto& rows = tab.permissionRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0]->isGranted());           // microphone
    EXPECT_FALSE(rows[1]->isGranted());          // system audio
    EXPECT_TRUE(rows[2]->button()->isHidden());  // calendar: not needed
    EXPECT_EQ(rows[2]->stateLabel()->text().toStdString(), "not needed");
    EXPECT_EQ(rows[1]->button()->text().toStdString(), "Grant");

    harness.permissionProbe.systemAudio = true;
    rows[1]->button()->click();
    EXPECT_EQ(harness.permissionProbe.soundSettingsOpened, 1);
    EXPECT_TRUE(rows[1]->isGranted());

    // Showing the tab asks whether notifications can be shown.
    harness.permissionProbe.notifications = false;
    tab.show();
    EXPECT_FALSE(rows[3]->isGranted());
    EXPECT_FALSE(rows[3]->button()->isHidden());
}

TEST_F(GeneralTabTest, VocabularyCorrectionsAreWrittenAndAppliedAtOnce) {
    VocabularyEditor* editor = tab.vocabulary();
    ASSERT_NE(editor, nullptr);
    const int seeded = editor->table()->rowCount();
    EXPECT_FALSE(editor->addButton()->isEnabled());
    editor->heardField()->setText(QStringLiteral("cooper netties"));
    EXPECT_FALSE(editor->addButton()->isEnabled());  // both sides are needed
    editor->writtenField()->setText(QStringLiteral(" Kubernetes "));
    editor->addButton()->click();
    ASSERT_EQ(editor->table()->rowCount(), seeded + 1);
    EXPECT_EQ(harness.corrections.corrections().back().replacement, "Kubernetes");

    // A fresh service reads the file, as the next start does.
    CorrectionService reread(harness.corrections.storageURL());
    EXPECT_EQ(reread.corrections().back().original, "cooper netties");

    // An edited cell is stored; an emptied one is put back.
    editor->table()->item(seeded, 1)->setText(QStringLiteral("K8s"));
    EXPECT_EQ(harness.corrections.corrections().back().replacement, "K8s");
    editor->table()->item(seeded, 0)->setText(QString());
    EXPECT_EQ(editor->table()->item(seeded, 0)->text().toStdString(), "cooper netties");

    editor->table()->selectRow(seeded);
    editor->removeButton()->click();
    EXPECT_EQ(editor->table()->rowCount(), seeded);
    EXPECT_EQ(CorrectionService(harness.corrections.storageURL()).corrections().size(), static_cast<size_t>(seeded));
}

TEST(AudioTabTest, TheMicrophoneTestShowsTheLevelOfTheChosenInputAndGivesWayToARecording) {
    AppHarness harness;
    harness.deviceSource.change(std::vector<AudioInputDevice>{{4, "alsa_input.usb-headset", "USB Headset"}});
    harness.devices.setSelectedDeviceUID("alsa_input.usb-headset");
    AudioSettingsTab tab({harness.app, harness.config, &harness.devices, &harness.loop, &harness.mic});
    tab.show();
    ASSERT_NE(tab.testButton(), nullptr);
    tab.testButton()->click();
    EXPECT_EQ(harness.mic.startedWith.back(), std::optional<AudioDeviceId>(4)) << "the input chosen above";
    for (int i = 0; i < 10; ++i) {
        harness.mic.buffer().append(std::vector<float>(1600, 0.05f));
        harness.loop.advance(100ms);
    }
    EXPECT_GT(tab.testMeter()->filledFraction(), 0.5);
    EXPECT_EQ(tab.testButton()->text(), "Stop Test");

    // A meeting starts: the recording owns the microphone now.
    const int stops = harness.mic.stopCount;
    harness.app.setRecordingState(RecordingState::recording);
    EXPECT_FALSE(tab.microphoneTest()->isRunning());
    EXPECT_EQ(harness.mic.stopCount, stops);
    EXPECT_FALSE(tab.testButton()->isEnabled());
    EXPECT_EQ(tab.testMeter()->filledFraction(), 0.0);
}

TEST(AudioTabTest, InputPickerStoresTheChoiceAndTheBadgeFollowsSystemAudio) {
    AppHarness harness;
    harness.deviceSource.change(std::vector<AudioInputDevice>{{1, "alsa_input.usb-headset", "USB Headset"},
                                                              {2, "alsa_input.pci-builtin", "Built-in Microphone"}});
    AudioSettingsTab tab({harness.app, harness.config, &harness.devices});
    QComboBox* picker = tab.inputPicker();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0).toStdString(), "System Default");
    EXPECT_EQ(picker->itemText(1).toStdString(), "USB Headset");
    EXPECT_EQ(picker->currentIndex(), 0);

    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    EXPECT_EQ(harness.devices.selectedDeviceUID(), "alsa_input.usb-headset");
    EXPECT_EQ(settingsFile(harness)["selectedMicDeviceUID"], "alsa_input.usb-headset");

    // Unplugged: the choice stays and matches no entry.
    harness.deviceSource.change(std::vector<AudioInputDevice>{{2, "alsa_input.pci-builtin", "Built-in Microphone"}});
    EXPECT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->currentIndex(), -1);

    harness.app.setSystemAudioAvailable(false);
    EXPECT_EQ(tab.systemAudioBadge()->text().toStdString(), "Unavailable");
    EXPECT_FALSE(tab.systemAudioBadge()->isActive());
    harness.app.setSystemAudioAvailable(true);
    EXPECT_EQ(tab.systemAudioBadge()->text().toStdString(), "Available");
    EXPECT_TRUE(tab.systemAudioBadge()->isActive());

    // Keeping the audio is off until asked for, and stored once asked.
    EXPECT_FALSE(tab.keepAudioToggle()->isChecked());
    EXPECT_FALSE(settingsFile(harness).contains("keepAudioRecordings"));
    tab.keepAudioToggle()->click();
    EXPECT_EQ(settingsFile(harness)["keepAudioRecordings"], true);
    harness.config.keepAudioRecordings.set(false);
    EXPECT_FALSE(tab.keepAudioToggle()->isChecked());
}

TEST(AboutTabTest, UpdateButtonsFollowTheUpdateService) {
    AppHarness harness;
    AboutTab tab(&harness.updates, QString());
    EXPECT_EQ(tab.versionLabel()->text().toStdString(), "Version Unknown");
    EXPECT_FALSE(tab.checkButton()->isHidden());
    EXPECT_TRUE(tab.installButton()->isHidden());

    tab.checkButton()->click();  // the feed names an older release
    EXPECT_EQ(harness.feed.fetches, 1);
    EXPECT_EQ(tab.checkResult()->text().toStdString(), "Quillmere is up to date.");

    harness.feed.answer = std::string(R"({"version": "1.2.0", "url": "https://example.org/1.2.0"})");
    tab.checkButton()->click();
    EXPECT_TRUE(tab.checkButton()->isHidden());
    EXPECT_FALSE(tab.installButton()->isHidden());
    EXPECT_EQ(tab.installButton()->text().toStdString(), "Update Available — Install && Restart");

    tab.installButton()->click();
    EXPECT_THAT(harness.openedUrls, ElementsAre("https://example.org/1.2.0"));

    tab.automaticChecks()->click();
    EXPECT_FALSE(harness.updates.automaticallyChecksForUpdates());
    EXPECT_EQ(harness.userDefaults.boolean(UpdateService::kAutomaticChecksKey), false);
}

TEST(SettingsViewTest, FloatOnTopRaisesTheOpenWindowAtOnce) {
    AppHarness harness;
    harness.loadModels();
    harness.navigation.setSelectedDestination(SidebarDestination::settings());
    MainWindow window(windowServices(harness));
    window.show();
    QCheckBox* floatOnTop = window.detail()->settings()->general()->floatOnTop();
    floatOnTop->click();
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.isVisible());
    floatOnTop->click();
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    window.close();
}

TEST(SettingsViewTest, HasItsTabsInOrder) {
    AppHarness harness;
    SettingsView view(settingsServices(harness, QStringLiteral("1.0.0")));
    ASSERT_EQ(view.tabs()->count(), 4);
    EXPECT_EQ(view.tabs()->tabText(0).toStdString(), "General");
    EXPECT_EQ(view.tabs()->tabText(1).toStdString(), "Audio");
    EXPECT_EQ(view.tabs()->tabText(2).toStdString(), "Shortcuts");
    EXPECT_EQ(view.tabs()->tabText(3).toStdString(), "About");
}

}  // namespace
}  // namespace quillmere::testing

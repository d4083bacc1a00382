/*
 * Checks MeetingConfiguration against real files in a temporary folder: defaults on a fresh
 * install, keeping keys and automations it cannot read, resolving a hand-edited transcript folder,
 * saving after each assignment, observer subscriptions, moving an unreadable file aside, and a
 * one-time migration out of the UserDefaults store. Each test points SettingsLocations into the
 * temporary folder, builds a configuration, then reads the written file back as JSON and inspects
 * the captured log lines of the Config category. The constructor already reads and, where needed,
 * writes the settings file, so any file a test prepares must be written before the configuration
 * is constructed.
 */
#include "settings/MeetingConfiguration.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"

#include "transcripts/TranscriptTestSupport.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class MeetingConfigurationTest : public testing::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The default transcript folder is moved under data so the fresh-install test can check
        // the constructor does not create it.
        locations = SettingsLocations::from(UserPaths::underHome(dir_ / "config"));
        locations.defaultOutputDirectory = dir_ / "data" / "transcripts";
    }

    // Parses the settings file as it is on disk right now; value() is taken unchecked, so the file
    // must exist.
    json fileJson() { return json::parse(readFile(locations.settingsFile).value()); }
    void writeSettings(const std::string& text) {
        fs::create_directories(locations.settingsFile.parent_path());
        // Binary mode writes the text byte for byte, including the NUL bytes of the garbage case.
        std::ofstream(locations.settingsFile, std::ios::binary) << text;
    }
    void writeDefaults(const json& values) {
        fs::create_directories(locations.userDefaultsFile.parent_path());
        std::ofstream(locations.userDefaultsFile) << values.dump();
    }
    // Files kept aside are found by the prefix "settings.json." with its trailing dot, which
    // settings.json itself does not match.
    std::vector<std::string> asideFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(locations.settingsFile.parent_path())) {
            const auto name = entry.path().filename().string();
            // rfind from position 0 returns 0 only when the name starts with the prefix.
            if (name.rfind("settings.json.", 0) == 0) names.push_back(name);
        }
        return names;
    }

    SettingsLocations locations;
    // Captures log records for the fixture's lifetime, so each test sees only its own messages
    // unless it clears them.
    ScopedLogCapture logs;
};

TEST_F(MeetingConfigurationTest, FreshInstallGetsDefaultsAndAFileWithAllNineKeys) {
    MeetingConfiguration config(locations);
    EXPECT_EQ(config.storageURL(), dir_ / "config" / "settings.json");
    EXPECT_EQ(config.outputDirectory.get(), locations.defaultOutputDirectory);
    EXPECT_FALSE(fs::exists(locations.defaultOutputDirectory));  // created by the first export, not here
    EXPECT_EQ(config.selectedModel.get(), WhisperModel::mediumEn);
    EXPECT_FALSE(config.floatWindowOnTop.get());
    EXPECT_TRUE(config.autoDetectMeetings.get());
    EXPECT_EQ(config.watchedApps.get(), defaultWatchedApps());
    EXPECT_TRUE(config.autoStartTranscription.get());
    EXPECT_FALSE(config.hasCompletedOnboarding.get());

    const json file = fileJson();
    // A fresh file holds nine keys; optional keys such as summaryModel are left out until chosen.
    EXPECT_EQ(file.size(), 9u);
    EXPECT_EQ(file["outputDirectory"], locations.defaultOutputDirectory.string());
    EXPECT_EQ(file["selectedModel"], "medium.en");
    // The file's key is floatPanelOnTop while the property is floatWindowOnTop.
    EXPECT_EQ(file["floatPanelOnTop"], false);
    EXPECT_EQ(file["watchedApps"], (json{"com.apple.FaceTime", "com.microsoft.teams2", "com.tinyspeck.slackmacgap",
                                         "com.webex.meetingmanager", "us.zoom.xos"}));
    // A clean start logs nothing under Config.
    EXPECT_TRUE(logs.sink().messages("Config").empty());
}

// A settings file from a newer release, read by this one and saved after a
// change: nothing this release does not know is lost, and nothing is moved
// aside as unreadable.
TEST_F(MeetingConfigurationTest, ANewerReleasesFileSurvivesAStartAndASave) {
    const json newer = json::parse(R"({
        "hasCompletedOnboarding": true,
        "selectedModel": "small.en",
        "summaryModel": "qwen-1.5b",
        "automations": [
            {"id": "0F6B3E2A-1C4D-4E5F-8A9B-0C1D2E3F4A5B", "name": "Notes", "trigger": "meeting_completed",
             "command": "notify", "isEnabled": true, "delaySeconds": 30},
            {"id": "1A2B3C4D-1C4D-4E5F-8A9B-0C1D2E3F4A5B", "name": "Paused", "trigger": "meeting_paused",
             "command": "pause-music", "isEnabled": false}
        ]
    })");
    writeSettings(newer.dump());
    {
        MeetingConfiguration config(locations);
        EXPECT_TRUE(config.hasCompletedOnboarding.get());
        // Only the automation with a known trigger is loaded; the one with meeting_paused is held
        // back, not dropped.
        EXPECT_EQ(config.automations.get().size(), 1u);
        // Assigning saves, which exercises writing back what was read.
        config.floatWindowOnTop.set(true);
    }
    EXPECT_TRUE(asideFiles().empty());
    const json saved = fileJson();
    EXPECT_EQ(saved["floatPanelOnTop"], true);
    EXPECT_EQ(saved["summaryModel"], "qwen-1.5b");
    EXPECT_EQ(saved["selectedModel"], "small.en");
    // Both automations come back whole, including the member this release does not read.
    EXPECT_EQ(saved["automations"], newer["automations"]);
}

TEST_F(MeetingConfigurationTest, APartialFileFillsInDefaultsAndIsCompletedOnStartUp) {
    writeSettings(R"({"selectedModel": "large-v3", "watchedApps": ["org.example.meet", "us.zoom.xos"],
                      "floatWindowOnTop": true})");
    MeetingConfiguration config(locations);
    EXPECT_EQ(config.selectedModel.get(), WhisperModel::largev3);
    // floatWindowOnTop is not a key of this release, so the property keeps its default while the
    // key itself is carried along.
    EXPECT_FALSE(config.floatWindowOnTop.get());
    EXPECT_EQ(config.watchedApps.get(), (std::set<std::string>{"org.example.meet", "us.zoom.xos"}));
    const json file = fileJson();
    EXPECT_EQ(file["selectedModel"], "large-v3");
    EXPECT_EQ(file["autoStartTranscription"], true);
    EXPECT_EQ(file["watchedApps"], (json{"org.example.meet", "us.zoom.xos"}));
    EXPECT_EQ(file["floatWindowOnTop"], true);  // not ours, but not lost either
    EXPECT_TRUE(logs.sink().messages("Config").empty());
}

TEST_F(MeetingConfigurationTest, EmptyWatchedAppsStaysEmptyAndRemovingTheKeyRestoresAll) {
    writeSettings(R"({"watchedApps": []})");
    {
        MeetingConfiguration config(locations);
        // An explicitly empty list stays empty; only an absent key brings back the default apps.
        EXPECT_TRUE(config.watchedApps.get().empty());
    }
    EXPECT_EQ(fileJson()["watchedApps"], json::array());
    writeSettings(R"({"selectedModel": "small.en"})");
    MeetingConfiguration config(locations);
    EXPECT_EQ(config.watchedApps.get(), defaultWatchedApps());
}

// "~/Meetings" written by hand is the home folder's Meetings, whatever folder
// the application starts in; the file keeps what the user wrote.
TEST_F(MeetingConfigurationTest, AHandEditedTranscriptFolderIsResolvedAgainstTheHomeFolder) {
    // The home folder differs from the config home, showing that "~" follows homeDir.
    locations.homeDir = dir_ / "home";
    writeSettings(R"({"outputDirectory": "~/Meetings", "hasCompletedOnboarding": true})");
    MeetingConfiguration config(locations);
    EXPECT_EQ(config.outputDirectory.get(), dir_ / "home" / "Meetings");
    EXPECT_TRUE(
        logs.sink().contains("Config", "Transcript folder \"~/Meetings\" is " + (dir_ / "home" / "Meetings").string()));
    // Loading resolves the path in memory only; the file keeps the user's spelling.
    EXPECT_EQ(fileJson()["outputDirectory"], "~/Meetings");

    config.floatWindowOnTop.set(true);
    // Saving an unrelated change does not rewrite the folder either.
    EXPECT_EQ(fileJson()["outputDirectory"], "~/Meetings");
    config.outputDirectory.set("/srv/meetings");
    EXPECT_EQ(fileJson()["outputDirectory"], "/srv/meetings");
    config.outputDirectory.set(dir_ / "home" / "Meetings");
    // Assigning the path "~/Meetings" resolves to writes "~/Meetings" back rather than the
    // absolute path.
    EXPECT_EQ(fileJson()["outputDirectory"], "~/Meetings");

    writeSettings(R"({"outputDirectory": "notes/meetings"})");
    // A relative path is resolved against the home folder, not the working folder.
    EXPECT_EQ(MeetingConfiguration(locations).outputDirectory.get(), dir_ / "home" / "notes" / "meetings");
}

TEST_F(MeetingConfigurationTest, EveryAssignmentSavesAtOnceAfterTellingObservers) {
    MeetingConfiguration config(locations);
    std::vector<bool> seen;
    json fileWhileObserving;
    auto subscription = config.floatWindowOnTop.observe([&](const bool& value) {
        seen.push_back(value);
        fileWhileObserving = fileJson();
    });
    config.floatWindowOnTop.set(true);
    EXPECT_EQ(seen, std::vector<bool>{true});
    // The observer ran while the file still held false, so observers are told before the save.
    EXPECT_EQ(fileWhileObserving["floatPanelOnTop"], false);  // observers first, then the save
    EXPECT_EQ(fileJson()["floatPanelOnTop"], true);

    config.outputDirectory.set("/srv/meetings");
    EXPECT_EQ(fileJson()["outputDirectory"], "/srv/meetings");
    config.watchedApps.set({"z.app", "a.app"});
    // watchedApps is a set, so it is written sorted whatever the order assigned.
    EXPECT_EQ(fileJson()["watchedApps"], (json{"a.app", "z.app"}));
    Automation automation;
    automation.name = "Backup";
    automation.command = "rsync -a ~/Meetings backup:";
    config.automations.set({automation});
    EXPECT_EQ(fileJson()["automations"][0]["name"], "Backup");
    config.selectedModel.set(WhisperModel::smallEn);
    config.selectedMicDeviceUID.set("alsa_input.usb-mic");
    config.hasCompletedOnboarding.set(true);
    config.autoDetectMeetings.set(false);
    config.autoStartTranscription.set(false);

    // The next start reads back exactly what was assigned.
    MeetingConfiguration reloaded(locations);
    // A second configuration reads every key assigned above back from the file.
    const SettingsValues values = reloaded.values();
    EXPECT_EQ(values.outputDirectory, fs::path("/srv/meetings"));
    EXPECT_EQ(values.selectedModel, WhisperModel::smallEn);
    EXPECT_TRUE(values.floatWindowOnTop);
    EXPECT_EQ(values.selectedMicDeviceUID, "alsa_input.usb-mic");
    EXPECT_FALSE(values.autoDetectMeetings);
    EXPECT_EQ(values.watchedApps, (std::set<std::string>{"a.app", "z.app"}));
    EXPECT_FALSE(values.autoStartTranscription);
    EXPECT_EQ(values.automations, std::vector<Automation>{automation});
    EXPECT_TRUE(values.hasCompletedOnboarding);
}

TEST_F(MeetingConfigurationTest, SubscriptionsEndWithTheirTokenAndSurviveChangesDuringNotification) {
    MeetingConfiguration config(locations);
    std::vector<std::string> calls;
    Subscription second;
    auto first = config.selectedMicDeviceUID.observe([&](const std::string& value) {
        calls.push_back("first " + value);
        // First is subscribed before second, so cancelling second here keeps it from being called
        // for "a".
        second.cancel();  // unsubscribing another observer mid-notification
    });
    second = config.selectedMicDeviceUID.observe([&](const std::string& value) { calls.push_back("second " + value); });
    auto unrelated = config.autoDetectMeetings.observe([&](const bool&) { calls.push_back("unrelated"); });

    config.selectedMicDeviceUID.set("a");
    EXPECT_EQ(calls, std::vector<std::string>{"first a"});

    {
        // This observer ends when scoped leaves the block, so it sees "b" but not "c".
        auto scoped =
            config.selectedMicDeviceUID.observe([&](const std::string& value) { calls.push_back("scoped " + value); });
        config.selectedMicDeviceUID.set("b");
    }
    config.selectedMicDeviceUID.set("c");
    EXPECT_EQ(calls, (std::vector<std::string>{"first a", "first b", "scoped b", "first c"}));

    // An observer that assigns again sees a consistent sequence and the file ends with the last value.
    auto chained = config.selectedModel.observe([&](const WhisperModel& model) {
        // Assigning again from inside an observer: the nested set finishes and saves last, so both
        // memory and file end at large-v3.
        if (model == WhisperModel::smallEn) config.selectedModel.set(WhisperModel::largev3);
    });
    config.selectedModel.set(WhisperModel::smallEn);
    EXPECT_EQ(config.selectedModel.get(), WhisperModel::largev3);
    EXPECT_EQ(fileJson()["selectedModel"], "large-v3");
}

TEST_F(MeetingConfigurationTest, TokensMayOutliveTheConfiguration) {
    Subscription token;
    {
        MeetingConfiguration config(locations);
        token = config.floatWindowOnTop.observe([](const bool&) {});
    }
    // Cancelling a token after its configuration is gone must work and leave it inactive.
    token.cancel();
    EXPECT_FALSE(token.active());
}

TEST_F(MeetingConfigurationTest, AnUnreadableFileIsLoggedKeptAsideAndReplacedByDefaults) {
    // A wrongly typed value, an automation missing members, truncated JSON and binary bytes each
    // make the whole file unreadable.
    const std::string cases[] = {
        R"({"floatPanelOnTop": "yes", "selectedModel": "small.en"})",
        R"({"selectedModel": "small.en", "automations": [{"name": "x"}]})",
        R"({"selectedModel": "small.en")",
        std::string("\x00\x01garbage", 9),
    };
    for (const auto& text : cases) {
        // Each case starts with an empty config folder so exactly one aside file can exist.
        fs::remove_all(dir_ / "config");
        logs.sink().clear();
        writeSettings(text);
        MeetingConfiguration config(locations);
        EXPECT_EQ(config.selectedModel.get(), WhisperModel::mediumEn) << text;
        const auto messages = logs.sink().messages("Config");
        ASSERT_FALSE(messages.empty());
        // The first Config message starts with this prefix and is logged at error level.
        EXPECT_EQ(messages[0].rfind("Failed to load settings: ", 0), 0u) << messages[0];
        EXPECT_EQ(logs.sink().records()[0].level, LogLevel::error);
        const auto aside = asideFiles();
        ASSERT_EQ(aside.size(), 1u) << text;
        // The aside file holds the original bytes unchanged, so nothing the user wrote is lost.
        EXPECT_EQ(readFile(locations.settingsFile.parent_path() / aside[0]).value(), text);
        // The unreadable file is replaced by a complete default file of nine keys.
        EXPECT_EQ(fileJson().size(), 9u);
        EXPECT_FALSE(logs.sink().contains("Config", "Migrated settings from UserDefaults to JSON"));
    }
}

TEST_F(MeetingConfigurationTest, MigratesTheUserDefaultsStoreOnce) {
    // onboardingStep is not a settings key, so it must stay in the defaults store.
    writeDefaults({{"selectedModel", "small.en"},
                   {"hasCompletedOnboarding", true},
                   {"floatPanelOnTop", true},
                   {"outputDirectory", "/old/place"},
                   {"onboardingStep", 3}});
    {
        MeetingConfiguration config(locations);
        EXPECT_EQ(config.selectedModel.get(), WhisperModel::smallEn);
        EXPECT_TRUE(config.hasCompletedOnboarding.get());
        EXPECT_TRUE(config.floatWindowOnTop.get());
        EXPECT_EQ(config.outputDirectory.get(), fs::path("/old/place"));
        EXPECT_TRUE(config.autoDetectMeetings.get());
        EXPECT_TRUE(logs.sink().contains("Config", "Migrated settings from UserDefaults to JSON"));
    }
    UserDefaults defaults(locations.userDefaultsFile);
    // Each migrated key is removed from the defaults store, while the unrelated onboardingStep
    // remains.
    for (const char* key : {"selectedModel", "hasCompletedOnboarding", "floatPanelOnTop", "outputDirectory"}) {
        EXPECT_FALSE(defaults.contains(key)) << key;
    }
    EXPECT_EQ(defaults.integer("onboardingStep"), 3);
    EXPECT_EQ(fileJson()["selectedModel"], "small.en");

    logs.sink().clear();
    // The settings file now exists, so a second start migrates nothing.
    MeetingConfiguration again(locations);
    EXPECT_EQ(again.selectedModel.get(), WhisperModel::smallEn);
    EXPECT_FALSE(logs.sink().contains("Config", "Migrated settings from UserDefaults to JSON"));
}

TEST_F(MeetingConfigurationTest, NoMigrationWithoutModelOrOnboardingKeys) {
    // Neither an onboarding flag nor a string selectedModel is present, so nothing migrates and
    // the store is left untouched.
    writeDefaults({{"outputDirectory", "/old/place"}, {"selectedModel", 7}});
    MeetingConfiguration config(locations);
    EXPECT_EQ(config.outputDirectory.get(), locations.defaultOutputDirectory);
    EXPECT_EQ(UserDefaults(locations.userDefaultsFile).string("outputDirectory"), "/old/place");
    EXPECT_FALSE(logs.sink().contains("Config", "Migrated settings from UserDefaults to JSON"));
}

TEST_F(MeetingConfigurationTest, OnboardingFlagOfAnyTypeTriggersMigrationButOnlyBooleansAreTaken) {
    // A non-boolean onboarding flag still starts the migration and is removed, but values of the
    // wrong type are not taken.
    writeDefaults({{"hasCompletedOnboarding", 1}, {"floatPanelOnTop", "true"}});
    MeetingConfiguration config(locations);
    EXPECT_FALSE(config.hasCompletedOnboarding.get());
    EXPECT_FALSE(config.floatWindowOnTop.get());
    EXPECT_TRUE(logs.sink().contains("Config", "Migrated settings from UserDefaults to JSON"));
    EXPECT_FALSE(UserDefaults(locations.userDefaultsFile).contains("hasCompletedOnboarding"));
}

TEST_F(MeetingConfigurationTest, AFailedSaveIsLoggedAndTheValueStays) {
    MeetingConfiguration config(locations);
    // A folder where the settings file should be makes every write fail, even for root.
    fs::remove(locations.settingsFile);
    // A folder at the settings path makes every write fail regardless of permissions.
    fs::create_directory(locations.settingsFile);
    logs.sink().clear();
    config.autoStartTranscription.set(false);
    // The assigned value stays in memory though the save failed.
    EXPECT_FALSE(config.autoStartTranscription.get());
    const auto messages = logs.sink().messages("Config");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Failed to save settings: ", 0), 0u) << messages[0];
    // A direct save reports the failure by returning false.
    EXPECT_FALSE(config.save());
}

TEST_F(MeetingConfigurationTest, ASettingsFolderThatCannotBeCreatedOnlyFailsTheSave) {
    std::ofstream(dir_ / "blocker") << "x";
    // blocker is a regular file, so the settings folder beneath it cannot be created.
    locations.settingsFile = dir_ / "blocker" / "quillmere" / "settings.json";
    MeetingConfiguration config(locations);
    // Construction still succeeds with defaults; the only Config message is the failed save.
    EXPECT_EQ(config.selectedModel.get(), WhisperModel::mediumEn);
    const auto messages = logs.sink().messages("Config");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Failed to save settings: ", 0), 0u) << messages[0];
}

TEST(UserDefaultsStore, TypedReadsRemovalAndACorruptFileKeptAside) {
    // The process id keeps runs of this test in separate folders.
    const auto dir = fs::temp_directory_path() / ("quillmere-defaults-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const auto file = dir / "user-defaults.json";
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.contains("x"));
        EXPECT_TRUE(defaults.set("onboardingStep", 2));
        EXPECT_TRUE(defaults.set("name", "text"));
        EXPECT_TRUE(defaults.set("flag", false));
    }
    UserDefaults reread(file);
    EXPECT_EQ(reread.integer("onboardingStep"), 2);
    EXPECT_EQ(reread.string("name"), "text");
    EXPECT_EQ(reread.boolean("flag"), false);
    // Typed reads of a value of another type come back empty.
    EXPECT_FALSE(reread.string("onboardingStep").has_value());
    EXPECT_FALSE(reread.boolean("name").has_value());
    // Removing a list that includes an absent key still succeeds.
    EXPECT_TRUE(reread.remove({"name", "absent"}));
    EXPECT_FALSE(UserDefaults(file).contains("name"));

    std::ofstream(file) << "{truncated";
    {
        ScopedLogCapture logs;
        UserDefaults corrupt(file);
        EXPECT_FALSE(corrupt.contains("onboardingStep"));
        EXPECT_FALSE(logs.sink().messages("Config").empty());
    }
    size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // The corrupt store is kept aside under its name plus a trailing dot and suffix, with its
        // bytes unchanged.
        if (entry.path().filename().string().rfind("user-defaults.json.", 0) == 0) {
            ++aside;
            EXPECT_EQ(readFile(entry.path()).value(), "{truncated");
        }
    }
    EXPECT_EQ(aside, 1u);
    fs::remove_all(dir);
}

// "Summarize meetings after they end": off without a summary model; with
// one, on until the user turns it off, and their choice stays across starts.
TEST_F(MeetingConfigurationTest, SummarizingAfterMeetingsFollowsTheModelUntilTheUserChooses) {
    // chosen is what the user set, if anything; the other two are the expected answers with and
    // without a summary model.
    struct Case {
        std::optional<bool> chosen;
        bool withModel;
        bool withoutModel;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, false},
        {true, true, false},
        {false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen ? (*c.chosen ? "chosen on" : "chosen off") : "never chosen");
        // Each case starts with no settings file, so a choice from an earlier case cannot leak in.
        fs::remove(locations.settingsFile);
        {
            MeetingConfiguration config(locations);
            if (c.chosen) config.summarizeAfterMeetings.set(*c.chosen);
        }
        MeetingConfiguration reopened(locations);
        // The stored choice survives a restart, and an unset choice stays unset rather than
        // becoming false.
        EXPECT_EQ(reopened.summarizeAfterMeetings.get(), c.chosen);
        // Never chosen follows the model, chosen on still needs a model, and chosen off stays off
        // either way.
        EXPECT_EQ(reopened.summarizesAfterMeetings(true), c.withModel);
        EXPECT_EQ(reopened.summarizesAfterMeetings(false), c.withoutModel);
    }
}

}  // namespace
}  // namespace quillmere

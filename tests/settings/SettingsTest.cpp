/*
 * Exercises the settings file layer without touching the disk. decodeSettings turns text into a
 * Settings record of optional fields plus the keys it does not know, resolve turns a record, or
 * nullopt for no file, into SettingsValues using defaults, a home folder and a default transcript
 * folder, and makeSettingsRecord with encodeSettings turns values back into text. The tests fix
 * which inputs make a file unreadable, what survives a round trip, the order of keys in the text,
 * and which optional keys stay out of the file until chosen. The raw values and display strings of
 * AutomationTrigger are checked last.
 */
#include "settings/Settings.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// Fixed paths let resolve results be compared exactly; neither folder needs to exist.
const std::filesystem::path kDefaultFolder = "/home/ada/.local/share/quillmere/transcripts";
const std::filesystem::path kHome = "/home/ada";
// The \n inside the raw string is a JSON escape, so the decoded command holds a real newline and
// matches the C++ literal checked below.
const char* const kAutomation =
    R"({"id": "0F6B3E2A-1C4D-4E5F-8A9B-0C1D2E3F4A5B", "name": "Notify", "trigger": "meeting_completed",
        "command": "notify-send done\necho ok", "isEnabled": false})";

TEST(SettingsFile, DecodesEveryKeyAndTreatsNullAsAbsent) {
    auto settings = decodeSettings(std::string(R"({
        "outputDirectory": "~/Meetings", "selectedModel": "large-v3", "floatPanelOnTop": true,
        "selectedMicDeviceUID": null, "autoDetectMeetings": false, "watchedApps": ["b", "a"],
        "autoStartTranscription": null, "automations": [)") +
                                   kAutomation + R"(], "hasCompletedOnboarding": true})");
    ASSERT_TRUE(settings) << settings.error().description();
    EXPECT_EQ(settings->outputDirectory, "~/Meetings");
    EXPECT_EQ(settings->selectedModel, "large-v3");
    EXPECT_EQ(settings->floatPanelOnTop, true);
    // A null value reads as if the key were absent, not as an error.
    EXPECT_FALSE(settings->selectedMicDeviceUID.has_value());
    EXPECT_EQ(settings->autoDetectMeetings, false);
    // Decoding keeps the file's order; sorting happens only when encoding.
    EXPECT_EQ(settings->watchedApps, (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(settings->autoStartTranscription.has_value());
    ASSERT_TRUE(settings->automations.has_value());
    ASSERT_EQ(settings->automations->size(), 1u);
    const Automation& automation = settings->automations->front();
    EXPECT_EQ(automation.id.toString(), "0F6B3E2A-1C4D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(automation.name, "Notify");
    EXPECT_EQ(automation.trigger, AutomationTrigger::meetingCompleted);
    EXPECT_EQ(automation.command, "notify-send done\necho ok");
    EXPECT_FALSE(automation.isEnabled);
    EXPECT_EQ(settings->hasCompletedOnboarding, true);
    EXPECT_TRUE(settings->unknownKeys.empty());
}

TEST(SettingsFile, WrongTypesBadAutomationsAndBrokenJsonMakeTheFileUnreadable) {
    const std::string broken[] = {
        R"({"floatPanelOnTop": "yes"})",
        R"({"selectedModel": 3})",
        R"({"watchedApps": "us.zoom.xos"})",
        R"({"watchedApps": ["a", null]})",
        R"({"outputDirectory": {"path": "/x"}})",
        R"({"automations": [{"id": "0F6B3E2A-1C4D-4E5F-8A9B-0C1D2E3F4A5B", "name": "x", "trigger": "meeting_started", "command": "x"}]})",
        R"({"automations": [{"id": "0F6B3E2A-1C4D-4E5F-8A9B-0C1D2E3F4A5B", "name": "x", "trigger": 7, "command": "x", "isEnabled": true}]})",
        R"({"automations": [{"id": "not-a-uuid", "name": "x", "trigger": "meeting_started", "command": "x", "isEnabled": true}]})",
        R"({"automations": [{"id": "0F6B3E2A-1C4D-4E5F-8A9B-0C1D2E3F4A5B", "name": null, "trigger": "meeting_started", "command": "x", "isEnabled": true}]})",
        R"({"selectedModel": "small.en")",
        R"([])",
        "",
        "\xFF",
    };
    for (const auto& text : broken) {
        auto settings = decodeSettings(text);
        EXPECT_FALSE(settings) << text;
        // The error is read only on failure, and every failure carries a description.
        if (!settings) {
            EXPECT_FALSE(settings.error().description().empty());
        }
    }
    // The description names the offending key.
    EXPECT_NE(decodeSettings(broken[0]).error().description().find("floatPanelOnTop"), std::string::npos);
}

TEST(SettingsFile, UnknownKeysAreKeptAndWrittenBack) {
    auto settings = decodeSettings(R"({"floatWindowOnTop": true, "futureSetting": {"nested": [1, 2]}})");
    ASSERT_TRUE(settings);
    // floatWindowOnTop is not this release's key, so it does not set floatPanelOnTop but is
    // written back as found.
    EXPECT_FALSE(settings->floatPanelOnTop.has_value());
    const auto written = nlohmann::json::parse(encodeSettings(*settings));
    EXPECT_EQ(written["floatWindowOnTop"], true);
    EXPECT_EQ(written["futureSetting"]["nested"][1], 2);
}

// A newer release's automations: one with a trigger this release does not
// know, and a known one with a member it does not know. Neither makes the
// file unreadable, only the known one runs, and both are written back whole.
TEST(SettingsFile, ANewerReleasesAutomationsAreKeptAndWrittenBack) {
    const std::string text = R"({"automations": [
        {"id": "0F6B3E2A-1C4D-4E5F-8A9B-0C1D2E3F4A5B", "name": "Notes", "trigger": "meeting_completed",
         "command": "notify", "isEnabled": true, "delaySeconds": 30},
        {"id": "1A2B3C4D-1C4D-4E5F-8A9B-0C1D2E3F4A5B", "name": "Paused", "trigger": "meeting_paused",
         "command": "pause-music", "isEnabled": true, "future": {"a": [1]}}
    ]})";
    auto settings = decodeSettings(text);
    ASSERT_TRUE(settings) << settings.error().description();
    ASSERT_TRUE(settings->automations.has_value());
    // Only the automation with a known trigger is decoded; the meeting_paused one is kept for
    // writing back.
    ASSERT_EQ(settings->automations->size(), 1u);
    EXPECT_EQ(settings->automations->front().name, "Notes");

    const auto written = nlohmann::json::parse(encodeSettings(*settings));
    const auto expected = nlohmann::json::parse(text);
    // Encoding restores both automations exactly, including members this release ignores.
    EXPECT_EQ(written["automations"], expected["automations"]);

    // The user deletes the known automation here: the newer one stays.
    settings->automations->clear();
    const auto afterDelete = nlohmann::json::parse(encodeSettings(*settings));
    ASSERT_EQ(afterDelete["automations"].size(), 1u);
    // Deleting every known automation leaves the one this release could not read.
    EXPECT_EQ(afterDelete["automations"][0], expected["automations"][1]);

    // Edited here, the known automation keeps the newer member but takes the edit.
    auto again = decodeSettings(text);
    ASSERT_TRUE(again);
    again->automations->front().command = "notify --loud";
    const auto afterEdit = nlohmann::json::parse(encodeSettings(*again));
    EXPECT_EQ(afterEdit["automations"][0]["command"], "notify --loud");
    // An edited automation is written with the edit and still carries the member it could not
    // read.
    EXPECT_EQ(afterEdit["automations"][0]["delaySeconds"], 30);
}

TEST(SettingsFile, EncodingSortsKeysAndWatchedApps) {
    SettingsValues values;
    values.outputDirectory = "/data/transcripts";
    values.watchedApps = {"zeta", "alpha", "com.apple.FaceTime"};
    Automation automation;
    automation.name = "Start";
    values.automations = {automation};
    // A default Automation and an unsorted set show what encoding fills in and reorders.
    const std::string text = encodeSettings(makeSettingsRecord(values));
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json.size(), 9u);
    EXPECT_EQ(json["watchedApps"], (nlohmann::json{"alpha", "com.apple.FaceTime", "zeta"}));
    EXPECT_EQ(json["floatPanelOnTop"], false);
    EXPECT_EQ(json["outputDirectory"], "/data/transcripts");
    // A default-constructed automation has the meeting_started trigger.
    EXPECT_EQ(json["automations"][0]["trigger"], "meeting_started");
    // The id written is the automation's own id, so an edit can be matched back on the next load.
    EXPECT_EQ(json["automations"][0]["id"], automation.id.toString());
    // Keys appear in sorted order in the text itself.
    size_t previous = 0;
    for (const char* key : {"\"autoDetectMeetings\"", "\"autoStartTranscription\"", "\"automations\"",
                            "\"floatPanelOnTop\"", "\"hasCompletedOnboarding\"", "\"outputDirectory\"",
                            "\"selectedMicDeviceUID\"", "\"selectedModel\"", "\"watchedApps\""}) {
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GE(at, previous) << key;
        previous = at;
    }
    // Round trip.
    auto decoded = decodeSettings(text);
    ASSERT_TRUE(decoded);
    // Automations decoded from the text resolve to the same list that was encoded.
    EXPECT_EQ(resolve(*decoded, kDefaultFolder, kHome).automations, values.automations);
}

TEST(SettingsResolve, DefaultsAndRules) {
    // nullopt stands for no file at all and yields every default.
    const SettingsValues defaults = resolve(std::nullopt, kDefaultFolder, kHome);
    EXPECT_EQ(defaults.outputDirectory, kDefaultFolder);
    EXPECT_EQ(defaults.selectedModel, WhisperModel::mediumEn);
    EXPECT_FALSE(defaults.floatWindowOnTop);
    EXPECT_EQ(defaults.selectedMicDeviceUID, "");
    EXPECT_TRUE(defaults.autoDetectMeetings);
    EXPECT_EQ(defaults.watchedApps,
              (std::set<std::string>{"us.zoom.xos", "com.microsoft.teams2", "com.tinyspeck.slackmacgap",
                                     "com.webex.meetingmanager", "com.apple.FaceTime"}));
    EXPECT_TRUE(defaults.autoStartTranscription);
    EXPECT_TRUE(defaults.automations.empty());
    EXPECT_FALSE(defaults.hasCompletedOnboarding);

    struct ModelCase {
        const char* raw;
        WhisperModel model;
    };
    // Only exact, lower-case names match; anything else, including an empty name, falls back to
    // mediumEn.
    for (const auto& c : {ModelCase{"small.en", WhisperModel::smallEn}, ModelCase{"large-v3", WhisperModel::largev3},
                          ModelCase{"medium.en", WhisperModel::mediumEn}, ModelCase{"tiny", WhisperModel::mediumEn},
                          ModelCase{"Medium.en", WhisperModel::mediumEn}, ModelCase{"", WhisperModel::mediumEn}}) {
        Settings record;
        record.selectedModel = c.raw;
        EXPECT_EQ(resolve(record, kDefaultFolder, kHome).selectedModel, c.model) << c.raw;
    }

    Settings record;
    // An explicitly empty list resolves to no watched apps, unlike an absent one.
    record.watchedApps = std::vector<std::string>{};
    EXPECT_TRUE(resolve(record, kDefaultFolder, kHome).watchedApps.empty());
}

// A hand-edited folder must not depend on where the application was started.
TEST(SettingsResolve, TranscriptFoldersAreAbsolute) {
    struct Case {
        const char* written;
        std::filesystem::path folder;
    };
    // "~" and "~/" mean the home folder, relative paths are joined to it and normalized, "~bob" is
    // just a relative name, absolute paths stay as written, and empty gives the default folder.
    const Case cases[] = {
        {"~/Meetings", "/home/ada/Meetings"},
        {"~", "/home/ada"},
        {"~/", "/home/ada"},
        {"~//Meetings", "/home/ada/Meetings"},
        {"Meetings/2025", "/home/ada/Meetings/2025"},
        {"./Meetings", "/home/ada/Meetings"},
        {"../shared/Meetings", "/home/shared/Meetings"},
        {"~bob/Meetings", "/home/ada/~bob/Meetings"},  // only the user's own home is "~"
        {"/srv/meetings", "/srv/meetings"},
        {"/srv/../srv/meetings/", "/srv/../srv/meetings/"},  // absolute paths stay as written
        {"", kDefaultFolder},
    };
    for (const auto& c : cases) {
        Settings record;
        record.outputDirectory = c.written;
        EXPECT_EQ(resolve(record, kDefaultFolder, kHome).outputDirectory, c.folder) << c.written;
    }
}

TEST(SettingsFile, AChosenSummaryModelRoundTripsAndIsLeftOutUntilChosen) {
    auto decoded = decodeSettings(R"({"summaryModel": "llama-3.2-3b-instruct"})");
    ASSERT_TRUE(decoded.ok());
    const SettingsValues values = resolve(*decoded, kDefaultFolder, kHome);
    EXPECT_EQ(values.summaryModel, "llama-3.2-3b-instruct");
    // A chosen summary model is written back; with the default it is left out of the file.
    EXPECT_NE(encodeSettings(makeSettingsRecord(values)).find(R"("summaryModel": "llama-3.2-3b-instruct")"),
              std::string::npos);
    // summaryModel is a key of this release, so it is not collected as unknown.
    EXPECT_TRUE(decoded->unknownKeys.empty()) << "a key of this release, not a stranger's";
    EXPECT_EQ(encodeSettings(makeSettingsRecord(resolve(std::nullopt, kDefaultFolder, kHome))).find("summaryModel"),
              std::string::npos);
}

TEST(SettingsFile, AChosenSpeechModelRoundTripsAndIsLeftOutUntilChosen) {
    auto decoded = decodeSettings(R"({"selectedModel": "small.en", "speechModel": "tiny.en-converted"})");
    ASSERT_TRUE(decoded.ok());
    const SettingsValues values = resolve(*decoded, kDefaultFolder, kHome);
    EXPECT_EQ(values.selectedModel, WhisperModel::smallEn);
    // speechModel is read alongside selectedModel; neither replaces the other.
    EXPECT_EQ(values.speechModel, "tiny.en-converted");
    EXPECT_NE(encodeSettings(makeSettingsRecord(values)).find(R"("speechModel": "tiny.en-converted")"),
              std::string::npos);
    EXPECT_TRUE(decoded->unknownKeys.empty()) << "a key of this release, not a stranger's";

    EXPECT_EQ(resolve(std::nullopt, kDefaultFolder, kHome).speechModel, "");
    // An empty speechModel, the default, keeps the key out of the file.
    EXPECT_EQ(encodeSettings(makeSettingsRecord(resolve(std::nullopt, kDefaultFolder, kHome))).find("speechModel"),
              std::string::npos);
}

TEST(SettingsFile, OtherMarkdownFilesAreOffUntilTurnedOnAndRoundTrip) {
    EXPECT_FALSE(resolve(std::nullopt, kDefaultFolder, kHome).includeOtherMarkdownFiles);
    auto decoded = decodeSettings(R"({"includeOtherMarkdownFiles": true})");
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(decoded->unknownKeys.empty());
    const SettingsValues values = resolve(*decoded, kDefaultFolder, kHome);
    EXPECT_TRUE(values.includeOtherMarkdownFiles);
    auto again = decodeSettings(encodeSettings(makeSettingsRecord(values)));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(resolve(*again, kDefaultFolder, kHome).includeOtherMarkdownFiles);
    // A non-boolean value makes the file unreadable.
    EXPECT_FALSE(decodeSettings(R"({"includeOtherMarkdownFiles": "yes"})").ok());
}

TEST(SettingsFile, TheLanguageRoundTripsAndAnUnknownOneMeansAutomatic) {
    const SettingsValues defaults = resolve(std::nullopt, kDefaultFolder, kHome);
    EXPECT_EQ(defaults.language, "auto");
    EXPECT_FALSE(defaults.translateToEnglish);
    EXPECT_EQ(defaults.lastLanguage, "en");
    // Files stay as they were until a language is chosen.
    const std::string untouched = encodeSettings(makeSettingsRecord(defaults));
    EXPECT_EQ(untouched.find("language"), std::string::npos) << untouched;
    EXPECT_EQ(untouched.find("translate"), std::string::npos) << untouched;

    auto decoded = decodeSettings(R"({"language": "DE", "translateToEnglish": true, "lastLanguage": "fr"})");
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(decoded->unknownKeys.empty());
    const SettingsValues values = resolve(*decoded, kDefaultFolder, kHome);
    // The language is lower-cased on resolve, while lastLanguage keeps the value given.
    EXPECT_EQ(values.language, "de");
    EXPECT_TRUE(values.translateToEnglish);
    EXPECT_EQ(values.lastLanguage, "fr");
    auto again = decodeSettings(encodeSettings(makeSettingsRecord(values)));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->language, "de");
    EXPECT_EQ(again->translateToEnglish, true);
    EXPECT_EQ(again->lastLanguage, "fr");

    auto unknown = decodeSettings(R"({"language": "klingon", "lastLanguage": "tlh"})");
    ASSERT_TRUE(unknown.ok());
    // An unrecognized language resolves to "auto" and an unrecognized last language to "en";
    // neither makes the file unreadable.
    EXPECT_EQ(resolve(*unknown, kDefaultFolder, kHome).language, "auto");
    EXPECT_EQ(resolve(*unknown, kDefaultFolder, kHome).lastLanguage, "en");
    // A language that is not a string does.
    EXPECT_FALSE(decodeSettings(R"({"language": 7})").ok());
}

TEST(SettingsFile, BrowserCallsArePerFamilyOnUnlessTurnedOff) {
    auto decoded = decodeSettings(R"({"browserCalls": {"chrome": false, "firefox": true}})");
    ASSERT_TRUE(decoded.ok());
    const SettingsValues values = resolve(*decoded, kDefaultFolder, kHome);
    // Families map to on or off exactly as written; families not listed are not added.
    EXPECT_EQ(values.browserCalls, (std::map<std::string, bool>{{"chrome", false}, {"firefox", true}}));
    EXPECT_NE(encodeSettings(makeSettingsRecord(values)).find(R"("chrome": false)"), std::string::npos);
    EXPECT_TRUE(decoded->unknownKeys.empty());

    // Absent: every family watched, and the file stays as it was.
    EXPECT_TRUE(resolve(std::nullopt, kDefaultFolder, kHome).browserCalls.empty());
    EXPECT_EQ(encodeSettings(makeSettingsRecord(resolve(std::nullopt, kDefaultFolder, kHome))).find("browserCalls"),
              std::string::npos);

    // The value must be an object of booleans; an array or a string value is unreadable.
    for (const char* bad : {R"({"browserCalls": ["firefox"]})", R"({"browserCalls": {"firefox": "no"}})"}) {
        EXPECT_FALSE(decodeSettings(bad).ok()) << bad;
    }
}

TEST(AutomationTrigger, RawValuesNamesAndOrder) {
    // The first trigger in kAllAutomationTriggers is meeting_started.
    EXPECT_EQ(kAllAutomationTriggers[0], AutomationTrigger::meetingStarted);
    EXPECT_EQ(rawValue(AutomationTrigger::meetingStarted), "meeting_started");
    EXPECT_EQ(displayName(AutomationTrigger::meetingCompleted), "Meeting Completed");
    EXPECT_EQ(symbolName(AutomationTrigger::meetingStarted), "play.circle.fill");
    EXPECT_EQ(triggerDescription(AutomationTrigger::meetingCompleted),
              "Runs when a recording ends and the transcript is exported");
    EXPECT_EQ(automationTriggerFromRawValue("meeting_completed"), AutomationTrigger::meetingCompleted);
    // Parsing raw trigger values is case-sensitive.
    EXPECT_FALSE(automationTriggerFromRawValue("Meeting_Started").has_value());
}

}  // namespace
}  // namespace quillmere

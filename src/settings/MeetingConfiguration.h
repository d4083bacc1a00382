#pragma once

// The user's settings: the observable values loaded from settings.json at
// start-up (or taken over from the user-defaults store of older releases) and
// written back to the file after every assignment.
//
// The application creates one object at start-up and hands it to the services
// that need it. Main thread only.

#include "platform/Subscription.h"
#include "platform/UserPaths.h"
#include "settings/Settings.h"
#include "settings/UserDefaults.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

class MeetingConfiguration;

// One setting. set() stores the value, tells the observers and saves the
// settings file before it returns.
template <class T>
class Setting {
public:
    const T& get() const { return value_; }

    void set(T value) {
        value_ = std::move(value);
        const T current = value_;  // observers may assign again while being told
        observers_.notify(current);
        afterAssign_();
    }

    // The observer is called with the new value after each assignment, until
    // the returned subscription is destroyed.
    Subscription observe(std::function<void(const T&)> observer) { return observers_.subscribe(std::move(observer)); }

private:
    friend class MeetingConfiguration;
    Setting(T initial, std::function<void()> afterAssign)
        : value_(std::move(initial)), afterAssign_(std::move(afterAssign)) {}

    T value_;
    ObserverList<T> observers_;
    std::function<void()> afterAssign_;
};

struct SettingsLocations {
    std::filesystem::path settingsFile;
    std::filesystem::path userDefaultsFile;
    std::filesystem::path defaultOutputDirectory;
    // Where "~" and relative transcript folders point.
    std::filesystem::path homeDir = UserPaths::userHome();

    static SettingsLocations from(const UserPaths& paths) {
        return {paths.settingsFile(), paths.userDefaultsFile(), paths.defaultTranscriptsDir(), paths.homeDir};
    }
};

class MeetingConfiguration {
public:
    // Start-up: reads the settings file (an unreadable one is logged and moved
    // aside), else migrates the user-defaults store, applies the defaults and
    // saves, so that the file then holds every key.
    explicit MeetingConfiguration(const SettingsLocations& locations);
    explicit MeetingConfiguration(const UserPaths& paths) : MeetingConfiguration(SettingsLocations::from(paths)) {}
    MeetingConfiguration(const MeetingConfiguration&) = delete;
    MeetingConfiguration& operator=(const MeetingConfiguration&) = delete;

    // The process's one object, for the application entry; everything else
    // receives the object it works with.
    static MeetingConfiguration& shared();

    Setting<std::filesystem::path> outputDirectory;  // the transcript folder
    Setting<WhisperModel> selectedModel;
    Setting<bool> floatWindowOnTop;             // stored as "floatPanelOnTop"
    Setting<std::string> selectedMicDeviceUID;  // empty: the system's default input
    Setting<bool> autoDetectMeetings;
    Setting<std::set<std::string>> watchedApps;  // application ids (MeetingApp raw values)
    Setting<bool> autoStartTranscription;
    Setting<std::vector<Automation>> automations;
    Setting<bool> hasCompletedOnboarding;
    Setting<std::string> speechModel;   // empty: selectedModel's own model
    Setting<std::string> summaryModel;  // empty: the summary catalogue's default
    Setting<bool> keepAudioRecordings;  // the audio of each meeting kept next to its transcript
    // Search also reads Markdown files of the transcript folder that are not
    // meetings; the meeting list leaves them out either way.
    Setting<bool> includeOtherMarkdownFiles;
    // "auto" or a language code (parseLanguageChoice); read when a recording
    // starts, so a change applies to the next recording.
    Setting<std::string> language;
    Setting<bool> translateToEnglish;
    Setting<std::string> lastLanguage;  // the last recording's language
    // Calls in a browser watched per family ("firefox" -> false when off); a
    // family that is absent is watched.
    Setting<std::map<std::string, bool>> browserCalls;
    // "Summarize meetings after they end", as the user chose it; unset until
    // they do. summarizesAfterMeetings() is what it means.
    Setting<std::optional<bool>> summarizeAfterMeetings;
    // Off without a summary model; with one, the user's choice, on by default.
    bool summarizesAfterMeetings(bool summaryModelPresent) const {
        return summaryModelPresent && summarizeAfterMeetings.get().value_or(true);
    }
    bool watchesBrowserCalls(std::string_view family) const {
        const auto& families = browserCalls.get();
        const auto found = families.find(std::string(family));
        return found == families.end() || found->second;
    }

    const std::filesystem::path& storageURL() const { return locations_.settingsFile; }
    SettingsValues values() const;

    // Writes every setting; false (and a log line) when that fails. The
    // values in memory stay either way.
    bool save();

    // The record in `file`; nullopt when there is no file or it cannot be
    // read or decoded (logged, and then moved aside so no save overwrites it).
    static std::optional<Settings> load(const std::filesystem::path& file);
    // The four settings older releases kept in the user-defaults store, which
    // are removed from it; nullopt when it holds no such settings.
    static std::optional<Settings> migrateFromUserDefaults(UserDefaults& defaults);

private:
    // A transcript folder the user wrote as "~/Meetings" (or relative) and
    // the folder it means: saved as written while the setting keeps that folder.
    struct WrittenFolder {
        std::string text;
        std::filesystem::path resolved;
    };
    struct StartUp {
        SettingsValues values;
        nlohmann::json unknownKeys = nlohmann::json::object();
        nlohmann::json unreadAutomations = nlohmann::json::array();
        std::map<std::string, nlohmann::json> automationUnknownKeys;
        bool migrated = false;
        std::optional<WrittenFolder> writtenFolder;
    };
    static StartUp startUp(const SettingsLocations& locations);
    MeetingConfiguration(const SettingsLocations& locations, StartUp state);

    SettingsLocations locations_;
    nlohmann::json unknownKeys_;
    nlohmann::json unreadAutomations_;
    std::map<std::string, nlohmann::json> automationUnknownKeys_;
    std::optional<WrittenFolder> writtenFolder_;
};

}  // namespace quillmere

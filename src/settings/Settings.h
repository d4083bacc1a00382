#pragma once

// The settings file record and how it becomes the settings.
//
// settings.json holds one object; every key is optional, and a missing key or
// null means "use the default". A present key with a value of the wrong type
// makes the whole file unreadable. Keys this release does not know are kept
// and written back, so a newer release's settings survive a downgrade; so are
// automations with a trigger it does not know, and unknown members of known
// automations.

#include "automation/Automation.h"
#include "model/MeetingJson.h"
#include "model/WhisperModel.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The meeting applications detection watches unless the user chose otherwise.
inline const std::set<std::string>& defaultWatchedApps() {
    static const std::set<std::string> apps{"us.zoom.xos", "com.microsoft.teams2", "com.tinyspeck.slackmacgap",
                                            "com.webex.meetingmanager", "com.apple.FaceTime"};
    return apps;
}

struct Settings {
    std::optional<std::string> outputDirectory;  // a file-system path
    std::optional<std::string> selectedModel;    // a WhisperModel raw value
    std::optional<bool> floatPanelOnTop;         // the floatWindowOnTop setting
    std::optional<std::string> selectedMicDeviceUID;
    std::optional<bool> autoDetectMeetings;
    std::optional<std::vector<std::string>> watchedApps;
    std::optional<bool> autoStartTranscription;
    std::optional<std::vector<Automation>> automations;
    std::optional<bool> hasCompletedOnboarding;
    // A model to use instead of the one selectedModel names: a catalogue
    // variant (a quantized one) or an imported user model. Absent or empty:
    // selectedModel's.
    std::optional<std::string> speechModel;
    // The summary model chosen: a catalogue model's name or a GGUF file of the
    // models folder. Absent or empty: the catalogue's default when present.
    std::optional<std::string> summaryModel;
    // Keep each meeting's audio next to its transcript (off when absent).
    std::optional<bool> keepAudioRecordings;
    // Search also Markdown files in the transcript folder that are not
    // meetings (off when absent); the meeting list never shows them.
    std::optional<bool> includeOtherMarkdownFiles;
    // The spoken language: "auto" (detected in each recording) or a code.
    std::optional<std::string> language;
    // Transcripts written in English whatever is spoken (off when absent).
    std::optional<bool> translateToEnglish;
    // The language the last recording was in: what detection falls back to
    // while it hears no speech.
    std::optional<std::string> lastLanguage;
    // Calls in a browser, per browser family ("firefox": false); a family
    // that is absent is watched.
    std::optional<std::map<std::string, bool>> browserCalls;
    // Summarize each meeting on this computer once it ends. Absent: on while
    // a summary model is installed, off without one.
    std::optional<bool> summarizeAfterMeetings;
    // Members of the file this release does not know, written back as they were.
    nlohmann::json unknownKeys = nlohmann::json::object();
    // Automations with a trigger this release does not know (a newer
    // release's): never run here, written back as they were after the others.
    nlohmann::json unreadAutomations = nlohmann::json::array();
    // Members of the known automations this release does not know, by the
    // automation's id, written back into the same automation.
    std::map<std::string, nlohmann::json> automationUnknownKeys;
};

Decoded<Settings> decodeSettings(std::string_view text);
// Pretty-printed with sorted keys; "watchedApps" sorted; absent fields left out.
std::string encodeSettings(const Settings& settings);

// The settings with every default applied.
struct SettingsValues {
    std::filesystem::path outputDirectory;
    WhisperModel selectedModel = WhisperModel::mediumEn;
    bool floatWindowOnTop = false;
    std::string selectedMicDeviceUID;
    bool autoDetectMeetings = true;
    std::set<std::string> watchedApps = defaultWatchedApps();
    bool autoStartTranscription = true;
    std::vector<Automation> automations;
    bool hasCompletedOnboarding = false;
    std::string speechModel;   // empty: selectedModel's own model
    std::string summaryModel;  // empty: the summary catalogue's default
    bool keepAudioRecordings = false;
    bool includeOtherMarkdownFiles = false;
    std::string language = "auto";  // "auto" or a known code
    bool translateToEnglish = false;
    std::string lastLanguage = "en";             // a known code
    std::map<std::string, bool> browserCalls;    // absent family: watched
    std::optional<bool> summarizeAfterMeetings;  // unset: follows whether a summary model is installed
};

// Absent record or field: the default. The transcript folder goes through
// resolveTranscriptFolder; an unknown model name means the recommended model,
// an unknown language automatic detection (English for the last language).
SettingsValues resolve(const std::optional<Settings>& record, const std::filesystem::path& defaultOutputDirectory,
                       const std::filesystem::path& homeDir);

// A transcript folder as written in the settings file, made absolute: "~" and
// "~/..." are in `homeDir`, and so is a relative path (never the folder the
// application happened to start in). An empty text means the default folder.
std::filesystem::path resolveTranscriptFolder(std::string_view written,
                                              const std::filesystem::path& defaultOutputDirectory,
                                              const std::filesystem::path& homeDir);

// A record with every field present, for saving.
Settings makeSettingsRecord(const SettingsValues& values);

}  // namespace quillmere

/*
 * Converts between settings.json text and the Settings record, and resolves a record into the
 * values the application uses. Decoding walks the JSON with small readers that throw DecodeFailure
 * with a dotted path, and the public entry points turn that into a JsonDecodingError. Keys,
 * automation members and automations with triggers this release does not know are kept aside in
 * the record so that encodeSettings() writes them back. resolve() fills defaults for what is
 * absent or unusable, and makeSettingsRecord() goes the other way, leaving out optional keys that
 * still hold their defaults.
 */
#include "settings/Settings.h"

#include "model/Language.h"

#include <algorithm>

namespace quillmere {

namespace {

using nlohmann::json;

// Thrown inside the readers and caught only by the two public decoders. `path` names the failing
// value, for example "automations[1].trigger".
struct DecodeFailure {
    std::string path;
    std::string message;
};

// type_name() gives nlohmann's own name for the found type, for example "number" or "null".
[[noreturn]] void wrongType(const std::string& path, const char* expected, const json& found) {
    throw DecodeFailure{path, std::string("expected ") + expected + ", found " + found.type_name()};
}

std::string readString(const json& value, const std::string& path) {
    if (!value.is_string()) wrongType(path, "a string", value);
    return value.get<std::string>();
}

bool readBool(const json& value, const std::string& path) {
    if (!value.is_boolean()) wrongType(path, "true or false", value);
    return value.get<bool>();
}

// Only a missing key fails here; a key that is present with the wrong type is reported by the
// reader that follows.
const json& requiredKey(const json& object, const char* key, const std::string& path) {
    auto found = object.find(key);
    if (found == object.end()) throw DecodeFailure{path, std::string("missing required key \"") + key + "\""};
    return *found;
}

// All five members are required, and the first one that is missing or wrong fails the whole
// automation. `path` is a prefix such as "automations[0]", and each member appends ".id", ".name"
// and so on.
Automation decodeAutomation(const json& value, const std::string& path) {
    if (!value.is_object()) wrongType(path, "an object", value);
    Automation automation;
    const std::string idText = readString(requiredKey(value, "id", path), path + ".id");
    auto id = Uuid::parse(idText);
    // A string that does not parse as a UUID fails here, even though it passed readString().
    if (!id) throw DecodeFailure{path + ".id", "expected a UUID string"};
    automation.id = *id;
    automation.name = readString(requiredKey(value, "name", path), path + ".name");
    const std::string trigger = readString(requiredKey(value, "trigger", path), path + ".trigger");
    auto parsedTrigger = automationTriggerFromRawValue(trigger);
    if (!parsedTrigger) throw DecodeFailure{path + ".trigger", "unknown trigger \"" + trigger + "\""};
    automation.trigger = *parsedTrigger;
    automation.command = readString(requiredKey(value, "command", path), path + ".command");
    automation.isEnabled = readBool(requiredKey(value, "isEnabled", path), path + ".isEnabled");
    return automation;
}

// Absent and null both mean "not set".
template <class Read>
auto optionalKey(const json& object, const char* key, Read read) -> std::optional<decltype(read(object, key))> {
    // The key itself is passed as the path, so a wrong type reports a bare name such as
    // "language".
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return read(*found, key);
}

// An example error: ["zoom", 3] fails at "watchedApps[1]" with "expected a string, found number".
// The element type is whatever `read` returns.
template <class Read>
auto readArray(const json& value, const std::string& path, Read read) {
    if (!value.is_array()) wrongType(path, "an array", value);
    std::vector<decltype(read(value, path))> out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) out.push_back(read(value[i], path + "[" + std::to_string(i) + "]"));
    return out;
}

// The eighteen keys that decodeSettings() reads. Every other top-level key goes into unknownKeys,
// and a key added to the decoder must also be listed here or it is stored twice.
constexpr std::array<const char*, 18> kKnownKeys{"outputDirectory",
                                                 "selectedModel",
                                                 "floatPanelOnTop",
                                                 "selectedMicDeviceUID",
                                                 "autoDetectMeetings",
                                                 "watchedApps",
                                                 "autoStartTranscription",
                                                 "automations",
                                                 "hasCompletedOnboarding",
                                                 "speechModel",
                                                 "summaryModel",
                                                 "keepAudioRecordings",
                                                 "includeOtherMarkdownFiles",
                                                 "language",
                                                 "translateToEnglish",
                                                 "lastLanguage",
                                                 "browserCalls",
                                                 "summarizeAfterMeetings"};

// Members that decodeAutomation() reads; any other member of an automation is kept as unknown.
constexpr std::array<const char*, 5> kAutomationKeys{"id", "name", "trigger", "command", "isEnabled"};

// A newer release's trigger: a well-formed automation whose trigger is a
// string this release does not know.
bool hasUnknownTrigger(const json& value) {
    // An object with no trigger, or a trigger that is not a string, returns false and is left to
    // decodeAutomation() to reject.
    if (!value.is_object()) return false;
    const auto trigger = value.find("trigger");
    return trigger != value.end() && trigger->is_string() &&
           !automationTriggerFromRawValue(trigger->get<std::string>()).has_value();
}

// The automations this release runs; those of a newer release's trigger and
// the unknown members of the others go into `settings` to be written back.
std::vector<Automation> readAutomations(const json& value, Settings& settings) {
    // An automation with a newer trigger is kept as raw JSON and skipped. Any other malformed
    // automation throws, which fails the whole settings file.
    const std::string path = "automations";
    if (!value.is_array()) wrongType(path, "an array", value);
    std::vector<Automation> automations;
    for (size_t i = 0; i < value.size(); ++i) {
        const json& item = value[i];
        if (hasUnknownTrigger(item)) {
            settings.unreadAutomations.push_back(item);
            continue;
        }
        automations.push_back(decodeAutomation(item, path + "[" + std::to_string(i) + "]"));
        json unknown = json::object();
        for (auto it = item.begin(); it != item.end(); ++it) {
            if (std::find(kAutomationKeys.begin(), kAutomationKeys.end(), it.key()) == kAutomationKeys.end()) {
                unknown[it.key()] = it.value();
            }
        }
        // Keyed by the id's string form. If two automations share an id, the later one's unknown
        // members replace the earlier one's.
        if (!unknown.empty()) settings.automationUnknownKeys[automations.back().id.toString()] = std::move(unknown);
    }
    return automations;
}

std::map<std::string, bool> readBoolMap(const json& value, const std::string& path) {
    if (!value.is_object()) wrongType(path, "an object", value);
    std::map<std::string, bool> out;
    // Any value that is not a boolean fails with a path such as "browserCalls.firefox".
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = readBool(it.value(), path + "." + it.key());
    return out;
}

}  // namespace

json toJson(const Automation& automation) {
    return json{{"id", automation.id.toString()},
                {"name", automation.name},
                {"trigger", std::string(rawValue(automation.trigger))},
                {"command", automation.command},
                {"isEnabled", automation.isEnabled}};
}

Decoded<Automation> automationFromJson(const json& value) {
    try {
        // The path starts empty, so errors read ".id", ".name" and so on, without an array prefix.
        return decodeAutomation(value, "");
    } catch (const DecodeFailure& failure) {
        return fail(JsonDecodingError{failure.path, failure.message});
    }
}

Decoded<Settings> decodeSettings(std::string_view text) {
    // Parsing with exceptions off turns malformed or truncated text into a discarded value instead
    // of a throw.
    json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return fail(JsonDecodingError{"", "not valid JSON (malformed or truncated)"});
    if (!document.is_object())
        return fail(JsonDecodingError{"", std::string("expected an object, found ") + document.type_name()});
    try {
        Settings settings;
        settings.outputDirectory = optionalKey(document, "outputDirectory", readString);
        settings.selectedModel = optionalKey(document, "selectedModel", readString);
        settings.floatPanelOnTop = optionalKey(document, "floatPanelOnTop", readBool);
        settings.selectedMicDeviceUID = optionalKey(document, "selectedMicDeviceUID", readString);
        settings.autoDetectMeetings = optionalKey(document, "autoDetectMeetings", readBool);
        settings.watchedApps = optionalKey(document, "watchedApps", [](const json& value, const std::string& path) {
            return readArray(value, path, readString);
        });
        settings.autoStartTranscription = optionalKey(document, "autoStartTranscription", readBool);
        // Read directly rather than through optionalKey(), because readAutomations() also fills
        // `settings` with what it sets aside.
        if (auto found = document.find("automations"); found != document.end() && !found->is_null()) {
            settings.automations = readAutomations(*found, settings);
        }
        settings.hasCompletedOnboarding = optionalKey(document, "hasCompletedOnboarding", readBool);
        settings.speechModel = optionalKey(document, "speechModel", readString);
        settings.summaryModel = optionalKey(document, "summaryModel", readString);
        settings.keepAudioRecordings = optionalKey(document, "keepAudioRecordings", readBool);
        settings.includeOtherMarkdownFiles = optionalKey(document, "includeOtherMarkdownFiles", readBool);
        settings.language = optionalKey(document, "language", readString);
        settings.translateToEnglish = optionalKey(document, "translateToEnglish", readBool);
        settings.lastLanguage = optionalKey(document, "lastLanguage", readString);
        settings.summarizeAfterMeetings = optionalKey(document, "summarizeAfterMeetings", readBool);
        settings.browserCalls = optionalKey(document, "browserCalls", readBoolMap);
        // Anything outside kKnownKeys is copied as is. For example, a newer release's "theme":
        // "dark" comes back out of encodeSettings() unchanged.
        for (auto it = document.begin(); it != document.end(); ++it) {
            if (std::find(kKnownKeys.begin(), kKnownKeys.end(), it.key()) == kKnownKeys.end()) {
                settings.unknownKeys[it.key()] = it.value();
            }
        }
        return settings;
    } catch (const DecodeFailure& failure) {
        return fail(JsonDecodingError{failure.path, failure.message});
    }
}

std::string encodeSettings(const Settings& settings) {
    // Unknown keys are the base, and known keys are written over them; decoding never puts a known
    // key among them.
    json document = settings.unknownKeys.is_object() ? settings.unknownKeys : json::object();
    if (settings.outputDirectory) document["outputDirectory"] = *settings.outputDirectory;
    if (settings.selectedModel) document["selectedModel"] = *settings.selectedModel;
    if (settings.floatPanelOnTop) document["floatPanelOnTop"] = *settings.floatPanelOnTop;
    if (settings.selectedMicDeviceUID) document["selectedMicDeviceUID"] = *settings.selectedMicDeviceUID;
    if (settings.autoDetectMeetings) document["autoDetectMeetings"] = *settings.autoDetectMeetings;
    if (settings.watchedApps) {
        auto apps = *settings.watchedApps;
        // Sorted so the written order does not depend on the vector's order.
        std::sort(apps.begin(), apps.end());
        document["watchedApps"] = apps;
    }
    if (settings.autoStartTranscription) document["autoStartTranscription"] = *settings.autoStartTranscription;
    // The array is written when there are unread automations even if the record has no automations
    // of its own, so these are not dropped.
    if (settings.automations || !settings.unreadAutomations.empty()) {
        json automations = json::array();
        for (const auto& automation : settings.automations.value_or(std::vector<Automation>{})) {
            json item = toJson(automation);
            if (auto kept = settings.automationUnknownKeys.find(automation.id.toString());
                kept != settings.automationUnknownKeys.end() && kept->second.is_object()) {
                for (auto it = kept->second.begin(); it != kept->second.end(); ++it) {
                    // A kept member is added only when the current encoding lacks it, so the five
                    // known members always come from the automation itself.
                    if (!item.contains(it.key())) item[it.key()] = it.value();
                }
            }
            automations.push_back(std::move(item));
        }
        if (settings.unreadAutomations.is_array()) {
            // Automations with unknown triggers are appended after the known ones, so their
            // position relative to the others is not kept.
            for (const auto& item : settings.unreadAutomations) automations.push_back(item);
        }
        document["automations"] = std::move(automations);
    }
    if (settings.hasCompletedOnboarding) document["hasCompletedOnboarding"] = *settings.hasCompletedOnboarding;
    if (settings.speechModel) document["speechModel"] = *settings.speechModel;
    if (settings.summaryModel) document["summaryModel"] = *settings.summaryModel;
    if (settings.keepAudioRecordings) document["keepAudioRecordings"] = *settings.keepAudioRecordings;
    if (settings.includeOtherMarkdownFiles) {
        document["includeOtherMarkdownFiles"] = *settings.includeOtherMarkdownFiles;
    }
    if (settings.language) document["language"] = *settings.language;
    if (settings.translateToEnglish) document["translateToEnglish"] = *settings.translateToEnglish;
    if (settings.lastLanguage) document["lastLanguage"] = *settings.lastLanguage;
    if (settings.summarizeAfterMeetings) document["summarizeAfterMeetings"] = *settings.summarizeAfterMeetings;
    if (settings.browserCalls) document["browserCalls"] = *settings.browserCalls;
    // nlohmann's objects keep their keys sorted. Strings that are not UTF-8
    // (a path can hold any bytes) are written with U+FFFD rather than failing.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::filesystem::path resolveTranscriptFolder(std::string_view written,
                                              const std::filesystem::path& defaultOutputDirectory,
                                              const std::filesystem::path& homeDir) {
    // Examples with home /Users/a: "" gives the default folder, "~" and "~/" give /Users/a, and
    // "~//Meetings" gives /Users/a/Meetings.
    if (written.empty()) return defaultOutputDirectory;
    // Only "~" on its own or followed by "/" counts as home. "~bob" does not match, so it becomes
    // /Users/a/~bob through the relative branch.
    if (written == "~" || written.substr(0, 2) == "~/") {
        written.remove_prefix(1);
        while (!written.empty() && written.front() == '/') written.remove_prefix(1);
        if (written.empty()) return homeDir;
        return (homeDir / written).lexically_normal();
    }
    const std::filesystem::path path(written);
    // An absolute path is returned without normalization, so "/x/../y" stays as written.
    if (path.is_absolute()) return path;
    // A relative path is taken from home and normalized. For example, "Notes/../Meetings" becomes
    // /Users/a/Meetings.
    return (homeDir / path).lexically_normal();
}

SettingsValues resolve(const std::optional<Settings>& record, const std::filesystem::path& defaultOutputDirectory,
                       const std::filesystem::path& homeDir) {
    SettingsValues values;
    values.outputDirectory = defaultOutputDirectory;
    // Without a record, every value other than the folder keeps SettingsValues' own default.
    if (!record) return values;
    if (record->outputDirectory) {
        values.outputDirectory = resolveTranscriptFolder(*record->outputDirectory, defaultOutputDirectory, homeDir);
    }
    if (record->selectedModel)
        values.selectedModel = whisperModelFromRawValue(*record->selectedModel).value_or(WhisperModel::mediumEn);
    values.floatWindowOnTop = record->floatPanelOnTop.value_or(false);
    values.selectedMicDeviceUID = record->selectedMicDeviceUID.value_or("");
    // These two are on when absent; the other booleans are off.
    values.autoDetectMeetings = record->autoDetectMeetings.value_or(true);
    if (record->watchedApps)
        values.watchedApps = std::set<std::string>(record->watchedApps->begin(), record->watchedApps->end());
    values.autoStartTranscription = record->autoStartTranscription.value_or(true);
    if (record->automations) values.automations = *record->automations;
    values.hasCompletedOnboarding = record->hasCompletedOnboarding.value_or(false);
    values.speechModel = record->speechModel.value_or("");
    values.summaryModel = record->summaryModel.value_or("");
    values.keepAudioRecordings = record->keepAudioRecordings.value_or(false);
    values.includeOtherMarkdownFiles = record->includeOtherMarkdownFiles.value_or(false);
    if (record->language) {
        // A language that does not parse keeps the SettingsValues default instead of failing the
        // load.
        if (auto choice = parseLanguageChoice(*record->language)) values.language = *choice;
    }
    values.translateToEnglish = record->translateToEnglish.value_or(false);
    // Copied as an optional, so "never chosen" survives. summarizesAfterMeetings() turns that into
    // a default of on.
    values.summarizeAfterMeetings = record->summarizeAfterMeetings;
    // An unrecognised code is ignored and the default value stays.
    if (record->lastLanguage && findSpokenLanguage(*record->lastLanguage) != nullptr)
        values.lastLanguage = *record->lastLanguage;
    if (record->browserCalls) values.browserCalls = *record->browserCalls;
    return values;
}

Settings makeSettingsRecord(const SettingsValues& values) {
    Settings record;
    // These first nine are always written, so the saved file shows them even at their defaults.
    record.outputDirectory = values.outputDirectory.string();
    record.selectedModel = std::string(rawValue(values.selectedModel));
    record.floatPanelOnTop = values.floatWindowOnTop;
    record.selectedMicDeviceUID = values.selectedMicDeviceUID;
    record.autoDetectMeetings = values.autoDetectMeetings;
    record.watchedApps = std::vector<std::string>(values.watchedApps.begin(), values.watchedApps.end());
    record.autoStartTranscription = values.autoStartTranscription;
    record.automations = values.automations;
    record.hasCompletedOnboarding = values.hasCompletedOnboarding;
    // Written only when chosen, so that files stay as they were for everyone else.
    if (!values.speechModel.empty()) record.speechModel = values.speechModel;
    if (!values.summaryModel.empty()) record.summaryModel = values.summaryModel;
    if (values.keepAudioRecordings) record.keepAudioRecordings = true;
    if (values.includeOtherMarkdownFiles) record.includeOtherMarkdownFiles = true;
    // Left out while the language is automatic. Likewise, lastLanguage is left out while it is
    // "en", so a record that omits it resolves back to the same value only if SettingsValues'
    // default is "en".
    if (!isAutomaticLanguage(values.language)) record.language = values.language;
    if (values.translateToEnglish) record.translateToEnglish = true;
    if (values.lastLanguage != "en") record.lastLanguage = values.lastLanguage;
    if (!values.browserCalls.empty()) record.browserCalls = values.browserCalls;
    // Copied as an optional: an unset choice stays out of the file, and an explicit false is
    // written.
    record.summarizeAfterMeetings = values.summarizeAfterMeetings;
    return record;
}

}  // namespace quillmere

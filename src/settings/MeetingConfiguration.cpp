/*
 * Builds the settings object at start-up and keeps the settings file in step with it. startUp()
 * reads the JSON file; a missing file falls back to the older user-defaults store, and an
 * unreadable one is moved aside first. resolve() then fills in defaults, and the private
 * constructor turns the result into Settings whose every assignment calls save(). Keys,
 * automations and automation members this release does not understand are carried from the loaded
 * record to each save, so they survive being rewritten. A transcript folder written as "~/..." or
 * relative is saved back in that form while it still resolves to the current folder.
 */
#include "settings/MeetingConfiguration.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <cerrno>
#include <sys/stat.h>

namespace quillmere {

namespace {

const Logger& configLog() {
    static const Logger log("Config");
    return log;
}

bool fileExists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<Settings> MeetingConfiguration::load(const std::filesystem::path& file) {
    struct stat info {};
    // Only "no such file" ends quietly with no record and no move. Any other stat failure, such as
    // permission denied, falls through so readFile reports it and the file is moved aside.
    if (::stat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;

    std::string problem;
    if (auto text = readFile(file)) {
        auto decoded = decodeSettings(*text);
        if (decoded) return std::move(decoded).value();
        problem = decoded.error().description();
    } else {
        problem = text.error().description();
    }
    // From here a file existed but could not be used, so the caller falls back to the
    // user-defaults store even though a settings file had been present.
    configLog().error("Failed to load settings: {}", problem);
    // The save at the end of start-up would replace the file; keep the user's
    // settings where they can be recovered.
    if (auto moved = moveAside(file, "unreadable")) {
        configLog().info("Kept the unreadable settings file as {}", moved->string());
    } else {
        configLog().error("Could not move the unreadable settings file aside: {}", moved.error());
    }
    return std::nullopt;
}

std::optional<Settings> MeetingConfiguration::migrateFromUserDefaults(UserDefaults& defaults) {
    // A store with neither the model string nor the onboarding key is treated as never having been
    // used. Either one alone is enough to migrate.
    if (!defaults.string("selectedModel") && !defaults.contains("hasCompletedOnboarding")) return std::nullopt;
    Settings record;
    record.outputDirectory = defaults.string("outputDirectory");
    record.selectedModel = defaults.string("selectedModel");
    record.floatPanelOnTop = defaults.boolean("floatPanelOnTop");
    record.hasCompletedOnboarding = defaults.boolean("hasCompletedOnboarding");
    // The keys are removed only after all four are copied, so a second start finds nothing and
    // does not migrate again.
    defaults.remove({"outputDirectory", "selectedModel", "floatPanelOnTop", "hasCompletedOnboarding"});
    return record;
}

MeetingConfiguration::StartUp MeetingConfiguration::startUp(const SettingsLocations& locations) {
    // Created first so that the save at the end of construction can write into the folder.
    ensureDirectoryExists(locations.settingsFile.parent_path());
    std::optional<Settings> record = load(locations.settingsFile);
    if (!record) {
        UserDefaults defaults(locations.userDefaultsFile);
        record = migrateFromUserDefaults(defaults);
    }
    StartUp state;
    state.values = resolve(record, locations.defaultOutputDirectory, locations.homeDir);
    if (record) {
        // Carried through unchanged so that save() writes back what this release did not
        // understand.
        state.unknownKeys = record->unknownKeys;
        state.unreadAutomations = record->unreadAutomations;
        state.automationUnknownKeys = record->automationUnknownKeys;
    }
    // A written folder is remembered only when its text differs from the resolved path. For
    // example, with home /Users/a, "~/Meetings" resolves to /Users/a/Meetings and is kept, while
    // "/Users/a/Meetings" resolves to itself and is not.
    if (record && record->outputDirectory && *record->outputDirectory != state.values.outputDirectory.string()) {
        state.writtenFolder = WrittenFolder{*record->outputDirectory, state.values.outputDirectory};
    }
    // The file is absent after a successful load only when the record came from the user-defaults
    // store, including after an unreadable file was moved aside, so this marks a migration.
    state.migrated = record.has_value() && !fileExists(locations.settingsFile);
    return state;
}

MeetingConfiguration::MeetingConfiguration(const SettingsLocations& locations)
    : MeetingConfiguration(locations, startUp(locations)) {}

// Every setting's after-assign hook is save(), which captures `this`; the object is not copyable,
// so the captured pointer stays its own.
MeetingConfiguration::MeetingConfiguration(const SettingsLocations& locations, StartUp state)
    : outputDirectory(std::move(state.values.outputDirectory), [this] { save(); }),
      selectedModel(state.values.selectedModel, [this] { save(); }),
      floatWindowOnTop(state.values.floatWindowOnTop, [this] { save(); }),
      selectedMicDeviceUID(std::move(state.values.selectedMicDeviceUID), [this] { save(); }),
      autoDetectMeetings(state.values.autoDetectMeetings, [this] { save(); }),
      watchedApps(std::move(state.values.watchedApps), [this] { save(); }),
      autoStartTranscription(state.values.autoStartTranscription, [this] { save(); }),
      automations(std::move(state.values.automations), [this] { save(); }),
      hasCompletedOnboarding(state.values.hasCompletedOnboarding, [this] { save(); }),
      speechModel(std::move(state.values.speechModel), [this] { save(); }),
      summaryModel(std::move(state.values.summaryModel), [this] { save(); }),
      keepAudioRecordings(state.values.keepAudioRecordings, [this] { save(); }),
      includeOtherMarkdownFiles(state.values.includeOtherMarkdownFiles, [this] { save(); }),
      language(std::move(state.values.language), [this] { save(); }),
      translateToEnglish(state.values.translateToEnglish, [this] { save(); }),
      lastLanguage(std::move(state.values.lastLanguage), [this] { save(); }),
      browserCalls(std::move(state.values.browserCalls), [this] { save(); }),
      summarizeAfterMeetings(state.values.summarizeAfterMeetings, [this] { save(); }),
      locations_(locations),
      unknownKeys_(std::move(state.unknownKeys)),
      unreadAutomations_(std::move(state.unreadAutomations)),
      automationUnknownKeys_(std::move(state.automationUnknownKeys)),
      writtenFolder_(std::move(state.writtenFolder)) {
    if (state.migrated) configLog().info("Migrated settings from UserDefaults to JSON");
    if (writtenFolder_) {
        configLog().info("Transcript folder \"{}\" is {}", writtenFolder_->text, writtenFolder_->resolved.string());
    }
    // Writes at once so the file holds every key and its defaults, including right after a
    // migration or after an unreadable file was moved aside.
    save();
}

MeetingConfiguration& MeetingConfiguration::shared() {
    // A function-local static: built on the first call from the environment's paths and kept for
    // the process's life.
    static MeetingConfiguration instance(UserPaths::fromEnvironment());
    return instance;
}

// A snapshot copied out of every setting; later assignments do not change it.
SettingsValues MeetingConfiguration::values() const {
    SettingsValues values;
    values.outputDirectory = outputDirectory.get();
    values.selectedModel = selectedModel.get();
    values.floatWindowOnTop = floatWindowOnTop.get();
    values.selectedMicDeviceUID = selectedMicDeviceUID.get();
    values.autoDetectMeetings = autoDetectMeetings.get();
    values.watchedApps = watchedApps.get();
    values.autoStartTranscription = autoStartTranscription.get();
    values.automations = automations.get();
    values.hasCompletedOnboarding = hasCompletedOnboarding.get();
    values.speechModel = speechModel.get();
    values.summaryModel = summaryModel.get();
    values.keepAudioRecordings = keepAudioRecordings.get();
    values.includeOtherMarkdownFiles = includeOtherMarkdownFiles.get();
    values.language = language.get();
    values.translateToEnglish = translateToEnglish.get();
    values.lastLanguage = lastLanguage.get();
    values.browserCalls = browserCalls.get();
    values.summarizeAfterMeetings = summarizeAfterMeetings.get();
    return values;
}

// The record is rebuilt from the current values on each call, so a failed save is made good by the
// next successful one.
bool MeetingConfiguration::save() {
    Settings record = makeSettingsRecord(values());
    record.unknownKeys = unknownKeys_;
    record.unreadAutomations = unreadAutomations_;
    record.automationUnknownKeys = automationUnknownKeys_;
    // Once the user picks a folder that resolves elsewhere, the written text no longer matches and
    // the resolved path is saved instead.
    if (writtenFolder_ && writtenFolder_->resolved == outputDirectory.get()) {
        record.outputDirectory = writtenFolder_->text;
    }
    std::string encoded;
    try {
        encoded = encodeSettings(record);
    } catch (const std::exception& error) {
        // The encoder's exceptions are caught here so that a setter, which calls save(), does not
        // throw.
        configLog().error("Failed to save settings: {}", std::string(error.what()));
        return false;
    }
    // Writes the whole file in one atomic replacement with private-file options, so a failed write
    // does not leave a partial file.
    auto written = writeFileAtomically(locations_.settingsFile, encoded, AtomicWriteOptions::privateFile());
    if (!written) {
        configLog().error("Failed to save settings: {}", written.error().description());
        return false;
    }
    return true;
}

}  // namespace quillmere

#include "detection/MeetingApp.h"

#include <memory>

#include <unordered_map>

namespace quillmere {

namespace {

struct AppNames {
    MeetingApp app;
    std::string_view rawValue;
    std::string_view displayName;
    std::string_view settingsKey = {};  // browsers only
};

constexpr std::array<AppNames, 12> kAppNames{{
    {MeetingApp::zoom, "us.zoom.xos", "Zoom"},
    {MeetingApp::teams, "com.microsoft.teams2", "Microsoft Teams"},
    {MeetingApp::slack, "com.tinyspeck.slackmacgap", "Slack"},
    {MeetingApp::webex, "com.webex.meetingmanager", "Webex"},
    {MeetingApp::facetime, "com.apple.FaceTime", "FaceTime"},
    {MeetingApp::firefox, "org.mozilla.firefox", "Firefox", "firefox"},
    {MeetingApp::chromium, "org.chromium.Chromium", "Chromium", "chromium"},
    {MeetingApp::chrome, "com.google.Chrome", "Google Chrome", "chrome"},
    {MeetingApp::brave, "com.brave.Browser", "Brave", "brave"},
    {MeetingApp::edge, "com.microsoft.Edge", "Microsoft Edge", "edge"},
    {MeetingApp::vivaldi, "com.vivaldi.Vivaldi", "Vivaldi", "vivaldi"},
    {MeetingApp::epiphany, "org.gnome.Epiphany", "Epiphany", "epiphany"},
}};

const AppNames& namesOf(MeetingApp app) {
    for (const auto& names : kAppNames) {
        if (names.app == app) return names;
    }
    return kAppNames.front();  // unreachable: every case is listed
}

// The kernel keeps only the first 15 bytes of a command name.
constexpr size_t kCommandNameLength = 15;

struct ProcessIndex {
    std::unordered_map<std::string_view, std::string_view> byExecutable;
    std::unordered_map<std::string_view, std::string_view> byCommandName;
    std::unordered_map<std::string_view, std::string_view> byFlatpakId;
    std::unordered_map<std::string_view, std::string_view> bySnapName;
};

const ProcessIndex& processIndex() {
    static const ProcessIndex index = [] {
        ProcessIndex built;
        for (const auto& signature : linuxClientSignatures()) {
            for (auto name : signature.processNames) {
                built.byExecutable.emplace(name, signature.appId);
                built.byCommandName.emplace(name.substr(0, kCommandNameLength), signature.appId);
            }
            for (auto id : signature.flatpakIds) built.byFlatpakId.emplace(id, signature.appId);
            for (auto name : signature.snapNames) built.bySnapName.emplace(name, signature.appId);
        }
        return built;
    }();
    return index;
}

}  // namespace

std::string_view rawValue(MeetingApp app) { return namesOf(app).rawValue; }

std::string_view displayName(MeetingApp app) { return namesOf(app).displayName; }

bool isBrowser(MeetingApp app) { return !namesOf(app).settingsKey.empty(); }

std::string_view browserSettingsKey(MeetingApp app) { return namesOf(app).settingsKey; }

std::optional<MeetingApp> meetingAppFromRawValue(std::string_view appId) {
    for (const auto& names : kAppNames) {
        if (names.rawValue == appId) return names.app;
    }
    return std::nullopt;
}

const std::set<std::string, std::less<>>& voiceTranscriptionApps() {
    // Never this application itself: a second process of ours (the command
    // line's `transcribe`, another subcommand) is not somebody dictating.
    static const std::set<std::string, std::less<>> apps{"com.brightwhorl.app"};
    return apps;
}

const std::vector<LinuxClientSignature>& linuxClientSignatures() {
    // Add a client here and detection knows it. Process names are matched
    // against the binary's file name, the first argument and the kernel's
    // (15-byte) command name; flatpak ids against the sandbox's application
    // id, snap names against the snap's scope.
    static const std::vector<LinuxClientSignature> signatures{
        {"us.zoom.xos", {"zoom", "ZoomLauncher"}, {"us.zoom.Zoom"}, {"zoom-client"}},
        {"com.microsoft.teams2",
         {"teams", "teams-insiders", "teams-for-linux"},
         {"com.microsoft.Teams", "com.github.IsmaelMartinez.teams_for_linux"},
         {"teams-for-linux"}},
        {"com.tinyspeck.slackmacgap", {"slack"}, {"com.slack.Slack"}, {"slack"}},
        {"com.webex.meetingmanager", {"CiscoCollabHost", "webex"}, {}, {}},
        {"com.apple.FaceTime", {}, {}, {}},
        // Browsers. Their content, GPU and audio helpers run the same binary
        // (Firefox's "Web Content" keeps firefox as its first argument). The
        // snap of Chromium runs a binary named chrome: its scope tells it from
        // Google Chrome.
        {"org.mozilla.firefox",
         {"firefox", "firefox-bin", "firefox-esr", "firefox.real"},
         {"org.mozilla.firefox"},
         {"firefox"}},
        {"org.chromium.Chromium", {"chromium", "chromium-browser"}, {"org.chromium.Chromium"}, {"chromium"}},
        {"com.google.Chrome", {"chrome", "google-chrome", "google-chrome-stable"}, {"com.google.Chrome"}, {}},
        {"com.brave.Browser", {"brave", "brave-browser"}, {"com.brave.Browser"}, {"brave"}},
        {"com.microsoft.Edge", {"msedge", "microsoft-edge", "microsoft-edge-stable"}, {"com.microsoft.Edge"}, {}},
        {"com.vivaldi.Vivaldi", {"vivaldi", "vivaldi-bin", "vivaldi-stable"}, {"com.vivaldi.Vivaldi"}, {"vivaldi"}},
        {"org.gnome.Epiphany", {"epiphany", "epiphany-browser"}, {"org.gnome.Epiphany"}, {"epiphany"}},
        // Dictation applications, so their microphone use is recognised.
        {"com.brightwhorl.app", {"brightwhorl"}, {"com.brightwhorl.app"}, {}},
    };
    return signatures;
}

std::optional<std::string> appIdOfProcess(const ProcessInfo& process) {
    const ProcessIndex& index = processIndex();
    auto lookUp = [](const auto& map, const std::string& name) -> std::optional<std::string> {
        if (name.empty()) return std::nullopt;
        const auto found = map.find(std::string_view(name));
        if (found == map.end()) return std::nullopt;
        return std::string(found->second);
    };
    // The sandbox names the application for certain; file names also catch
    // packagings the table does not list.
    if (auto id = lookUp(index.byFlatpakId, process.flatpakId)) return id;
    if (auto id = lookUp(index.bySnapName, process.snapName)) return id;
    if (auto id = lookUp(index.byExecutable, process.executableName)) return id;
    if (auto id = lookUp(index.byExecutable, process.argumentName)) return id;
    return lookUp(index.byCommandName, process.commandName);
}

}  // namespace quillmere

namespace quillmere {

std::function<bool(pid_t)> processBelongsTo(MeetingApp app, std::filesystem::path procRoot) {
    return [appId = std::string(rawValue(app)),
            scanner = std::make_shared<const ProcessScanner>(std::move(procRoot))](pid_t pid) {
        if (pid <= 0) return false;
        const auto process = scanner->readProcess(pid);
        return process && appIdOfProcess(*process) == appId;
    };
}

}  // namespace quillmere

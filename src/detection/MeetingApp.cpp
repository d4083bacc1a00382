#include "detection/MeetingApp.h"

#include <unordered_map>

namespace quillmere {

namespace {

struct AppNames {
    MeetingApp app;
    std::string_view rawValue;
    std::string_view displayName;
};

constexpr std::array<AppNames, 5> kAppNames{{
    {MeetingApp::zoom, "us.zoom.xos", "Zoom"},
    {MeetingApp::teams, "com.microsoft.teams2", "Microsoft Teams"},
    {MeetingApp::slack, "com.tinyspeck.slackmacgap", "Slack"},
    {MeetingApp::webex, "com.webex.meetingmanager", "Webex"},
    {MeetingApp::facetime, "com.apple.FaceTime", "FaceTime"},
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
        }
        return built;
    }();
    return index;
}

}  // namespace

std::string_view rawValue(MeetingApp app) { return namesOf(app).rawValue; }

std::string_view displayName(MeetingApp app) { return namesOf(app).displayName; }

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
    // (15-byte) command name; flatpak ids against the sandbox's application id.
    static const std::vector<LinuxClientSignature> signatures{
        {"us.zoom.xos", {"zoom", "ZoomLauncher"}, {"us.zoom.Zoom"}},
        {"com.microsoft.teams2",
         {"teams", "teams-insiders", "teams-for-linux"},
         {"com.microsoft.Teams", "com.github.IsmaelMartinez.teams_for_linux"}},
        {"com.tinyspeck.slackmacgap", {"slack"}, {"com.slack.Slack"}},
        {"com.webex.meetingmanager", {"CiscoCollabHost", "webex"}, {}},
        {"com.apple.FaceTime", {}, {}},
        // Dictation applications, so their microphone use is recognised.
        {"com.brightwhorl.app", {"brightwhorl"}, {"com.brightwhorl.app"}},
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
    if (auto id = lookUp(index.byExecutable, process.executableName)) return id;
    if (auto id = lookUp(index.byExecutable, process.argumentName)) return id;
    return lookUp(index.byCommandName, process.commandName);
}

}  // namespace quillmere

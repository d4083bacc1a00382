/*
 * Tests the catalogue of meeting applications. It covers raw identifiers and display names, which
 * entries are browsers and their settings keys, and parsing raw values back. It also covers the
 * set of dictation applications and how appIdOfProcess maps a process's executable, command and
 * argument names, flatpak id and snap name to an application id. The last checks tie
 * linuxClientSignatures to the rest: each meeting, browser and dictation id has exactly one
 * signature.
 */
#include "detection/MeetingApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

namespace quillmere {
namespace {

// The expected table follows the iteration order of kAllMeetingApps, so reordering that array
// fails here.
TEST(MeetingApp, RawValuesAndDisplayNamesInSettingsOrder) {
    std::vector<std::pair<std::string, std::string>> table;
    for (MeetingApp app : kAllMeetingApps) table.emplace_back(rawValue(app), displayName(app));
    EXPECT_EQ(table, (std::vector<std::pair<std::string, std::string>>{
                         {"us.zoom.xos", "Zoom"},
                         {"com.microsoft.teams2", "Microsoft Teams"},
                         {"com.tinyspeck.slackmacgap", "Slack"},
                         {"com.webex.meetingmanager", "Webex"},
                         {"com.apple.FaceTime", "FaceTime"},
                     }));
}

// The second loop proves that kAllMeetingApps holds no browser: each of its entries answers false
// to isBrowser and has an empty settings key. Browsers live only in kBrowserApps.
TEST(MeetingApp, BrowserFamiliesHaveASettingsKeyAndNativeClientsNone) {
    std::vector<std::tuple<std::string, std::string, std::string>> table;
    for (MeetingApp app : kBrowserApps) {
        EXPECT_TRUE(isBrowser(app));
        table.emplace_back(rawValue(app), displayName(app), browserSettingsKey(app));
    }
    EXPECT_EQ(table, (std::vector<std::tuple<std::string, std::string, std::string>>{
                         {"org.mozilla.firefox", "Firefox", "firefox"},
                         {"org.chromium.Chromium", "Chromium", "chromium"},
                         {"com.google.Chrome", "Google Chrome", "chrome"},
                         {"com.brave.Browser", "Brave", "brave"},
                         {"com.microsoft.Edge", "Microsoft Edge", "edge"},
                         {"com.vivaldi.Vivaldi", "Vivaldi", "vivaldi"},
                         {"org.gnome.Epiphany", "Epiphany", "epiphany"},
                     }));
    for (MeetingApp app : kAllMeetingApps) {
        EXPECT_FALSE(isBrowser(app));
        EXPECT_EQ(browserSettingsKey(app), "");
    }
}

// Every raw value round-trips, and matching is exact. The empty string, an upper-cased identifier
// and this program's own identifier all give nullopt.
TEST(MeetingApp, OnlyTheRawValuesMapToAnApplication) {
    for (MeetingApp app : kAllMeetingApps) EXPECT_EQ(meetingAppFromRawValue(rawValue(app)), app);
    for (MeetingApp app : kBrowserApps) EXPECT_EQ(meetingAppFromRawValue(rawValue(app)), app);
    EXPECT_EQ(meetingAppFromRawValue(""), std::nullopt);
    EXPECT_EQ(meetingAppFromRawValue("US.ZOOM.XOS"), std::nullopt);
    EXPECT_EQ(meetingAppFromRawValue("com.quillmere.app"), std::nullopt);
}

// The set uses the transparent comparator std::less<>, and it holds exactly one identifier.
TEST(MeetingApp, DictationApplications) {
    EXPECT_EQ(voiceTranscriptionApps(), (std::set<std::string, std::less<>>{"com.brightwhorl.app"}));
}

// PrintTo makes a failure print only the case name, not the whole ProcessInfo.
struct ProcessCase {
    const char* name;
    ProcessInfo process;
    std::optional<std::string> appId;
    friend void PrintTo(const ProcessCase& c, std::ostream* out) { *out << c.name; }
};

class ProcessMappingTest : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessMappingTest, MapsAProcessToItsApplication) {
    EXPECT_EQ(appIdOfProcess(GetParam().process), GetParam().appId);
}

// Every case gets the same pid, 4242, so the mapping can rest only on names, the flatpak id and
// the snap name. Flatpak and snap default to empty.
ProcessInfo process(std::string executable, std::string command, std::string argument, std::string flatpak = {},
                    std::string snap = {}) {
    ProcessInfo info;
    info.pid = 4242;
    info.executableName = std::move(executable);
    info.commandName = std::move(command);
    info.argumentName = std::move(argument);
    info.flatpakId = std::move(flatpak);
    info.snapName = std::move(snap);
    return info;
}

// The cases pin the rules. A known flatpak id or snap name is enough alone, even with the command
// "electron". It also decides between browsers: the chromium snap running "chrome" is Chromium,
// not Chrome. An unknown flatpak still lets a known binary match, but an unknown snap with an
// unknown binary matches nothing. Names match whole and case-sensitively: "Zoom", "vim zoom" and
// the cut "teams-for-linu" match nothing. Another user's process matches on its command or
// argument alone. The name lambda turns each case's name into the test's suffix, so names must
// stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Clients, ProcessMappingTest,
    ::testing::Values(
        ProcessCase{"zoomBinary", process("zoom", "zoom", "zoom"), "us.zoom.xos"},
        ProcessCase{"zoomLauncher", process("ZoomLauncher", "ZoomLauncher", "ZoomLauncher"), "us.zoom.xos"},
        ProcessCase{"zoomFlatpak", process("zoom", "zoom", "zoom", "us.zoom.Zoom"), "us.zoom.xos"},
        ProcessCase{"teamsClassic", process("teams", "teams", "teams"), "com.microsoft.teams2"},
        // The kernel's command name keeps 15 bytes: exactly "teams-for-linux".
        ProcessCase{"teamsForLinux", process("teams-for-linux", "teams-for-linux", "teams-for-linux"),
                    "com.microsoft.teams2"},
        ProcessCase{"teamsForLinuxFlatpak", process("", "electron", "", "com.github.IsmaelMartinez.teams_for_linux"),
                    "com.microsoft.teams2"},
        ProcessCase{"teamsFlatpak", process("", "teams", "", "com.microsoft.Teams"), "com.microsoft.teams2"},
        ProcessCase{"slack", process("slack", "slack", "slack"), "com.tinyspeck.slackmacgap"},
        ProcessCase{"slackFlatpak", process("", "slack", "", "com.slack.Slack"), "com.tinyspeck.slackmacgap"},
        ProcessCase{"webex", process("CiscoCollabHost", "CiscoCollabHost", "CiscoCollabHost"),
                    "com.webex.meetingmanager"},
        // Our own processes (the application, `quillmere transcribe`, any
        // other subcommand, our flatpak) are nobody's dictation.
        ProcessCase{"ourApplication", process("quillmere", "quillmere", "quillmere"), std::nullopt},
        ProcessCase{"ourCommandLine", process("quillmere", "quillmere", "/usr/bin/quillmere"), std::nullopt},
        ProcessCase{"ourFlatpak", process("quillmere", "quillmere", "quillmere", "com.quillmere.app"), std::nullopt},
        ProcessCase{"brightwhorl", process("brightwhorl", "brightwhorl", "brightwhorl"), "com.brightwhorl.app"},
        ProcessCase{"brightwhorlFlatpak", process("", "bw", "", "com.brightwhorl.app"), "com.brightwhorl.app"},
        // Another user's process: no executable, only its names.
        ProcessCase{"otherUsersSlack", process("", "slack", "slack"), "com.tinyspeck.slackmacgap"},
        ProcessCase{"argumentOnly", process("", "", "zoom"), "us.zoom.xos"},
        // A truncated command name only matches the name it was cut from.
        ProcessCase{"truncatedCommand", process("", "teams-for-linu", ""), std::nullopt},
        ProcessCase{"unknownFlatpakWithKnownBinary", process("slack", "slack", "slack", "org.example.Wrapper"),
                    "com.tinyspeck.slackmacgap"},
        ProcessCase{"firefox", process("firefox", "firefox", "firefox"), "org.mozilla.firefox"},
        ProcessCase{"firefoxContent", process("firefox-bin", "Isolated Web Co", "firefox-bin"), "org.mozilla.firefox"},
        ProcessCase{"firefoxEsr", process("firefox-esr", "firefox-esr", "firefox-esr"), "org.mozilla.firefox"},
        ProcessCase{"firefoxFlatpak", process("", "firefox-bin", "", "org.mozilla.firefox"), "org.mozilla.firefox"},
        ProcessCase{"firefoxSnap", process("firefox", "firefox", "firefox", "", "firefox"), "org.mozilla.firefox"},
        ProcessCase{"chromium", process("chromium", "chromium", "chromium"), "org.chromium.Chromium"},
        ProcessCase{"chromiumSnap", process("chrome", "chrome", "chrome", "", "chromium"), "org.chromium.Chromium"},
        ProcessCase{"chrome", process("chrome", "chrome", "chrome"), "com.google.Chrome"},
        ProcessCase{"chromeFlatpak", process("chrome", "chrome", "chrome", "com.google.Chrome"), "com.google.Chrome"},
        ProcessCase{"brave", process("brave", "brave", "brave"), "com.brave.Browser"},
        ProcessCase{"edge", process("msedge", "msedge", "msedge"), "com.microsoft.Edge"},
        ProcessCase{"vivaldi", process("vivaldi-bin", "vivaldi-bin", "vivaldi-bin"), "com.vivaldi.Vivaldi"},
        ProcessCase{"epiphanyFlatpak", process("", "WebKitWebProces", "", "org.gnome.Epiphany"), "org.gnome.Epiphany"},
        ProcessCase{"slackSnap", process("", "slack", "", "", "slack"), "com.tinyspeck.slackmacgap"},
        ProcessCase{"unknownSnap", process("vlc", "vlc", "vlc", "", "vlc"), std::nullopt},
        ProcessCase{"editor", process("vim", "vim", "vim"), std::nullopt},
        ProcessCase{"nameInArguments", process("vim", "vim", "vim zoom"), std::nullopt},
        ProcessCase{"caseMatters", process("Zoom", "Zoom", "Zoom"), std::nullopt},
        ProcessCase{"kernelThread", process("", "kworker/0:1", ""), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The loop only checks a FaceTime signature if one is listed. The next test requires one, so both
// lists must actually be empty.
TEST(MeetingApp, FaceTimeHasNoLinuxClient) {
    for (const auto& signature : linuxClientSignatures()) {
        if (signature.appId != "com.apple.FaceTime") continue;
        EXPECT_TRUE(signature.processNames.empty());
        EXPECT_TRUE(signature.flatpakIds.empty());
    }
}

// set::insert returns false in .second for a repeated id, which flags a duplicate signature. The
// three loops then require each meeting, browser and dictation id to appear exactly once.
TEST(MeetingApp, EveryMeetingApplicationAndDictationApplicationHasASignature) {
    std::set<std::string> listed;
    for (const auto& signature : linuxClientSignatures()) {
        EXPECT_TRUE(listed.insert(std::string(signature.appId)).second) << "listed twice";
    }
    for (MeetingApp app : kAllMeetingApps) EXPECT_EQ(listed.count(std::string(rawValue(app))), 1u);
    for (MeetingApp app : kBrowserApps) EXPECT_EQ(listed.count(std::string(rawValue(app))), 1u);
    for (const auto& id : voiceTranscriptionApps()) EXPECT_EQ(listed.count(id), 1u) << id;
}

}  // namespace
}  // namespace quillmere

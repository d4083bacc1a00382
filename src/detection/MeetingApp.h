#pragma once

// The meeting applications that detection knows, and how each shows up among
// the processes of a Linux desktop: five native clients, and the browsers a
// call in a web page runs in.
//
// The raw value of a MeetingApp is its application id, the name stored in the
// settings file ("watchedApps") and in notifications; it never changes. A
// running client is recognised by its process names or its flatpak
// application id, from the one table in MeetingApp.cpp.

#include "platform/ProcessTable.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

enum class MeetingApp {
    zoom,
    teams,
    slack,
    webex,
    facetime,
    // Browsers, one per family: running, they are no meeting; a call is one
    // that records the microphone and plays audio at the same time.
    firefox,
    chromium,
    chrome,
    brave,
    edge,
    vivaldi,
    epiphany,
};

// The native clients, in the order settings list them.
inline constexpr std::array<MeetingApp, 5> kAllMeetingApps{MeetingApp::zoom, MeetingApp::teams, MeetingApp::slack,
                                                           MeetingApp::webex, MeetingApp::facetime};
// The browser families, in the order settings list them.
inline constexpr std::array<MeetingApp, 7> kBrowserApps{MeetingApp::firefox, MeetingApp::chromium, MeetingApp::chrome,
                                                        MeetingApp::brave,   MeetingApp::edge,     MeetingApp::vivaldi,
                                                        MeetingApp::epiphany};

bool isBrowser(MeetingApp app);
// A browser family's key in the settings ("firefox"); empty for native clients.
std::string_view browserSettingsKey(MeetingApp app);

// The application id, e.g. "us.zoom.xos".
std::string_view rawValue(MeetingApp app);
// The name in log lines and recording titles, e.g. "Microsoft Teams".
std::string_view displayName(MeetingApp app);
// nullopt for any identifier that is not the raw value of a MeetingApp.
std::optional<MeetingApp> meetingAppFromRawValue(std::string_view appId);

// Dictation applications: their use of the microphone is not a meeting.
const std::set<std::string, std::less<>>& voiceTranscriptionApps();

// How one application's processes look on Linux.
struct LinuxClientSignature {
    std::string_view appId;
    // File names of the binary (or of its launcher), as /proc shows them.
    std::vector<std::string_view> processNames;
    std::vector<std::string_view> flatpakIds;
    std::vector<std::string_view> snapNames;
};

// Every application the workspace reports: the meeting clients, the browsers
// and the dictation applications. FaceTime has no Linux client and never matches.
const std::vector<LinuxClientSignature>& linuxClientSignatures();

// The application id of the application a process belongs to; nullopt for
// processes of no known application.
std::optional<std::string> appIdOfProcess(const ProcessInfo& process);

// Whether a process (by id) belongs to `app`, read from `procRoot` at each
// call; safe on any thread. For telling a call's audio streams from others'.
std::function<bool(pid_t)> processBelongsTo(MeetingApp app, std::filesystem::path procRoot = "/proc");

}  // namespace quillmere

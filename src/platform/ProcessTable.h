#pragma once

// The processes running on this machine, read from /proc: for each, the names
// it goes by (executable, command name, first argument) and the flatpak
// application it belongs to, and the user it runs as. Meeting detection
// matches these against the known meeting clients.
//
// Reading /proc races with processes that exit: an entry that vanishes while
// it is read is skipped. Processes of other users show what /proc lets us see
// (command name and arguments, usually no executable or environment).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quillmere {

struct ProcessInfo {
    pid_t pid = 0;
    std::string executableName;  // basename of /proc/PID/exe; empty when unreadable
    std::string commandName;     // /proc/PID/comm: the kernel's name, at most 15 bytes
    std::string argumentName;    // basename of the first command-line argument
    std::string flatpakId;       // flatpak application id, empty outside a flatpak sandbox
    std::string snapName;        // the snap the process runs from, empty outside a snap
    // The real user id (/proc/PID/status); nullopt when it could not be read.
    std::optional<uid_t> realUid;

    bool operator==(const ProcessInfo&) const = default;
};

// Something that lists the running processes; tests supply fixed tables.
class ProcessSource {
public:
    virtual ~ProcessSource() = default;
    // Every live process, in ascending pid order. Called by one thread at a time.
    virtual std::vector<ProcessInfo> scan() = 0;
};

// Scans a /proc tree (the real one, or a fake one in tests). A process is
// resolved in full once; later scans read only its stat line and reuse what
// they learnt while its command name and start time stay the same (an exec
// changes the command name, a reused pid the start time). Zombies count as
// gone: they have exited and only wait to be reaped.
class ProcessScanner final : public ProcessSource {
public:
    explicit ProcessScanner(std::filesystem::path procRoot = "/proc");

    std::vector<ProcessInfo> scan() override;

    // Reads one process without the cache; nullopt when it is gone or a zombie.
    std::optional<ProcessInfo> readProcess(pid_t pid) const;

    const std::filesystem::path& procRoot() const { return root_; }

private:
    struct StatLine {
        std::string commandName;
        char state = '?';
        unsigned long long startTime = 0;
    };
    struct Known {
        unsigned long long startTime = 0;
        ProcessInfo info;
    };

    // Paths are relative to the open /proc directory `dirFd`. resolve() gives
    // nullopt when the process vanished meanwhile.
    static std::optional<StatLine> readStat(int dirFd, const std::string& pidDirectory);
    static std::optional<ProcessInfo> resolve(int dirFd, pid_t pid, const std::string& pidDirectory,
                                              std::string commandName);

    std::filesystem::path root_;
    std::map<pid_t, Known> known_;
};

// The flatpak application id in a /proc/PID/cgroup text ("app-flatpak-ID-N.scope"
// as flatpak names its systemd scopes); empty when there is none.
std::string flatpakIdFromCgroup(std::string_view cgroup);
// The snap in a /proc/PID/cgroup text ("snap.NAME.APP-UUID.scope" or
// "snap.NAME.APP.UUID.scope" as snapd names its scopes); empty when there is none.
std::string snapNameFromCgroup(std::string_view cgroup);
// The real user id in a /proc/PID/status text (the first field of "Uid:").
std::optional<uid_t> realUidFromStatus(std::string_view status);
// The value of FLATPAK_ID in a NUL-separated /proc/PID/environ text; empty when absent.
std::string flatpakIdFromEnvironment(std::string_view environment);

}  // namespace quillmere

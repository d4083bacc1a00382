#include "platform/ProcessTable.h"

#include "platform/Directory.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace quillmere {

namespace {

constexpr size_t kCommandLineLimit = 4096;
constexpr size_t kCgroupLimit = 16 * 1024;
constexpr size_t kStatusLimit = 8 * 1024;
constexpr size_t kEnvironmentLimit = 256 * 1024;

// Reads a small file below `dirFd` whole (up to `limit` bytes). nullopt when it
// cannot be opened or read: for /proc that mostly means the process is gone.
std::optional<std::string> readSmallFile(int dirFd, const std::string& path, size_t limit) {
    const FileDescriptor file(::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    bool failed = false;
    while (text.size() < limit) {
        const ssize_t n = ::read(file.get(), buffer, std::min(sizeof buffer, limit - text.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (failed) return std::nullopt;
    return text;
}

std::string baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isAllDigits(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

std::string executableName(int dirFd, const std::string& pidDirectory) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(dirFd, (pidDirectory + "/exe").c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return {};
    std::string_view path(target, static_cast<size_t>(n));
    // The binary was replaced (an update) while the process runs.
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.substr(path.size() - deleted.size()) == deleted) {
        path.remove_suffix(deleted.size());
    }
    return baseName(path);
}

}  // namespace

std::string flatpakIdFromCgroup(std::string_view cgroup) {
    constexpr std::string_view prefix = "app-flatpak-";
    constexpr std::string_view suffix = ".scope";
    size_t from = 0;
    while ((from = cgroup.find(prefix, from)) != std::string_view::npos) {
        const size_t start = from + prefix.size();
        const size_t end = cgroup.find(suffix, start);
        const size_t lineEnd = cgroup.find('\n', start);
        from = start;
        if (end == std::string_view::npos || (lineEnd != std::string_view::npos && end > lineEnd)) continue;
        // "ID-INSTANCE": the instance number follows the last dash.
        const std::string_view name = cgroup.substr(start, end - start);
        const size_t dash = name.rfind('-');
        if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) continue;
        const std::string_view instance = name.substr(dash + 1);
        if (instance.find_first_not_of("0123456789") != std::string_view::npos) continue;
        return std::string(name.substr(0, dash));
    }
    return {};
}

std::string snapNameFromCgroup(std::string_view cgroup) {
    constexpr std::string_view prefix = "/snap.";
    size_t from = 0;
    while ((from = cgroup.find(prefix, from)) != std::string_view::npos) {
        const size_t start = from + prefix.size();
        from = start;
        const size_t lineEnd = std::min(cgroup.find('\n', start), cgroup.size());
        const std::string_view rest = cgroup.substr(start, lineEnd - start);
        // "NAME.APP...scope": a snap's name holds no dot.
        const size_t dot = rest.find('.');
        if (dot == std::string_view::npos || dot == 0) continue;
        if (rest.size() < 6 || rest.substr(rest.size() - 6) != ".scope") continue;
        return std::string(rest.substr(0, dot));
    }
    return {};
}

std::optional<uid_t> realUidFromStatus(std::string_view status) {
    constexpr std::string_view key = "Uid:";
    size_t start = 0;
    while (start < status.size()) {
        size_t end = status.find('\n', start);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(start, end - start);
        start = end + 1;
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        const size_t digits = std::min(line.find_first_not_of("0123456789"), line.size());
        if (digits == 0 || digits > 10) return std::nullopt;
        const unsigned long long value = std::strtoull(std::string(line.substr(0, digits)).c_str(), nullptr, 10);
        if (value > static_cast<unsigned long long>(static_cast<uid_t>(-1))) return std::nullopt;
        return static_cast<uid_t>(value);
    }
    return std::nullopt;
}

std::string flatpakIdFromEnvironment(std::string_view environment) {
    constexpr std::string_view key = "FLATPAK_ID=";
    size_t start = 0;
    while (start < environment.size()) {
        size_t end = environment.find('\0', start);
        if (end == std::string_view::npos) end = environment.size();
        const std::string_view entry = environment.substr(start, end - start);
        if (entry.substr(0, key.size()) == key) return std::string(entry.substr(key.size()));
        start = end + 1;
    }
    return {};
}

ProcessScanner::ProcessScanner(std::filesystem::path procRoot) : root_(std::move(procRoot)) {}

std::optional<ProcessScanner::StatLine> ProcessScanner::readStat(int dirFd, const std::string& pidDirectory) {
    const auto text = readSmallFile(dirFd, pidDirectory + "/stat", 4096);
    if (!text) return std::nullopt;
    // "PID (COMM) STATE PPID ...": the command name may hold spaces and
    // parentheses itself, so it ends at the last closing parenthesis.
    const size_t open = text->find('(');
    const size_t close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    StatLine line;
    line.commandName = text->substr(open + 1, close - open - 1);
    // Fields after the name, counted from 3 (the state); the start time is field 22.
    size_t position = close + 1;
    int field = 2;
    while (position < text->size() && field < 22) {
        while (position < text->size() && (*text)[position] == ' ') ++position;
        const size_t end = std::min(text->find(' ', position), text->size());
        ++field;
        const std::string_view value(text->data() + position, end - position);
        if (field == 3 && !value.empty()) line.state = value.front();
        if (field == 22) line.startTime = std::strtoull(std::string(value).c_str(), nullptr, 10);
        position = end;
    }
    if (field < 22) return std::nullopt;
    return line;
}

std::optional<ProcessInfo> ProcessScanner::resolve(int dirFd, pid_t pid, const std::string& pidDirectory,
                                                   std::string commandName) {
    ProcessInfo info;
    info.pid = pid;
    info.commandName = std::move(commandName);
    info.executableName = executableName(dirFd, pidDirectory);
    // Every live process has a readable command line (empty for kernel
    // threads); failing to read it means the process has just gone.
    const auto arguments = readSmallFile(dirFd, pidDirectory + "/cmdline", kCommandLineLimit);
    if (!arguments) return std::nullopt;
    info.argumentName = baseName(std::string_view(arguments->c_str()));
    if (auto cgroup = readSmallFile(dirFd, pidDirectory + "/cgroup", kCgroupLimit)) {
        info.flatpakId = flatpakIdFromCgroup(*cgroup);
        info.snapName = snapNameFromCgroup(*cgroup);
    }
    if (auto status = readSmallFile(dirFd, pidDirectory + "/status", kStatusLimit)) {
        info.realUid = realUidFromStatus(*status);
    }
    // Without a systemd user session flatpak has no scope of its own; the
    // sandbox's environment still names the application.
    if (info.flatpakId.empty()) {
        if (auto environment = readSmallFile(dirFd, pidDirectory + "/environ", kEnvironmentLimit)) {
            info.flatpakId = flatpakIdFromEnvironment(*environment);
        }
    }
    return info;
}

std::vector<ProcessInfo> ProcessScanner::scan() {
    std::vector<ProcessInfo> processes;
    auto directory = Directory::open(root_);
    if (!directory) {
        known_.clear();
        return processes;
    }
    std::map<pid_t, Known> seen;
    while (const auto name = directory->next()) {
        const std::string pidDirectory(*name);
        if (!isAllDigits(pidDirectory.c_str())) continue;
        const auto pid = static_cast<pid_t>(std::strtol(pidDirectory.c_str(), nullptr, 10));
        const auto stat = readStat(directory->fd(), pidDirectory);
        if (!stat || stat->state == 'Z' || stat->state == 'X') continue;  // gone, or exited and unreaped
        const auto cached = known_.find(pid);
        if (cached != known_.end() && cached->second.startTime == stat->startTime &&
            cached->second.info.commandName == stat->commandName) {
            seen.emplace(pid, std::move(cached->second));
            continue;
        }
        auto info = resolve(directory->fd(), pid, pidDirectory, stat->commandName);
        if (!info) continue;
        seen.emplace(pid, Known{stat->startTime, std::move(*info)});
    }
    known_ = std::move(seen);
    processes.reserve(known_.size());
    for (const auto& [pid, known] : known_) processes.push_back(known.info);
    return processes;
}

std::optional<ProcessInfo> ProcessScanner::readProcess(pid_t pid) const {
    const auto directory = Directory::open(root_);
    if (!directory) return std::nullopt;
    const std::string pidDirectory = std::to_string(pid);
    const auto stat = readStat(directory->fd(), pidDirectory);
    if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
    return resolve(directory->fd(), pid, pidDirectory, stat->commandName);
}

}  // namespace quillmere

#include "platform/ProcessGroup.h"

#include "platform/Directory.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace quillmere {

namespace {

std::optional<pid_t> parsePid(std::string_view text) {
    pid_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

// "PID (COMM) STATE PPID PGRP ...": the name may hold spaces and parentheses,
// so it ends at the last closing parenthesis.
std::optional<ProcessGroupMember> memberOf(std::string_view stat, pid_t pid, pid_t group) {
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    std::string_view fields[3];  // state, parent, group
    for (auto& field : fields) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const size_t end = std::min(rest.find(' '), rest.size());
        field = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    if (fields[0].empty() || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    if (parsePid(fields[2]) != group) return std::nullopt;
    return ProcessGroupMember{pid, std::string(stat.substr(open + 1, close - open - 1))};
}

}  // namespace

std::vector<ProcessGroupMember> liveProcessesInGroup(pid_t group, const std::filesystem::path& procRoot) {
    std::vector<ProcessGroupMember> members;
    auto directory = Directory::open(procRoot);
    if (!directory) return members;
    while (const auto name = directory->next()) {
        const auto pid = parsePid(*name);
        if (!pid) continue;
        const FileDescriptor file(
            ::openat(directory->fd(), (std::string(*name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
        if (file.get() < 0) continue;  // gone meanwhile
        char buffer[1024];
        ssize_t size;
        do {
            size = ::read(file.get(), buffer, sizeof buffer);
        } while (size < 0 && errno == EINTR);
        if (size <= 0) continue;
        if (auto member = memberOf(std::string_view(buffer, static_cast<size_t>(size)), *pid, group)) {
            members.push_back(std::move(*member));
        }
    }
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return members;
}

}  // namespace quillmere

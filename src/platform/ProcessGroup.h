#pragma once

// The members of a process group, read from /proc. A child that a shell put
// in the background stays in the shell's group after the shell has exited, so
// the group, not the shell, tells whether a command has finished.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmere {

struct ProcessGroupMember {
    pid_t pid = 0;
    std::string commandName;  // the kernel's name, at most 15 bytes

    bool operator==(const ProcessGroupMember&) const = default;
};

// The processes of group `group` that still run, in ascending pid order.
// Zombies do not count: they have exited and only wait to be reaped.
std::vector<ProcessGroupMember> liveProcessesInGroup(pid_t group, const std::filesystem::path& procRoot = "/proc");

}  // namespace quillmere

#pragma once

// The commands that talk to the running application over its local HTTP API:
// the Unix socket next to the port file when it answers, else the port in it.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// quillmere status|start [TITLE]|stop|pause|resume|note TEXT|meetings [--all|--offset N --limit N]|show ID|
// summarize ID|delete ID|toggle-window [--json]
// Returns the exit code: 0 done, 1 the API refused or no instance runs, 2 bad usage.
int runApiCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                  const std::filesystem::path& portFile);

// The subcommands runApiCommand() serves.
bool isApiCommand(std::string_view name);

}  // namespace quillmere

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

// What starting the application finds of an instance of this user that
// already runs: none; one whose window it has just shown; one without a
// window (headless), or one that was not asked to show it; one that holds
// the API but does not answer.
enum class RunningInstance { none, windowShown, running, notAnswering };

// Asks the instance behind `portFile`, if there is one, to show its window
// when `showWindow`, else only whether it runs.
RunningInstance findRunningInstance(const std::filesystem::path& portFile, bool showWindow);

// The subcommands runApiCommand() serves.
bool isApiCommand(std::string_view name);

}  // namespace quillmere

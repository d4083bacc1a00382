#pragma once

// `quillmere setup`: completes onboarding without the desktop interface.
// Onboarding decides whether meeting detection starts at launch; a headless
// install has no window to complete it in, so this marks it completed (and
// forgets a half-finished onboarding step), then says what that changes.
// Settings are otherwise left as they are. A Quillmere that is running reads
// the change at its next start.

#include "cli/Command.h"
#include "platform/UserPaths.h"

#include <ostream>
#include <string>
#include <vector>

namespace quillmere {

// Runs the subcommand with the arguments after "setup"; returns the exit code
// (0 done, 1 the settings could not be saved, 2 usage error).
int runSetupCommand(const std::vector<std::string>& arguments, const UserPaths& paths, std::ostream& out,
                    std::ostream& err);

// The same with the user's folders.
int runSetupCommand(const std::vector<std::string>& arguments, const CommandStreams& streams);

}  // namespace quillmere

#pragma once

// quillmere search QUERY [--json] [--limit N]
//
// Asks the running application, whose index follows the folder as it
// changes; when none runs, reads the index file itself (read-only, as the
// application last left it) so that search works without the app too.

#include "cli/Command.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere {

struct SearchCommandPaths {
    std::filesystem::path portFile;
    std::filesystem::path indexFile;
};

// Returns the exit status: 0 done (with or without hits), 1 failed, 2 bad usage.
int runSearchCommand(const std::vector<std::string>& arguments, const CommandStreams& streams,
                     const SearchCommandPaths& paths);

}  // namespace quillmere

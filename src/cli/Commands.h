#pragma once

// The table of every `quillmere` command, in the order help lists them.

#include "cli/Command.h"

#include <vector>

namespace quillmere {

const std::vector<Command>& commandTable();

}  // namespace quillmere

#pragma once

// The manual page and the shell completions, written from the command table
// and the application's options: the same source as `quillmere --help`, so
// neither can describe a command or option the program does not have.
// tools/generate-docs.cpp writes them at build time; the package installs them.

#include "cli/Command.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// quillmere(1) in roff (man macros).
std::string manPage(std::span<const Command> commands, std::span<const CommandOption> applicationOptions,
                    std::string_view version, std::string_view releaseDate);

// Completion scripts: bash (bash-completion's completions folder), zsh (a
// #compdef file named _quillmere) and fish (vendor_completions.d).
std::string bashCompletion(std::span<const Command> commands, std::span<const CommandOption> applicationOptions);
std::string zshCompletion(std::span<const Command> commands, std::span<const CommandOption> applicationOptions);
std::string fishCompletion(std::span<const Command> commands, std::span<const CommandOption> applicationOptions);

// The words a command takes besides options and placeholders: the literal,
// lower-case words of its synopsis ("list", "download" of the models command).
std::vector<std::string> synopsisKeywords(std::string_view synopsis);

}  // namespace quillmere

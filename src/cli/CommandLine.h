#pragma once

// The `quillmere` command line: chooses between the application (desktop or
// headless) and a command of the table, and writes the help from the table.
//
// The desktop application lives on Qt, which this library never sees: the
// executable hands it in as ApplicationEntry::runDesktop.

#include "app/Application.h"
#include "cli/ApiCommands.h"
#include "cli/Command.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// How the application itself starts. Each runner gets the options the command
// line chose and returns the exit status.
struct ApplicationEntry {
    using Runner = std::function<int(ApplicationOptions options)>;

    // The options before the command line's: the user's folders and so on.
    std::function<ApplicationOptions()> environment;
    // Whether a display server is there to show a window.
    std::function<bool()> hasDisplay;
    Runner runDesktop;
    Runner runHeadless;
    // Whether an instance of this user already runs, asked before starting
    // one (with whether to show its window); nobody is asked when unset.
    std::function<RunningInstance(const ApplicationOptions& options, bool showWindow)> runningInstance;

    // The given desktop and the headless application of src/app.
    static ApplicationEntry withDesktop(std::function<bool()> hasDisplay, Runner runDesktop);
};

// The options of the application itself, before any command.
const std::vector<CommandOption>& applicationOptions();

// The --help every command answers, besides its own options.
const CommandOption& commandHelpOption();

// The command called `name`, or nullptr.
const Command* findCommand(std::span<const Command> commands, std::string_view name);

// `quillmere --help`: the application's options and every command with its
// synopsis, grouped as the table groups them.
std::string applicationHelp(std::span<const Command> commands);

// `quillmere help COMMAND` for a command that does not answer --help itself.
std::string commandHelp(const Command& command);

// Runs the command line (the arguments after the program name); returns the
// exit status: a command's own, or 2 for an unknown command or option.
//
//   (nothing) or --model FILE   the desktop when there is a display, else headless
//   --headless [--model FILE]   headless
//   any of these with --help    the help, as --help
//   --version, -V / --help, -h  print and exit
//   help [COMMAND]              the help of all commands or of one
//   COMMAND [ARGUMENT...]       the command; COMMAND --help as help COMMAND
int runCommandLine(const std::vector<std::string>& arguments, std::span<const Command> commands,
                   const ApplicationEntry& application, const CommandStreams& streams);

// The same with commandTable() and the process's standard streams.
int runCommandLine(const std::vector<std::string>& arguments, const ApplicationEntry& application);

}  // namespace quillmere

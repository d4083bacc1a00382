/*
 * Dispatches the quillmere command line and builds its help texts from a command table.
 * runCommandLine first decides whether the arguments start the application (no arguments, or a
 * first argument of --model or --headless) or name a command. On the application path it reads the
 * options, asks any running instance to take over, then runs the desktop or the headless runner.
 * Both applicationHelp and commandHelp build rows with optionColumn and commandColumn and hand
 * them to appendEntries, which lays them out as two wrapped columns.
 */
#include "cli/CommandLine.h"

#include "app/Application.h"
#include "app/SpeechEngineFactory.h"
#include "cli/Commands.h"
#include "platform/Log.h"
#include "platform/Version.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <optional>

namespace quillmere {
namespace {

// Help lines stay within this many columns.
constexpr size_t kLineWidth = 80;
// A left column wider than this puts its description on the next line.
constexpr size_t kWidestLeftColumn = 28;

// One help row: the left column built here, and a description that views text owned elsewhere,
// which must outlive the entry.
struct HelpEntry {
    std::string left;
    std::string_view description;
};

// Entries as two columns: the left one indented by two, the descriptions
// aligned after the widest left column and wrapped at kLineWidth.
void appendEntries(std::string& text, const std::vector<HelpEntry>& entries) {
    // Left columns longer than kWidestLeftColumn do not count toward the width, so one long
    // synopsis cannot push every description to the right.
    size_t widest = 0;
    for (const auto& entry : entries) {
        if (entry.left.size() <= kWidestLeftColumn) widest = std::max(widest, entry.left.size());
    }
    // Two spaces of indent plus two of gap; for example, a widest left column of 10 puts
    // descriptions at column 14.
    const size_t column = 2 + widest + 2;
    for (const auto& entry : entries) {
        std::string line = "  " + entry.left;
        // This holds only for a left column longer than widest, i.e. one left out above: with
        // widest 20 the column is 24, and a 30-character left gives 32 + 2 > 24, so it gets a line
        // of its own and the description starts on the next line.
        if (line.size() + 2 > column) {
            text += line + "\n";
            line.clear();
        }
        // After the clear above, this padding becomes a blank indent up to the column.
        line.resize(column, ' ');
        bool lineHasWords = false;
        size_t start = 0;
        // Words are split on single spaces; runs of spaces give empty words, which are skipped, so
        // spacing collapses to one.
        while (start < entry.description.size()) {
            size_t end = entry.description.find(' ', start);
            if (end == std::string_view::npos) end = entry.description.size();
            const std::string_view word = entry.description.substr(start, end - start);
            start = end + 1;
            if (word.empty()) continue;
            // A new line is started only if the current one already has a word, so a word longer
            // than the space left still goes on a line by itself instead of looping.
            if (lineHasWords && line.size() + 1 + word.size() > kLineWidth) {
                text += line + "\n";
                line.assign(column, ' ');
                lineHasWords = false;
            }
            if (lineHasWords) line += ' ';
            line += word;
            lineHasWords = true;
        }
        // An entry with an empty description still prints its left column, padded with trailing
        // spaces.
        text += line + "\n";
    }
}

// For example {"--output", "-o", "DIR"} gives "-o, --output DIR", and {"--model", "", "FILE"}
// gives "--model FILE".
std::string optionColumn(const CommandOption& option) {
    std::string text(option.shortName);
    if (!text.empty()) text += ", ";
    text += option.name;
    if (!option.argument.empty()) {
        text += ' ';
        text += option.argument;
    }
    return text;
}

std::string commandColumn(const Command& command) {
    std::string text(command.name);
    if (!command.synopsis.empty()) {
        text += ' ';
        text += command.synopsis;
    }
    return text;
}

std::vector<HelpEntry> optionEntries(const std::vector<CommandOption>& options) {
    std::vector<HelpEntry> entries;
    entries.reserve(options.size());
    for (const auto& option : options) entries.push_back({optionColumn(option), option.description});
    return entries;
}

bool isHelpRequest(const std::vector<std::string>& arguments) {
    // Only a lone --help or -h counts; with other arguments beside it, the command's run gets
    // everything and decides.
    return arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h");
}

int showCommandHelp(const Command& command, const CommandStreams& streams) {
    // A command that answers help itself gets exactly {"--help"}, and its exit status is returned.
    if (command.answersHelp) return command.run({"--help"}, streams);
    streams.out << commandHelp(command);
    return 0;
}

int badUsage(const CommandStreams& streams, const std::string& complaint) {
    // The complaint brings its own separator (": ..." or " help: ..."), so none follows the
    // program name; the result is always the bad-usage status 2.
    streams.err << "quillmere" << complaint << "\nTry 'quillmere --help'.\n";
    return 2;
}

// `[--headless] [--model FILE] [--help]`, in any order, read into `options`
// and `headless`: an exit status when the program ends here (the help, a bad
// option), none to go on.
std::optional<int> readApplicationOptions(const std::vector<std::string>& arguments, std::span<const Command> commands,
                                          ApplicationOptions& options, bool& headless, const CommandStreams& streams) {
    // Arguments are read in order, so a bad one before --help ends with 2, while --help before it
    // prints the help and ends with 0.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--headless") {
            headless = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            streams.out << applicationHelp(commands);
            return 0;
        }
        if (argument == "--model") {
            // --model as the last argument has no FILE to take.
            if (i + 1 == arguments.size()) return badUsage(streams, ": --model needs a FILE");
            std::error_code error;
            // The path is made absolute and must name an existing regular file; a missing file or
            // a directory ends with 2, without badUsage's hint line.
            std::filesystem::path file = std::filesystem::absolute(arguments[++i], error);
            if (error || !std::filesystem::is_regular_file(file, error)) {
                streams.err << "quillmere: model file " << arguments[i] << " not found\n";
                return 2;
            }
            options.modelFile = std::move(file);
            continue;
        }
        return badUsage(streams, ": unknown option '" + argument + "'");
    }
    return std::nullopt;
}

// `quillmere help [COMMAND]`.
int help(const std::vector<std::string>& arguments, std::span<const Command> commands, const CommandStreams& streams) {
    if (arguments.empty()) {
        streams.out << applicationHelp(commands);
        return 0;
    }
    // At most one command name is taken; more than one is bad usage.
    if (arguments.size() > 1) return badUsage(streams, " help: give one command");
    const Command* command = findCommand(commands, arguments[0]);
    if (command == nullptr) return badUsage(streams, " help: unknown command '" + arguments[0] + "'");
    return showCommandHelp(*command, streams);
}

void printVersion(std::ostream& out) {
    out << "quillmere " << kVersion << "\n";
    // The speech engine's line is printed only when the factory reports a version.
    if (const auto engine = SpeechEngineFactory::version()) out << *engine << "\n";
}

// One instance per user: two would both detect and record the same meeting.
// Starting the desktop application again shows the running one's window
// instead; an exit status when this start ends here.
std::optional<int> handOffToRunningInstance(const ApplicationEntry& application, const ApplicationOptions& options,
                                            bool desktop, const CommandStreams& streams) {
    // Without a runningInstance callback no instance is asked and the start goes on.
    if (!application.runningInstance) return std::nullopt;
    // showWindow is `desktop`, so a headless start only asks whether an instance runs; windowShown
    // ends this start with 0, and running or notAnswering end it with 1.
    switch (application.runningInstance(options, desktop)) {
    case RunningInstance::none: return std::nullopt;
    case RunningInstance::windowShown: streams.out << "Quillmere is already running; its window is shown.\n"; return 0;
    case RunningInstance::running:
        streams.err << "quillmere: Quillmere is already running (`quillmere status` tells what it does); only one "
                       "runs at a time\n";
        return 1;
    case RunningInstance::notAnswering:
        streams.err << "quillmere: Quillmere is already running but does not answer; end it before starting "
                       "another\n";
        return 1;
    }
    // Reached only for a value outside the enum's four, in which case the start goes on.
    return std::nullopt;
}

}  // namespace

const std::vector<CommandOption>& applicationOptions() {
    // Built once and kept, so the returned reference stays valid; --version here only feeds the
    // help text, since runCommandLine acts on it only as the first argument.
    static const std::vector<CommandOption> options = {
        {"--headless", "", "", "run without a window, driven through the local HTTP API and the commands below"},
        {"--model", "", "FILE", "use this ggml model file for everything instead of the downloaded models"},
        {"--version", "-V", "", "print the version and exit"},
        {"--help", "-h", "", "print this help and exit"},
    };
    return options;
}

const CommandOption& commandHelpOption() {
    static const CommandOption option = {"--help", "-h", "", "print this help and exit"};
    return option;
}

ApplicationEntry ApplicationEntry::withDesktop(std::function<bool()> hasDisplay, Runner runDesktop) {
    // The environment and the headless runner come from src/app; the running-instance check is
    // given the API port file from the user's paths.
    return {&ApplicationOptions::fromEnvironment, std::move(hasDisplay), std::move(runDesktop), &quillmere::runHeadless,
            [](const ApplicationOptions& options, bool showWindow) {
                return findRunningInstance(options.paths.apiPortFile(), showWindow);
            }};
}

const Command* findCommand(std::span<const Command> commands, std::string_view name) {
    const auto found =
        std::find_if(commands.begin(), commands.end(), [name](const Command& command) { return command.name == name; });
    // The name must match exactly; the pointer points into the span and stays valid as long as
    // what it views.
    return found == commands.end() ? nullptr : &*found;
}

std::string applicationHelp(std::span<const Command> commands) {
    std::string text =
        "Usage: quillmere [--headless] [--model FILE]\n"
        "       quillmere COMMAND [ARGUMENT...]\n"
        "Records meetings and transcribes them on this computer. Without a command it\n"
        "runs the desktop application (tray icon and window), or runs without a window\n"
        "when there is no display.\n\n";
    appendEntries(text, optionEntries(applicationOptions()));

    // Groups keep the order in which they first appear in the table, not a sorted order, so the
    // table decides the layout of the help.
    std::vector<std::string_view> groups;
    for (const auto& command : commands) {
        if (std::find(groups.begin(), groups.end(), command.group) == groups.end()) groups.push_back(command.group);
    }
    // Each group is its own appendEntries block, so descriptions align within a group but not
    // across groups.
    for (std::string_view group : groups) {
        text += '\n';
        text += group;
        text += ":\n";
        std::vector<HelpEntry> entries;
        for (const auto& command : commands) {
            if (command.group == group) entries.push_back({commandColumn(command), command.description});
        }
        appendEntries(text, entries);
    }
    text += "\n'quillmere help COMMAND' or 'quillmere COMMAND --help' describes a command.\n";
    return text;
}

std::string commandHelp(const Command& command) {
    std::string text = "Usage: quillmere " + commandColumn(command) + "\n";
    std::string description(command.description);
    if (!description.empty()) {
        // Only the first byte is raised, passed as unsigned char so toupper stays defined for
        // bytes above 127; a full stop is added because table descriptions have none.
        description[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(description[0])));
        text += description + ".\n";
    }
    std::vector<HelpEntry> entries = optionEntries(command.options);
    // Every command's help ends with the shared --help row after its own options.
    entries.push_back({optionColumn(commandHelpOption()), commandHelpOption().description});
    text += "\n";
    appendEntries(text, entries);
    return text;
}

int runCommandLine(const std::vector<std::string>& arguments, std::span<const Command> commands,
                   const ApplicationEntry& application, const CommandStreams& streams) {
    // The application path is taken only when there are no arguments or the first is --model or
    // --headless; a --help later among them still prints the help, and a leading --help is handled
    // below.
    if (arguments.empty() || arguments[0] == "--model" || arguments[0] == "--headless") {
        ApplicationOptions options = application.environment();
        bool headless = false;
        if (auto status = readApplicationOptions(arguments, commands, options, headless, streams)) return *status;
        // The display is asked about only when --headless was not given.
        const bool desktop = !headless && application.hasDisplay();
        // The instance check runs after the options are read, so --help and bad options never
        // reach another instance, and before either runner starts.
        if (auto status = handOffToRunningInstance(application, options, desktop, streams)) return *status;
        if (desktop) return application.runDesktop(std::move(options));
        // Logged only when headless mode comes from the missing display rather than from
        // --headless.
        if (!headless) Logger("AppState").info("No display (DISPLAY and WAYLAND_DISPLAY are unset): running headless");
        return application.runHeadless(std::move(options));
    }
    const std::string& first = arguments[0];
    if (first == "--version" || first == "-V") {
        printVersion(streams.out);
        return 0;
    }
    if (first == "--help" || first == "-h") {
        streams.out << applicationHelp(commands);
        return 0;
    }
    // The command receives only the arguments after its name.
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (first == "help") return help(rest, commands, streams);
    if (const Command* command = findCommand(commands, first)) {
        if (isHelpRequest(rest)) return showCommandHelp(*command, streams);
        return command->run(rest, streams);
    }
    // An unmatched first argument that starts with '-' is reported as an option, and anything else
    // as a command.
    if (first.starts_with("-")) return badUsage(streams, ": unknown option '" + first + "'");
    return badUsage(streams, ": unknown command '" + first + "'");
}

int runCommandLine(const std::vector<std::string>& arguments, const ApplicationEntry& application) {
    // Progress is redrawn in place only when standard error is a terminal.
    const CommandStreams streams{std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    return runCommandLine(arguments, commandTable(), application, streams);
}

}  // namespace quillmere

#pragma once

// One command of the `quillmere` command line: what help shows about it and
// what runs it. Every command is one entry of commandTable() (cli/Commands.h);
// the dispatcher and the help text are both read from that table.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The streams a command reads and writes: the process's own, or a test's.
struct CommandStreams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    // `err` is a terminal: progress is redrawn in place rather than printed a
    // line at a time.
    bool interactive = false;
};

struct CommandOption {
    std::string_view name;       // "--model"
    std::string_view shortName;  // "-o", or empty
    std::string_view argument;   // "NAME", or empty for a switch
    std::string_view description;
};

struct Command {
    std::string_view name;
    // The arguments after the name, as help shows them: "FILE... [--model NAME]".
    std::string_view synopsis;
    // One line, lower case, no full stop.
    std::string_view description;
    std::vector<CommandOption> options;
    // The heading the overview lists the command under.
    std::string_view group;
    // `run` answers --help with a fuller text of its own; without it the
    // command's help is made from the fields above.
    bool answersHelp = false;
    // Runs the command with the arguments after its name; returns the exit
    // status (0 done, 1 failed, 2 bad usage).
    std::function<int(const std::vector<std::string>& arguments, const CommandStreams& streams)> run;
};

}  // namespace quillmere

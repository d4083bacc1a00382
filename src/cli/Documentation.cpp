#include "cli/Documentation.h"

#include "cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace quillmere {
namespace {

// What the manual says beyond the command table: the environment the
// program reads, the files it keeps, and what its exit status means.
struct Entry {
    std::string_view term;
    std::string_view text;
};

constexpr std::string_view kSummary = "record meetings and transcribe them on this computer";

constexpr std::string_view kDescription =
    "Quillmere records a meeting from the microphone and from what other applications play, transcribes it on "
    "this computer while it records, tells the user's words from the other participants', and writes one "
    "Markdown file per meeting. Audio and transcripts never leave the computer. Without a command it runs the "
    "desktop application (tray icon and window), or runs without a window when there is no display. The "
    "commands work on audio files and transcripts directly, or ask the running application over its local "
    "HTTP interface.";

constexpr Entry kEnvironment[] = {
    {"XDG_CONFIG_HOME", "where the settings folder quillmere is made (~/.config when unset)"},
    {"XDG_DATA_HOME",
     "where the data folder quillmere (models, transcripts) and the trash are (~/.local/share when "
     "unset)"},
    {"XDG_RUNTIME_DIR", "where the running application leaves its port file (the settings folder when unset)"},
    {"HOME", "the home folder: what ~ and relative folders in the settings mean"},
    {"QUILLMERE_HOME", "keep the settings, data and runtime files all in this one folder instead"},
    {"QUILLMERE_LOG_DEBUG", "1 logs every step, not only what the user should know"},
    {"QUILLMERE_UPDATE_FEED_URL", "where the application looks for new releases (no look-up when empty)"},
    {"DISPLAY, WAYLAND_DISPLAY", "when both are unset, the application runs without a window"},
};

constexpr Entry kFiles[] = {
    {"$XDG_CONFIG_HOME/quillmere/settings.json", "the settings; keys this release does not know are kept"},
    {"$XDG_CONFIG_HOME/quillmere/corrections.json", "the user's corrections of words the transcription gets wrong"},
    {"$XDG_CONFIG_HOME/quillmere/user-defaults.json", "smaller preferences of the window and the application"},
    {"$XDG_DATA_HOME/quillmere/models/", "the downloaded and imported speech models"},
    {"$XDG_DATA_HOME/quillmere/transcripts/",
     "the transcripts, one Markdown file per meeting, unless the settings "
     "name another folder"},
    {"$XDG_RUNTIME_DIR/quillmere/.api-port", "the port of the running application's local HTTP interface"},
    {"$XDG_DATA_HOME/Trash/", "where deleted meetings go"},
    {"/usr/share/quillmere/autostart/com.quillmere.Quillmere.desktop",
     "the autostart entry, copied to ~/.config/autostart when the user turns on starting at login"},
};

constexpr Entry kExitStatus[] = {
    {"0", "done"},
    {"1", "failed (the reason is on standard error)"},
    {"2", "bad usage: an unknown command or option, or a missing argument"},
};

// ---- roff

// Text safe in a roff line: backslashes and hyphens escaped, no line that
// starts with a control character, and ASCII for the ellipsis.
std::string roff(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else if (text.substr(i).starts_with("\u2026")) {
            out += "...";
            i += std::string_view("\u2026").size() - 1;
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff(text) + "\\fR"; }

std::string sentence(std::string_view text) {
    std::string out(text);
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    if (!out.empty() && out.back() != '.') out += '.';
    return out;
}

std::string roffOption(const CommandOption& option) {
    std::string text;
    if (!option.shortName.empty()) text += bold(option.shortName) + ", ";
    text += bold(option.name);
    if (!option.argument.empty()) text += " " + italic(option.argument);
    return text;
}

void appendTagged(std::string& page, const std::string& tag, std::string_view text) {
    page += ".TP\n" + tag + "\n" + roff(sentence(text)) + "\n";
}

std::vector<std::string_view> groupsOf(std::span<const Command> commands) {
    std::vector<std::string_view> groups;
    for (const auto& command : commands) {
        if (std::find(groups.begin(), groups.end(), command.group) == groups.end()) groups.push_back(command.group);
    }
    return groups;
}

// ---- completions

enum class ArgumentKind { none, file, directory };

// What to offer after an option or in place of a positional argument.
ArgumentKind kindOf(std::string_view placeholder) {
    if (placeholder.find("DIR") != std::string_view::npos) return ArgumentKind::directory;
    if (placeholder.find("FILE") != std::string_view::npos) return ArgumentKind::file;
    // A model is a catalogue name or a model file.
    if (placeholder == "NAME") return ArgumentKind::file;
    return ArgumentKind::none;
}

// What the command's first positional argument is, from its synopsis.
ArgumentKind positionalKind(const Command& command) {
    const std::string_view synopsis = command.synopsis;
    const size_t end = synopsis.find_first_of(" [");
    const std::string_view first = synopsis.substr(0, end);
    if (first.empty() || first.starts_with("-")) return ArgumentKind::none;
    // MEETING, TEXT, QUERY are no file names.
    if (first.find("FILE") == std::string_view::npos) return ArgumentKind::none;
    return ArgumentKind::file;
}

std::vector<CommandOption> optionsWithHelp(const Command& command) {
    const CommandOption& help = commandHelpOption();
    std::vector<CommandOption> options = command.options;
    if (std::none_of(options.begin(), options.end(),
                     [&](const CommandOption& option) { return option.name == help.name; })) {
        options.push_back(help);
    }
    return options;
}

std::string joinWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::vector<std::string> optionWords(std::span<const CommandOption> options) {
    std::vector<std::string> words;
    for (const auto& option : options) {
        words.emplace_back(option.name);
        if (!option.shortName.empty()) words.emplace_back(option.shortName);
    }
    return words;
}

std::vector<std::string> commandNames(std::span<const Command> commands) {
    std::vector<std::string> names{"help"};
    for (const auto& command : commands) names.emplace_back(command.name);
    return names;
}

// A word inside single quotes for bash and zsh.
std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// A word inside single quotes for fish, where \ and ' are escaped.
std::string fishQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Text for the brackets of a zsh _arguments specification, or the part after
// the colon of a _describe item.
std::string zshDescription(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string bashCompgen(ArgumentKind kind) {
    switch (kind) {
    case ArgumentKind::file: return "COMPREPLY=($(compgen -f -- \"$cur\"))";
    case ArgumentKind::directory: return "COMPREPLY=($(compgen -d -- \"$cur\"))";
    case ArgumentKind::none: return "COMPREPLY=()";
    }
    return "COMPREPLY=()";
}

// `case "$prev" in` branches for the options that take an argument.
std::string bashArgumentCases(std::span<const CommandOption> options, const std::string& indent) {
    std::string out;
    for (const auto& option : options) {
        if (option.argument.empty()) continue;
        out += indent + std::string(option.name);
        if (!option.shortName.empty()) out += "|" + std::string(option.shortName);
        out += ") " + bashCompgen(kindOf(option.argument)) + "; return ;;\n";
    }
    return out;
}

std::string zshOptionSpec(const CommandOption& option) {
    std::string names;
    std::string exclusion;
    if (option.shortName.empty()) {
        names = std::string(option.name);
    } else {
        exclusion = "'(" + std::string(option.shortName) + " " + std::string(option.name) + ")'";
        names = "{" + std::string(option.shortName) + "," + std::string(option.name) + "}";
    }
    std::string spec = "[" + zshDescription(option.description) + "]";
    if (!option.argument.empty()) {
        spec += ":" + zshDescription(option.argument) + ":";
        switch (kindOf(option.argument)) {
        case ArgumentKind::file: spec += "_files"; break;
        case ArgumentKind::directory: spec += "_files -/"; break;
        case ArgumentKind::none: spec += " "; break;
        }
    }
    return exclusion + names + shellQuoted(spec);
}

std::string fishArgument(ArgumentKind kind) {
    switch (kind) {
    case ArgumentKind::file: return " -r -F";
    case ArgumentKind::directory: return " -r -f -a '(__fish_complete_directories)'";
    case ArgumentKind::none: return " -r -f";
    }
    return "";
}

std::string fishOption(const std::string& condition, const CommandOption& option) {
    std::string line = "complete -c quillmere -n " + fishQuoted(condition);
    if (!option.shortName.empty()) line += " -s " + std::string(option.shortName.substr(1));
    line += " -l " + std::string(option.name.substr(2));
    if (!option.argument.empty()) line += fishArgument(kindOf(option.argument));
    line += " -d " + fishQuoted(option.description) + "\n";
    return line;
}

}  // namespace

std::vector<std::string> synopsisKeywords(std::string_view synopsis) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < synopsis.size()) {
        size_t end = synopsis.find_first_of(" []|", start);
        if (end == std::string_view::npos) end = synopsis.size();
        const std::string_view word = synopsis.substr(start, end - start);
        start = end + 1;
        if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return std::islower(c) || c == '-'; }))
            continue;
        if (word.starts_with("-")) continue;
        if (std::find(words.begin(), words.end(), word) == words.end()) words.emplace_back(word);
    }
    return words;
}

std::string manPage(std::span<const Command> commands, std::span<const CommandOption> applicationOptions,
                    std::string_view version, std::string_view releaseDate) {
    std::string page;
    page += ".TH QUILLMERE 1 \"" + roff(releaseDate) + "\" \"quillmere " + roff(version) + "\" \"User Commands\"\n";
    page += ".SH NAME\nquillmere \\- " + roff(kSummary) + "\n";
    page += ".SH SYNOPSIS\n";
    page += ".B quillmere\n[" + bold("--headless") + "] [" + bold("--model") + " " + italic("FILE") + "]\n.br\n";
    page += ".B quillmere\n" + italic("COMMAND") + " [" + italic("ARGUMENT") + "...]\n.br\n";
    page += ".B quillmere help\n[" + italic("COMMAND") + "]\n";
    page += ".SH DESCRIPTION\n" + roff(kDescription) + "\n";
    page += ".SH OPTIONS\n";
    for (const auto& option : applicationOptions) appendTagged(page, roffOption(option), option.description);

    page += ".SH COMMANDS\n";
    page += "Every command also answers " + bold("--help") + " (or " + bold("-h") + "), as does " +
            bold("quillmere help") + " " + italic("COMMAND") + ".\n";
    for (std::string_view group : groupsOf(commands)) {
        page += ".SS \"" + roff(group) + "\"\n";
        for (const auto& command : commands) {
            if (command.group != group) continue;
            std::string tag = bold(command.name);
            if (!command.synopsis.empty()) tag += " " + roff(command.synopsis);
            appendTagged(page, tag, command.description);
            if (command.options.empty()) continue;
            page += ".RS\n";
            for (const auto& option : command.options) appendTagged(page, roffOption(option), option.description);
            page += ".RE\n";
        }
    }

    page += ".SH ENVIRONMENT\n";
    for (const auto& entry : kEnvironment) appendTagged(page, bold(entry.term), entry.text);
    page += ".SH FILES\n";
    for (const auto& entry : kFiles) appendTagged(page, italic(entry.term), entry.text);
    page += ".SH EXIT STATUS\n";
    for (const auto& entry : kExitStatus) appendTagged(page, bold(entry.term), entry.text);
    page += ".SH EXAMPLES\n";
    page += ".TP\n" + bold("quillmere transcribe interview.mp3 -o ~/Notes") + "\n" +
            roff("Writes the transcript of interview.mp3 into ~/Notes.") + "\n";
    page += ".TP\n" + bold("quillmere search \"budget review\"") + "\n" +
            roff("Lists the meetings where the phrase was said or written.") + "\n";
    return page;
}

std::string bashCompletion(std::span<const Command> commands, std::span<const CommandOption> applicationOptions) {
    std::string script = "# bash completion for quillmere                           -*- shell-script -*-\n";
    script += "# Generated from the command table of quillmere; do not edit.\n\n";
    script += "_quillmere() {\n";
    script += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" command=\"\" i\n";
    script += "    ((COMP_CWORD > 0)) && prev=\"${COMP_WORDS[COMP_CWORD - 1]}\"\n";
    // The command is the first word that is neither an option nor an
    // option's argument.
    script += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
    script += "        case \"${COMP_WORDS[i]}\" in\n";
    std::vector<std::string> withArgument;
    for (const auto& option : applicationOptions) {
        if (!option.argument.empty()) withArgument.emplace_back(option.name);
    }
    for (const auto& name : withArgument) script += "            " + name + ") ((i++)) ;;\n";
    script += "            -*) ;;\n";
    script += "            *) command=\"${COMP_WORDS[i]}\"; break ;;\n";
    script += "        esac\n";
    script += "    done\n";
    script += "    if [[ -z \"$command\" ]]; then\n";
    script += "        case \"$prev\" in\n";
    script += bashArgumentCases(applicationOptions, "            ");
    script += "        esac\n";
    script += "        if [[ \"$cur\" == -* ]]; then\n";
    script += "            COMPREPLY=($(compgen -W " + shellQuoted(joinWords(optionWords(applicationOptions))) +
              " -- \"$cur\"))\n";
    script += "        else\n";
    script +=
        "            COMPREPLY=($(compgen -W " + shellQuoted(joinWords(commandNames(commands))) + " -- \"$cur\"))\n";
    script += "        fi\n";
    script += "        return\n";
    script += "    fi\n";
    script += "    case \"$command\" in\n";
    script += "        help)\n";
    script += "            ((i == COMP_CWORD - 1)) && COMPREPLY=($(compgen -W " +
              shellQuoted(joinWords(commandNames(commands))) + " -- \"$cur\"))\n";
    script += "            ;;\n";
    for (const auto& command : commands) {
        const auto options = optionsWithHelp(command);
        script += "        " + std::string(command.name) + ")\n";
        const std::string cases = bashArgumentCases(options, "                ");
        if (!cases.empty()) script += "            case \"$prev\" in\n" + cases + "            esac\n";
        script += "            if [[ \"$cur\" == -* ]]; then\n";
        script += "                COMPREPLY=($(compgen -W " + shellQuoted(joinWords(optionWords(options))) +
                  " -- \"$cur\"))\n";
        const auto keywords = synopsisKeywords(command.synopsis);
        if (!keywords.empty()) {
            script += "            elif ((i == COMP_CWORD - 1)); then\n";
            script +=
                "                COMPREPLY=($(compgen -W " + shellQuoted(joinWords(keywords)) + " -- \"$cur\"))\n";
        }
        script += "            else\n";
        script += "                " + bashCompgen(positionalKind(command)) + "\n";
        script += "            fi\n";
        script += "            ;;\n";
    }
    script += "    esac\n";
    script += "}\n";
    script += "complete -o filenames -F _quillmere quillmere\n";
    return script;
}

std::string zshCompletion(std::span<const Command> commands, std::span<const CommandOption> applicationOptions) {
    std::string script = "#compdef quillmere\n";
    script += "# Generated from the command table of quillmere; do not edit.\n\n";
    script += "_quillmere_commands() {\n";
    script += "    local -a commands\n";
    script += "    commands=(\n";
    script += "        " + shellQuoted("help:" + zshDescription("describe a command, or every command")) + "\n";
    for (const auto& command : commands) {
        script +=
            "        " + shellQuoted(std::string(command.name) + ":" + zshDescription(command.description)) + "\n";
    }
    script += "    )\n";
    script += "    _describe -t commands 'quillmere command' commands\n";
    script += "}\n\n";
    script += "_quillmere() {\n";
    script += "    local curcontext=\"$curcontext\" state line\n";
    script += "    typeset -A opt_args\n";
    script += "    _arguments -C";
    for (const auto& option : applicationOptions) script += " \\\n        " + zshOptionSpec(option);
    script += " \\\n        '1: :_quillmere_commands' \\\n        '*:: :->argument' && return\n";
    script += "    case $state in\n";
    script += "    argument)\n";
    script += "        curcontext=\"${curcontext%:*:*}:quillmere-$line[1]:\"\n";
    script += "        case $line[1] in\n";
    script += "        help) _arguments '1: :_quillmere_commands' ;;\n";
    for (const auto& command : commands) {
        script += "        " + std::string(command.name) + ")\n";
        script += "            _arguments";
        for (const auto& option : optionsWithHelp(command)) script += " \\\n                " + zshOptionSpec(option);
        const auto keywords = synopsisKeywords(command.synopsis);
        if (!keywords.empty()) {
            script += " \\\n                " + shellQuoted("1:action:(" + joinWords(keywords) + ")") +
                      " \\\n                '*: :_files'";
        } else if (positionalKind(command) == ArgumentKind::file) {
            script += " \\\n                '*: :_files'";
        } else {
            script += " \\\n                '*: :'";
        }
        script += "\n            ;;\n";
    }
    script += "        esac\n";
    script += "        ;;\n";
    script += "    esac\n";
    script += "}\n\n";
    script += "_quillmere \"$@\"\n";
    return script;
}

std::string fishCompletion(std::span<const Command> commands, std::span<const CommandOption> applicationOptions) {
    std::string script = "# fish completion for quillmere\n";
    script += "# Generated from the command table of quillmere; do not edit.\n\n";
    script += "complete -c quillmere -f\n";
    const std::string noCommand = "__fish_use_subcommand";
    for (const auto& option : applicationOptions) script += fishOption(noCommand, option);
    script +=
        "complete -c quillmere -n " + fishQuoted(noCommand) + " -a help -d 'describe a command, or every command'\n";
    std::vector<std::string> names;
    for (const auto& command : commands) {
        script += "complete -c quillmere -n " + fishQuoted(noCommand) + " -a " + std::string(command.name) + " -d " +
                  fishQuoted(command.description) + "\n";
        names.emplace_back(command.name);
    }
    script += "complete -c quillmere -n '__fish_seen_subcommand_from help' -a " + fishQuoted(joinWords(names)) + "\n";
    for (const auto& command : commands) {
        const std::string condition = "__fish_seen_subcommand_from " + std::string(command.name);
        script += "\n";
        for (const auto& option : optionsWithHelp(command)) script += fishOption(condition, option);
        const auto keywords = synopsisKeywords(command.synopsis);
        if (!keywords.empty()) {
            script += "complete -c quillmere -n " +
                      fishQuoted(condition + "; and not __fish_seen_subcommand_from " + joinWords(keywords)) + " -a " +
                      fishQuoted(joinWords(keywords)) + "\n";
        }
        if (positionalKind(command) == ArgumentKind::file) {
            script += "complete -c quillmere -n " + fishQuoted(condition) + " -F\n";
        }
    }
    return script;
}

}  // namespace quillmere

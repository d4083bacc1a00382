/*
 * Defines the one table of quillmere commands, which both the dispatcher and the help read. Local
 * commands call their own runner functions here. Commands for the running application are built by
 * apiCommand: it adds --json and forwards the command name and its arguments to runApiCommand with
 * the default port file. summarize and search are written out by hand: summarize works here only
 * when --local is asked for, and search is given both the API port file and the path of the search
 * index.
 */
#include "cli/Commands.h"

#include "api/HTTPAPIServer.h"
#include "cli/ApiCommands.h"
#include "cli/CleanCommand.h"
#include "cli/ModelsCommand.h"
#include "cli/SearchCommand.h"
#include "cli/SetupCommand.h"
#include "cli/SummarizeCommand.h"
#include "cli/TranscribeCommand.h"

#include "platform/ChildProcess.h"
#include "platform/UserPaths.h"
#include "search/SearchService.h"
#include "summary/SummarizerProcess.h"

#include <string_view>

namespace quillmere {
namespace {

// The help lists groups in the order they first appear in the table, so the local commands come
// first.
constexpr std::string_view kLocal = "Commands";
constexpr std::string_view kRunning = "Commands for the running Quillmere";

// Appended to the options of every command built by apiCommand.
constexpr CommandOption kJsonOption = {"--json", "", "", "print the application's answer as it came, in JSON"};
constexpr CommandOption kModelOption = {"--model", "", "NAME",
                                        "the speech model: a name from 'quillmere models' or a ggml model file"};
constexpr CommandOption kVerboseOption = {"--verbose", "-v", "", "log every step"};

int clean(const std::vector<std::string>& arguments, const CommandStreams& streams) {
    // runCleanCommand takes string_views; these point into `arguments`, which outlive the call.
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    return runCleanCommand(views, streams.in, streams.out, streams.err);
}

// A command that asks the running application over its HTTP API.
int runApi(std::string_view name, const std::vector<std::string>& arguments, const CommandStreams& streams) {
    // runApiCommand expects the subcommand name as the first word, for example {"note", "TEXT"}.
    std::vector<std::string> words{std::string(name)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runApiCommand(words, streams.out, streams.err, HTTPAPIServer::defaultPortFile());
}

// With --local the summary is written here; otherwise the application hands out a prompt.
int summarize(const std::vector<std::string>& arguments, const CommandStreams& streams) {
    // wantsLocalSummary decides; without --local the request goes to the running application like
    // the other API commands.
    if (!wantsLocalSummary(arguments)) return runApi("summarize", arguments, streams);
    SpawningProcessRunner runner;
    std::error_code error;
    // The summarizer program is found from the executable's own path; if /proc/self/exe cannot be
    // read, no summarizer is passed on.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const UserPaths paths = UserPaths::fromEnvironment();
    // The user's paths are read anew each time the command runs, so the current summary models
    // folder and chosen model are used.
    const SummarizeCommandEnvironment environment{
        .runner = runner,
        .summarizer = error ? std::nullopt : findSummarizerProgram(self),
        .modelsDir = paths.summaryModelsDir(),
        .chosenModel = chosenSummaryModel(paths),
    };
    return runLocalSummarizeCommand(arguments, streams, environment);
}

Command apiCommand(std::string_view name, std::string_view synopsis, std::string_view description,
                   std::vector<CommandOption> options = {}) {
    // Options are taken by value so --json can be appended; the lambda captures the name view, and
    // every name passed in this file is a literal that lives as long as the table.
    options.push_back(kJsonOption);
    return {
        .name = name,
        .synopsis = synopsis,
        .description = description,
        .options = std::move(options),
        .group = kRunning,
        .run = [name](const std::vector<std::string>& arguments,
                      const CommandStreams& streams) { return runApi(name, arguments, streams); },
    };
}

}  // namespace

const std::vector<Command>& commandTable() {
    // Built once on first call. Entries without answersHelp (the API commands, summarize and
    // search) get their help from commandHelp, so for them the synopsis and options here are the
    // whole help text.
    static const std::vector<Command> commands = {
        {
            .name = "clean",
            .synopsis = "[--full]",
            .description = "clean text from standard input the way a transcript is cleaned",
            .options = {{"--full", "", "", "also apply spoken self-corrections and spoken lists"}},
            .group = kLocal,
            .answersHelp = true,
            .run = clean,
        },
        {
            .name = "transcribe",
            .synopsis = "FILE... [--others FILE2] [-o DIR] [--model NAME]",
            .description = "transcribe audio files (WAV, FLAC, Ogg, MP3…) into transcripts",
            .options = {{"--others", "", "FILE2", "what the other participants said; FILE is then the microphone"},
                        {"--output", "-o", "DIR", "write the transcripts into DIR"},
                        kModelOption,
                        kVerboseOption},
            .group = kLocal,
            .answersHelp = true,
            .run = [](const std::vector<std::string>& arguments,
                      const CommandStreams& streams) { return runTranscribeCommand(arguments, streams); },
        },
        {
            .name = "retranscribe",
            .synopsis = "MEETING [--model NAME]",
            .description = "transcribe a meeting's kept audio again",
            .options = {kModelOption, kVerboseOption},
            .group = kLocal,
            .answersHelp = true,
            .run = [](const std::vector<std::string>& arguments,
                      const CommandStreams& streams) { return runRetranscribeCommand(arguments, streams); },
        },
        {
            .name = "setup",
            .synopsis = "",
            .description = "complete onboarding without a window (starts meeting detection)",
            .options = {},
            .group = kLocal,
            .answersHelp = true,
            .run = [](const std::vector<std::string>& arguments,
                      const CommandStreams& streams) { return runSetupCommand(arguments, streams); },
        },
        {
            .name = "models",
            .synopsis = "[list | download NAME | import FILE [NAME] | present | host]",
            .description = "list the speech models and which are here; download or import one",
            .options = {},
            .group = kLocal,
            .answersHelp = true,
            .run = [](const std::vector<std::string>& arguments,
                      const CommandStreams& streams) { return runModelsCommand(arguments, streams); },
        },
        apiCommand("status", "[--json]", "show the recording state, the model and the current meeting"),
        apiCommand("start", "[TITLE] [--json]", "start recording a meeting"),
        apiCommand("stop", "[--json]", "stop the recording and write its transcript"),
        apiCommand("pause", "[--json]", "pause the recording"),
        apiCommand("resume", "[--json]", "resume the paused recording"),
        apiCommand("note", "TEXT [--json]", "add a note to the meeting being recorded"),
        apiCommand("toggle-window", "[--json]", "show the window, or hide it when it shows"),
        apiCommand("meetings", "[--all | --offset N --limit N] [--json]", "list the recent meetings, or every one",
                   {{"--all", "", "", "list every meeting, not only the recent ones"},
                    {"--offset", "", "N", "begin the list after the N newest meetings"},
                    {"--limit", "", "N", "list at most N meetings (up to 1000)"}}),
        apiCommand("show", "MEETING [--json]", "print a meeting's transcript file"),
        {
            .name = "summarize",
            .synopsis = "MEETING [--json] | MEETING.md --local [--model FILE.gguf]",
            .description = "print a prompt that asks an assistant to summarize a meeting, or write its summary here",
            .options = {kJsonOption,
                        {"--local", "", "",
                         "write the meeting file's AI Summary section with a language model on this computer"},
                        {"--model", "", "FILE", "the language model for --local: a GGUF file"}},
            .group = kRunning,
            .run = summarize,
        },
        {
            .name = "search",
            .synopsis = "QUERY [--json] [--limit N]",
            .description = "find meetings by what was said or written: words, \"exact phrases\", prefixes (budg*)",
            .options = {kJsonOption, {"--limit", "", "N", "show at most N matches (20)"}},
            .group = kRunning,
            .run =
                [](const std::vector<std::string>& arguments, const CommandStreams& streams) {
                    // The index file is looked up in the user's data folder when search runs, not
                    // when the table is built; search gets the API port file as well.
                    return runSearchCommand(arguments, streams,
                                            SearchCommandPaths{HTTPAPIServer::defaultPortFile(),
                                                               searchIndexFile(UserPaths::fromEnvironment().dataDir)});
                },
        },
        apiCommand("delete", "MEETING [--json]", "move a meeting's transcript and audio to the trash"),
    };
    // The same vector is returned on every call, so pointers from findCommand into it stay valid
    // for the life of the process.
    return commands;
}

}  // namespace quillmere

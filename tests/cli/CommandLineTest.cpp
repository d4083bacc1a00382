// The `quillmere` command line: the choice between the application and a
// command, the lookup in the table, and the help made from the table.

#include "cli/CommandLine.h"

#include "cli/ApiCommands.h"
#include "cli/Commands.h"
#include "platform/Version.h"
#include "speech/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace quillmere {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using Arguments = std::vector<std::string>;

// Runs of spaces and line breaks as one space: help text compared regardless
// of how it is wrapped.
std::string collapsed(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            if (!result.empty() && result.back() != ' ') result += ' ';
        } else {
            result += c;
        }
    }
    return result;
}

// Columns a line takes: UTF-8 continuation bytes take none.
size_t columns(const std::string& line) {
    size_t count = 0;
    for (unsigned char c : line) count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

class CommandLineTest : public ::testing::Test {
protected:
    static constexpr int kDesktopStatus = 11;
    static constexpr int kHeadlessStatus = 12;

    struct Call {
        std::string runner;
        Arguments arguments;
        std::optional<std::filesystem::path> modelFile;
    };

    CommandLineTest() {
        application.environment = [this] {
            ApplicationOptions options;
            options.paths.configDir = folder.path() / "config";
            return options;
        };
        application.hasDisplay = [this] { return display; };
        application.runDesktop = [this](ApplicationOptions options) { return ran("desktop", options, kDesktopStatus); };
        application.runHeadless = [this](ApplicationOptions options) {
            return ran("headless", options, kHeadlessStatus);
        };
    }

    int ran(const char* runner, const ApplicationOptions& options, int status) {
        // The environment's options reach the runner, with the command line's.
        EXPECT_EQ(options.paths.configDir, folder.path() / "config");
        calls.push_back({runner, Arguments{}, options.modelFile});
        return status;
    }

    // A command that records how it was run and answers `status`.
    Command fakeCommand(std::string_view name, std::string_view group, int status, bool answersHelp = false) {
        return {
            .name = name,
            .synopsis = "THING [--fast]",
            .description = "do a thing",
            .options = {{"--fast", "-f", "", "do it fast"}, {"--to", "", "PLACE", "where it goes"}},
            .group = group,
            .answersHelp = answersHelp,
            .run =
                [this, name, status](const Arguments& arguments, const CommandStreams& streams) {
                    calls.push_back({std::string(name), arguments, std::nullopt});
                    streams.out << name << " ran\n";
                    return status;
                },
        };
    }

    int run(const Arguments& arguments) { return run(arguments, commandTable()); }
    int run(const Arguments& arguments, std::span<const Command> commands) {
        out.str({});
        err.str({});
        calls.clear();
        return runCommandLine(arguments, commands, application, streams);
    }

    testing::TempFolder folder;
    bool display = false;
    ApplicationEntry application;
    std::vector<Call> calls;
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    CommandStreams streams{in, out, err, false};
};

TEST_F(CommandLineTest, ChoosesBetweenDesktopAndHeadless) {
    const std::string model = (folder.path() / "tiny.bin").string();
    std::ofstream(model) << "model";
    const std::optional<std::filesystem::path> none;
    struct Case {
        Arguments arguments;
        bool display;
        const char* runner;
        int status;
        std::optional<std::filesystem::path> modelFile;
    };
    const Case cases[] = {
        {{}, true, "desktop", kDesktopStatus, none},
        {{}, false, "headless", kHeadlessStatus, none},
        {{"--model", model}, true, "desktop", kDesktopStatus, model},
        {{"--model", model}, false, "headless", kHeadlessStatus, model},
        {{"--headless"}, true, "headless", kHeadlessStatus, none},
        {{"--headless"}, false, "headless", kHeadlessStatus, none},
        {{"--headless", "--model", model}, true, "headless", kHeadlessStatus, model},
        {{"--model", model, "--headless"}, true, "headless", kHeadlessStatus, model},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + (c.display ? " with a display" : " without a display"));
        display = c.display;
        EXPECT_EQ(run(c.arguments), c.status);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].runner, c.runner);
        EXPECT_EQ(calls[0].modelFile, c.modelFile);
        EXPECT_THAT(out.str(), IsEmpty());
        EXPECT_THAT(err.str(), IsEmpty());
    }
}

TEST_F(CommandLineTest, AnInstanceAlreadyRunningIsShownNotStartedAgain) {
    struct Case {
        Arguments arguments;
        bool display;
        RunningInstance found;
        bool askedToShow;
        const char* runner;  // none: nothing starts
        int status;
    };
    const Case cases[] = {
        {{}, true, RunningInstance::none, true, "desktop", kDesktopStatus},
        {{"--headless"}, true, RunningInstance::none, false, "headless", kHeadlessStatus},
        {{}, false, RunningInstance::none, false, "headless", kHeadlessStatus},
        {{}, true, RunningInstance::windowShown, true, nullptr, 0},
        // A headless instance has no window to show; a second one would record every meeting twice.
        {{}, true, RunningInstance::running, true, nullptr, 1},
        {{"--headless"}, true, RunningInstance::running, false, nullptr, 1},
        {{}, false, RunningInstance::notAnswering, false, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " found " + std::to_string(static_cast<int>(c.found)));
        display = c.display;
        std::optional<bool> askedToShow;
        application.runningInstance = [&](const ApplicationOptions& options, bool showWindow) {
            EXPECT_EQ(options.paths.configDir, folder.path() / "config");
            askedToShow = showWindow;
            return c.found;
        };
        EXPECT_EQ(run(c.arguments), c.status);
        EXPECT_EQ(askedToShow, c.askedToShow);
        if (c.runner == nullptr) {
            EXPECT_THAT(calls, IsEmpty());
            EXPECT_THAT((c.status == 0 ? out : err).str(), HasSubstr("already running"));
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].runner, c.runner);
        }
    }
}

TEST_F(CommandLineTest, BadApplicationOptionsStartNothing) {
    const Arguments cases[] = {
        {"--model"},
        {"--headless", "--model"},
        {"--model", (folder.path() / "missing.bin").string()},
        // A folder is no model file.
        {"--model", folder.path().string()},
        {"--headless", "--fast"},
        {"--model", (folder.path() / "missing.bin").string(), "--headless"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        display = true;
        EXPECT_EQ(run(arguments), 2);
        EXPECT_THAT(calls, IsEmpty());
        EXPECT_THAT(err.str(), Not(IsEmpty()));
    }
}

TEST_F(CommandLineTest, VersionAndHelpAnswerWithoutStartingTheApplication) {
    struct Case {
        Arguments arguments;
        std::string answer;
    };
    const std::string help = applicationHelp(commandTable());
    const std::string version = std::string("quillmere ") + kVersion + "\n";
    const Case cases[] = {
        {{"--version"}, version},
        {{"-V"}, version},
        {{"--help"}, help},
        {{"-h"}, help},
        {{"help"}, help},
        {{"--version", "--help"}, version},
        {{"--help", "--headless"}, help},
        {{"--headless", "--help"}, help},
        {{"--headless", "-h"}, help},
    };
    for (bool withDisplay : {true, false}) {
        display = withDisplay;
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.arguments));
            EXPECT_EQ(run(c.arguments), 0);
            EXPECT_THAT(calls, IsEmpty());
            EXPECT_THAT(out.str(), StartsWith(c.answer));
            EXPECT_THAT(err.str(), IsEmpty());
        }
    }
}

TEST_F(CommandLineTest, RejectsUnknownCommandsAndOptions) {
    struct Case {
        Arguments arguments;
        const char* complaint;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x", "clean"}, "unknown option '-x'"},
        {{"--headles"}, "unknown option '--headles'"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"Status"}, "unknown command 'Status'"},
        {{""}, "unknown command ''"},
        {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
        {{"help", "clean", "status"}, "give one command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(run(c.arguments), 2);
        EXPECT_THAT(calls, IsEmpty());
        EXPECT_THAT(out.str(), IsEmpty());
        EXPECT_THAT(err.str(), HasSubstr(c.complaint));
        EXPECT_THAT(err.str(), HasSubstr("quillmere --help"));
    }
}

TEST_F(CommandLineTest, RunsTheNamedCommandWithTheArgumentsAfterIt) {
    const std::vector<Command> commands = {fakeCommand("first", "Things", 0), fakeCommand("second", "Things", 1),
                                           fakeCommand("third", "Things", 2)};
    struct Case {
        Arguments arguments;
        const char* command;
        int status;
    };
    const Case cases[] = {
        {{"first"}, "first", 0},
        {{"second", "a", "--fast", "b c"}, "second", 1},
        {{"third", "--headless"}, "third", 2},
        // Only a lone --help asks for help; otherwise it is the command's.
        {{"first", "--help", "extra"}, "first", 0},
        {{"first", "--version"}, "first", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(run(c.arguments, commands), c.status);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].runner, c.command);
        EXPECT_THAT(calls[0].arguments, ElementsAreArray(c.arguments.begin() + 1, c.arguments.end()));
        EXPECT_EQ(out.str(), std::string(c.command) + " ran\n");
    }
}

TEST_F(CommandLineTest, HelpForOneCommand) {
    const std::vector<Command> commands = {fakeCommand("plain", "Things", 5),
                                           fakeCommand("own", "Things", 0, /*answersHelp=*/true)};
    const std::string plainHelp = commandHelp(commands[0]);
    for (const Arguments& arguments :
         {Arguments{"help", "plain"}, Arguments{"plain", "--help"}, Arguments{"plain", "-h"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        EXPECT_EQ(run(arguments, commands), 0);
        EXPECT_THAT(calls, IsEmpty());
        EXPECT_EQ(out.str(), plainHelp);
    }
    EXPECT_THAT(plainHelp, StartsWith("Usage: quillmere plain THING [--fast]\nDo a thing.\n"));
    for (const char* option : {"-f, --fast", "--to PLACE", "-h, --help"}) EXPECT_THAT(plainHelp, HasSubstr(option));

    // A command with help of its own is asked for it.
    for (const Arguments& arguments : {Arguments{"help", "own"}, Arguments{"own", "--help"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        EXPECT_EQ(run(arguments, commands), 0);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].runner, "own");
        EXPECT_EQ(calls[0].arguments, Arguments{"--help"});
    }
}

TEST_F(CommandLineTest, OverviewGroupsTheCommandsInTableOrderAndWraps) {
    std::vector<Command> commands = {fakeCommand("alpha", "Local things", 0), fakeCommand("beta", "Remote things", 0),
                                     fakeCommand("gamma", "Local things", 0)};
    commands[2].synopsis = "A-VERY-LONG-ARGUMENT [--and-a-long-option VALUE]";
    commands[2].description =
        "a description long enough that it cannot stay on one line of the help and has to go on to the next one";
    const std::string help = applicationHelp(commands);

    const auto local = help.find("Local things:\n");
    const auto alpha = help.find("  alpha THING [--fast]");
    const auto gamma = help.find("  gamma A-VERY-LONG-ARGUMENT [--and-a-long-option VALUE]\n");
    const auto remote = help.find("Remote things:\n");
    const auto beta = help.find("  beta THING [--fast]");
    ASSERT_NE(local, std::string::npos);
    EXPECT_LT(local, alpha);
    EXPECT_LT(alpha, gamma);
    EXPECT_LT(gamma, remote);
    EXPECT_LT(remote, beta);
    EXPECT_EQ(help.find("Local things:", local + 1), std::string::npos);
    EXPECT_THAT(collapsed(help), HasSubstr(std::string(commands[2].description)));

    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(columns(line), 80u) << line;
}

TEST_F(CommandLineTest, OverviewListsEveryCommandOfTheTable) {
    const std::string help = collapsed(applicationHelp(commandTable()));
    for (const auto& command : commandTable()) {
        SCOPED_TRACE(command.name);
        std::string entry(command.name);
        if (!command.synopsis.empty()) entry += " " + std::string(command.synopsis);
        EXPECT_THAT(help, HasSubstr(" " + entry + " " + std::string(command.description) + " "));
    }
    for (const char* option : {"--headless", "--model FILE", "-V, --version", "-h, --help"}) {
        EXPECT_THAT(help, HasSubstr(option));
    }
    std::istringstream lines(applicationHelp(commandTable()));
    for (std::string line; std::getline(lines, line);) EXPECT_LE(columns(line), 80u) << line;
}

TEST_F(CommandLineTest, TheTableHoldsEveryCommandOnce) {
    std::set<std::string_view> names;
    for (const auto& command : commandTable()) {
        SCOPED_TRACE(command.name);
        EXPECT_TRUE(names.insert(command.name).second) << "listed twice";
        // Names the command line answers before the table would hide a command.
        EXPECT_FALSE(command.name.empty() || command.name.starts_with("-") || command.name == "help");
        EXPECT_FALSE(command.description.empty());
        EXPECT_FALSE(command.group.empty());
        EXPECT_TRUE(command.run);
        // The commands for the running application are those the API client
        // serves; search also answers without one, from the index file.
        const bool takesJson = std::any_of(command.options.begin(), command.options.end(),
                                           [](const CommandOption& option) { return option.name == "--json"; });
        EXPECT_EQ(isApiCommand(command.name), takesJson && command.name != "search");
    }
    for (const char* name : {"clean", "transcribe", "retranscribe", "setup", "models", "status", "start", "stop",
                             "pause", "resume", "note", "meetings", "show", "summarize", "toggle-window", "search"}) {
        EXPECT_NE(findCommand(commandTable(), name), nullptr) << name;
    }
}

// Each command's help, its own or made from the table, names the options the
// table declares for it.
class CommandHelpTest : public CommandLineTest {
protected:
    void SetUp() override { ::setenv("QUILLMERE_HOME", home.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("QUILLMERE_HOME"); }

    testing::TempFolder home;
};

TEST_F(CommandHelpTest, EveryCommandDescribesTheOptionsOfTheTable) {
    for (const auto& command : commandTable()) {
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(command.name) + " " + flag);
            EXPECT_EQ(run({std::string(command.name), flag}), 0);
            EXPECT_THAT(err.str(), IsEmpty());
            EXPECT_THAT(out.str(), StartsWith("Usage: quillmere " + std::string(command.name)));
            for (const auto& option : command.options) {
                EXPECT_THAT(out.str(), HasSubstr(std::string(option.name)));
                if (!option.shortName.empty()) {
                    EXPECT_THAT(out.str(), HasSubstr(std::string(option.shortName)));
                }
            }
        }
        EXPECT_EQ(run({"help", std::string(command.name)}), 0);
        const std::string viaHelp = out.str();
        run({std::string(command.name), "--help"});
        EXPECT_EQ(viaHelp, out.str()) << command.name;
    }
    EXPECT_THAT(calls, IsEmpty());
}

}  // namespace
}  // namespace quillmere

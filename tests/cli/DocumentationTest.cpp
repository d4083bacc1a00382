// The manual page and the completions against the command table: every
// command and option is there, the scripts are valid for their shells, and
// the shells complete what a user types.

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Documentation.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// Result of `run`: `status` stays -1 only when `popen` itself fails, otherwise it holds the wait
// status from `pclose`, which is 0 exactly when the shell exited with 0.
struct Output {
    int status = -1;
    std::string text;
};

// Runs a shell command line; its standard output and error together.
Output run(const std::string& commandLine) {
    Output output;
    // Appending " 2>&1" sends the command's error output into the same pipe, so a failing shell's
    // message shows up in `text` and the assertions can print it.
    FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    // Reads in 4096-byte chunks until `fread` returns 0 at end of stream, appending only the bytes
    // actually read.
    std::array<char, 4096> buffer{};
    size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.text.append(buffer.data(), read);
    output.status = ::pclose(pipe);
    return output;
}

// `command -v` succeeds only when the program is found, and its output is discarded; tests use
// this to skip rather than fail where a shell or groff is absent.
bool installed(const std::string& program) { return run("command -v " + program + " >/dev/null").status == 0; }

// Wraps text in single quotes for the shell, turning each ' into '\'' (close, escaped quote,
// reopen); for example, it's becomes 'it'\''s'. This makes nested quoting work when a quoted
// program is quoted again for `bash -c`.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Turns command output into a set of non-empty lines, so completions are compared without regard
// to order or duplicates.
std::set<std::string> lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // fish prints "candidate<TAB>description".
        if (auto tab = line.find('\t'); tab != std::string::npos) line.resize(tab);
        // Blank lines, such as the one printf emits when COMPREPLY is empty, are dropped, so
        // "nothing offered" compares equal to an empty set.
        if (!line.empty()) out.insert(line);
    }
    return out;
}

// Writes each '-' as roff's \- so the search needle matches how the man page spells names; for
// example, "--model" becomes "\-\-model".
std::string roffEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

class DocumentationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name combines the process id and the test name, so tests running at the same
        // time never share files.
        dir_ = fs::temp_directory_path() / ("quillmere-docs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left behind by an earlier run that had the same pid and test name before
        // the folder is recreated.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& text) {
        fs::path file = dir_ / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(file) << text;
        return file;
    }

    // What bash offers for `words`, the last being the word under the cursor.
    std::set<std::string> bashComplete(const fs::path& script, const std::vector<std::string>& words) {
        // Each word is shell-quoted into a bash array literal; COMP_CWORD is the index of the last
        // word, so `words` must not be empty.
        std::string array;
        for (const auto& word : words) array += quoted(word) + " ";
        // Sources the script inside the test folder so file completions see only the test's files,
        // then calls `_quillmere` directly with the array set up, and prints each COMPREPLY entry
        // on its own line.
        const std::string program = "cd " + quoted(dir_.string()) + " && source " + quoted(script.string()) +
                                    " && COMP_WORDS=(" + array + ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                                    " && _quillmere && printf '%s\\n' \"${COMPREPLY[@]}\"";
        // --norc and --noprofile keep the user's own bash setup from adding or changing
        // completions.
        const Output output = run("bash --norc --noprofile -c " + quoted(program));
        EXPECT_EQ(output.status, 0) << output.text;
        return lines(output.text);
    }

    // What fish offers for the command line `typed`.
    std::set<std::string> fishComplete(const fs::path& script, const std::string& typed) {
        // `complete -C` prints fish's candidates for the typed line, one per line, as if the user
        // had pressed Tab after it.
        const std::string program =
            "cd " + quoted(dir_.string()) + "; source " + quoted(script.string()) + "; complete -C" + quoted(typed);
        const Output output = run("fish --no-config -c " + quoted(program));
        EXPECT_EQ(output.status, 0) << output.text;
        return lines(output.text);
    }

    fs::path dir_;
};

// Lists a command's long option names and any short names, then adds --help, which every command
// is expected to offer even though the option table does not list it.
std::vector<std::string> optionNames(const Command& command) {
    std::vector<std::string> names;
    for (const auto& option : command.options) {
        names.emplace_back(option.name);
        if (!option.shortName.empty()) names.emplace_back(option.shortName);
    }
    names.emplace_back("--help");
    return names;
}

TEST_F(DocumentationTest, manPageDescribesEveryCommandOptionAndSection) {
    // The version and date are passed in, so the checks below can find them in the header and in
    // the text.
    const std::string page = manPage(commandTable(), applicationOptions(), "1.2.3", "2026-12-13");
    for (const auto& option : applicationOptions()) {
        // Each name must appear in bold as \fB...\fR with its hyphens escaped.
        EXPECT_NE(page.find("\\fB" + roffEscaped(option.name) + "\\fR"), std::string::npos) << option.name;
    }
    for (const auto& command : commandTable()) {
        EXPECT_NE(page.find("\\fB" + roffEscaped(command.name) + "\\fR"), std::string::npos) << command.name;
        for (const auto& option : command.options) {
            EXPECT_NE(page.find("\\fB" + roffEscaped(option.name) + "\\fR"), std::string::npos)
                << command.name << " " << option.name;
        }
    }
    // The last two entries are not headings: the environment variable and the settings file must
    // be mentioned somewhere on the page.
    for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH COMMANDS", ".SH ENVIRONMENT", ".SH FILES",
                                ".SH EXIT STATUS", "QUILLMERE_HOME", "settings.json"}) {
        EXPECT_NE(page.find(section), std::string::npos) << section;
    }
    EXPECT_NE(page.find("quillmere 1.2.3"), std::string::npos);
    // The date in the .TH line is escaped like any other text, so its hyphens appear as \-.
    EXPECT_TRUE(page.starts_with(".TH QUILLMERE 1 \"2026\\-12\\-13\""));
}

TEST_F(DocumentationTest, manPageFormatsWithoutWarningsAndKeepsAwkwardTextLiteral) {
    if (!installed("groff")) GTEST_SKIP() << "groff is not installed";
    // Text that roff would otherwise take as a request, an escape or a hyphen.
    const std::vector<Command> commands = {
        {.name = "odd-name",
         .synopsis = "[-x PATH\\TO]",
         .description = ".starts with a dot, C:\\temp and 'quotes'",
         .options = {{"--dry-run", "-n", "", "'quoted' at the start \\ back"}},
         .group = "Commands",
         .run = {}},
    };
    const fs::path page = write("odd.1", manPage(commands, applicationOptions(), "0.0.1", "2026-01-02"));
    // -ww turns on all warnings, and -P-c -P-b -P-u make the terminal output plain text without
    // bold or underline, so the literal strings can be searched for.
    const Output rendered = run("groff -man -Tutf8 -ww -P-c -P-b -P-u " + quoted(page.string()) + " 2>" +
                                quoted((dir_ / "warnings").string()));
    ASSERT_EQ(rendered.status, 0) << rendered.text;
    std::ifstream warnings(dir_ / "warnings");
    // Reads the whole warnings file into one string.
    const std::string warningText((std::istreambuf_iterator<char>(warnings)), std::istreambuf_iterator<char>());
    EXPECT_EQ(warningText, "");
    // groff renders \- as U+2212 in UTF-8 unless told otherwise; compare ASCII.
    std::string text = rendered.text;
    // Both the minus sign and the Unicode hyphen are turned back into '-' before the literals are
    // compared.
    for (const std::string minus : {"\u2212", "\u2010"}) {
        for (size_t at = text.find(minus); at != std::string::npos; at = text.find(minus))
            text.replace(at, minus.size(), "-");
    }
    // Each awkward string from the command above must appear verbatim in the rendered page.
    for (const char* literal : {"odd-name", "[-x PATH\\TO]", ".starts with a dot, C:\\temp and 'quotes'", "--dry-run",
                                "'quoted' at the start \\ back"}) {
        EXPECT_NE(text.find(literal), std::string::npos) << literal << "\n" << text;
    }
}

TEST_F(DocumentationTest, realManPageFormatsWithoutWarnings) {
    if (!installed("groff")) GTEST_SKIP() << "groff is not installed";
    const fs::path page = write("quillmere.1", manPage(commandTable(), applicationOptions(), "1.0.0", "2026-12-13"));
    // -z renders without printing, so anything in the output is a groff diagnostic; empty text
    // means the real page formats cleanly.
    const Output warnings = run("groff -man -Tutf8 -ww -z " + quoted(page.string()));
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.text, "");
}

TEST_F(DocumentationTest, bashCompletesCommandsAndEachCommandsOptions) {
    const fs::path script = write("quillmere.bash", bashCompletion(commandTable(), applicationOptions()));
    // `bash -n` only parses the script, so a syntax error fails here before any completion is
    // tried.
    const Output syntax = run("bash -n " + quoted(script.string()));
    ASSERT_EQ(syntax.status, 0) << syntax.text;

    // Besides the table's commands, completion is expected to offer "help".
    std::set<std::string> allCommands{"help"};
    for (const auto& command : commandTable()) allCommands.insert(std::string(command.name));
    EXPECT_EQ(bashComplete(script, {"quillmere", ""}), allCommands);
    // Compared as sets, so "tr" must match transcribe and nothing else.
    EXPECT_EQ(bashComplete(script, {"quillmere", "tr"}), std::set<std::string>{"transcribe"});
    // An option's argument is not taken for the command.
    EXPECT_EQ(bashComplete(script, {"quillmere", "--model", "tiny.bin", "tr"}), std::set<std::string>{"transcribe"});
    EXPECT_EQ(bashComplete(script, {"quillmere", "help", "retr"}), std::set<std::string>{"retranscribe"});
    // Application-wide options are completed in the position before a command.
    EXPECT_EQ(bashComplete(script, {"quillmere", "--hea"}), std::set<std::string>{"--headless"});
    // The words of a command's synopsis are offered as its sub-commands.
    EXPECT_EQ(bashComplete(script, {"quillmere", "models", "d"}), std::set<std::string>{"download"});

    for (const auto& command : commandTable()) {
        // A lone "-" under the cursor must offer every long and short option of the command, plus
        // --help.
        const auto offered = bashComplete(script, {"quillmere", std::string(command.name), "-"});
        for (const auto& name : optionNames(command)) {
            EXPECT_TRUE(offered.contains(name)) << command.name << " " << name;
        }
    }
}

TEST_F(DocumentationTest, bashOffersFilesOrFoldersAsTheArgumentAsks) {
    const fs::path script = write("quillmere.bash", bashCompletion(commandTable(), applicationOptions()));
    fs::create_directories(dir_ / "notes");
    // Only the file's name matters here; the content just makes it exist.
    std::ofstream(dir_ / "nov.wav") << "RIFF";
    // A transcribe argument offers both folders and files, because the prefix "no" matches both.
    EXPECT_EQ(bashComplete(script, {"quillmere", "transcribe", "no"}), (std::set<std::string>{"notes", "nov.wav"}));
    // After -o only folders are offered; after --others only files are offered.
    EXPECT_EQ(bashComplete(script, {"quillmere", "transcribe", "nov.wav", "-o", "no"}), std::set<std::string>{"notes"});
    EXPECT_EQ(bashComplete(script, {"quillmere", "transcribe", "nov.wav", "--others", "nov"}),
              std::set<std::string>{"nov.wav"});
    // A meeting or a search query is no file name.
    EXPECT_EQ(bashComplete(script, {"quillmere", "show", "no"}), std::set<std::string>{});
    EXPECT_EQ(bashComplete(script, {"quillmere", "meetings", "--limit", "no"}), std::set<std::string>{});
}

TEST_F(DocumentationTest, fishCompletesCommandsAndEachCommandsOptions) {
    if (!installed("fish")) GTEST_SKIP() << "fish is not installed";
    const fs::path script = write("quillmere.fish", fishCompletion(commandTable(), applicationOptions()));
    // --no-execute parses the script without running it, which checks its syntax.
    const Output syntax = run("fish --no-config --no-execute " + quoted(script.string()));
    ASSERT_EQ(syntax.status, 0) << syntax.text;

    EXPECT_EQ(fishComplete(script, "quillmere tr"), std::set<std::string>{"transcribe"});
    EXPECT_EQ(fishComplete(script, "quillmere help retr"), std::set<std::string>{"retranscribe"});
    // Uses contains rather than equality because `models` offers several sub-commands.
    EXPECT_TRUE(fishComplete(script, "quillmere models ").contains("download"));
    for (const auto& command : commandTable()) {
        // With "--" typed, only long names can match, so short names are not checked and --help is
        // checked separately.
        const auto offered = fishComplete(script, "quillmere " + std::string(command.name) + " --");
        for (const auto& option : command.options) {
            EXPECT_TRUE(offered.contains(std::string(option.name))) << command.name << " " << option.name;
        }
        EXPECT_TRUE(offered.contains("--help")) << command.name;
    }
}

TEST_F(DocumentationTest, zshScriptIsValidAndNamesEveryCommandAndOption) {
    const std::string text = zshCompletion(commandTable(), applicationOptions());
    EXPECT_TRUE(text.starts_with("#compdef quillmere\n"));
    for (const auto& command : commandTable()) {
        // Each command must appear as a quoted "name:" entry and as a case label indented eight
        // spaces on its own line.
        EXPECT_NE(text.find("'" + std::string(command.name) + ":"), std::string::npos) << command.name;
        EXPECT_NE(text.find("        " + std::string(command.name) + ")\n"), std::string::npos) << command.name;
        for (const auto& name : optionNames(command)) {
            EXPECT_NE(text.find(name), std::string::npos) << command.name << " " << name;
        }
    }
    // The skip comes after the text checks, so those checks still run on machines without zsh.
    if (!installed("zsh")) GTEST_SKIP() << "zsh is not installed";
    const fs::path script = write("_quillmere", text);
    const Output syntax = run("zsh -n " + quoted(script.string()));
    EXPECT_EQ(syntax.status, 0) << syntax.text;
}

// The cases show that the bare lower-case words between the bars become keywords, while options,
// upper-case placeholders such as NAME or FILE, and an empty synopsis give none.
TEST(SynopsisKeywords, areTheLiteralWordsOfTheSynopsis) {
    const struct {
        std::string_view synopsis;
        std::vector<std::string> keywords;
    } cases[] = {
        {"[list | download NAME | import FILE [NAME] | present | host]",
         {"list", "download", "import", "present", "host"}},
        {"[--all | --offset N --limit N] [--json]", {}},
        {"FILE... [--others FILE2] [-o DIR] [--model NAME]", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(synopsisKeywords(c.synopsis), c.keywords) << c.synopsis;
}

}  // namespace
}  // namespace quillmere

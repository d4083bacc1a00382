// `quillmere summarize MEETING --local` with a scripted summarizer: what it
// sends, what it writes, and every way it refuses without touching the file.

#include "cli/SummarizeCommand.h"

#include "speech/TempFolder.h"
#include "summary/SummaryTestMeeting.h"
#include "transcripts/TranscriptMarkdown.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillmere {
namespace {

using testing::TempFolder;

// Records every call it receives (program, arguments and standard input) and returns the same
// scripted outcome each time, so a test can change `outcome` between runs. No process is started,
// so any model path only has to exist as a file, not be a real model.
class ScriptedRunner final : public ProcessRunner {
public:
    // The cancellation flag is ignored. Each call appends one entry to each of the three lists, so
    // they stay the same length and index i describes the i-th run.
    Result<ChildOutcome, std::string> run(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments, std::string_view input,
                                          const std::atomic<bool>*) override {
        programs.push_back(program);
        argumentLists.push_back(arguments);
        inputs.emplace_back(input);
        return outcome;
    }
    // The second case list suggests the four fields are exit status, signal, output and error
    // text: the crash case puts 11 in the second field and expects "signal 11", and the memory
    // case puts its message in the last field and expects to see it reported. The output ends in a
    // "## Notes" heading; the first test expects the meeting's own Notes section to be unchanged
    // anyway.
    ChildOutcome outcome{0, 0,
                         "SUMMARY: The launch moves to the end of next month.\n"
                         "DECISION: The launch moves to the end of next month [00:23]\n"
                         "ACTION: Ben: tell the support team by Friday [01:35]\n"
                         "## Notes\n",
                         ""};
    std::vector<std::filesystem::path> programs;
    std::vector<std::vector<std::string>> argumentLists;
    std::vector<std::string> inputs;
};

// Exit status and the full text the command wrote to its output and error streams.
struct CommandRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the local summarize command with empty input and captured output. The model folder is
// always `summary-models` inside the test folder, whether or not it exists, and a nullopt
// summarizer means none was found.
CommandRun summarize(ScriptedRunner& runner, const TempFolder& folder, const std::vector<std::string>& arguments,
                     std::optional<std::filesystem::path> summarizer = "/opt/quillmere/quillmere-summarizer",
                     std::string chosenModel = {}) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    // 4096 and 512 take the slots that the end-to-end helper fills from its context and answer
    // parameters.
    const SummarizeCommandEnvironment environment{runner, std::move(summarizer), folder / "summary-models", 4096,
                                                  512,    std::move(chosenModel)};
    const int status = runLocalSummarizeCommand(arguments, CommandStreams{in, out, err}, environment);
    return {status, out.str(), err.str()};
}

// One successful run checks the whole path: which model is picked, what the summarizer is sent,
// and that the file only gains a section at its end. A second run then checks that an explicit
// model and a rerun replace that section.
TEST(SummarizeCommandTest, WritesOnlyTheSummarySection) {
    TempFolder folder;
    const auto file = folder / "Launch sync — 2026-03-04 1400.md";
    const std::string original = buildMarkdown(testing::summaryTestMeeting());
    testing::writeBytes(file, original);
    std::filesystem::create_directories(folder / "summary-models");
    // The only model file in the folder, so the command must pick it when no --model is given.
    testing::writeBytes(folder / "summary-models" / "small.gguf", "not read by the scripted runner");
    ScriptedRunner runner;

    const CommandRun run = summarize(runner, folder, {file.string(), "--local"});
    ASSERT_EQ(run.status, 0) << run.err;
    // On success the output stream holds only the rewritten file's path and a newline.
    EXPECT_EQ(run.out, file.string() + "\n");

    ASSERT_EQ(runner.argumentLists.size(), 1U);
    EXPECT_EQ(runner.programs[0], "/opt/quillmere/quillmere-summarizer");
    const auto& arguments = runner.argumentLists[0];
    // The model is passed as the value that follows the "--model" flag, so its position among the
    // other arguments does not matter.
    const auto modelAt = std::find(arguments.begin(), arguments.end(), "--model");
    ASSERT_NE(modelAt, arguments.end());
    EXPECT_EQ(*(modelAt + 1), (folder / "summary-models" / "small.gguf").string());
    // The transcript goes to the summarizer on standard input, each line starting with its [MM:SS]
    // time and speaker.
    EXPECT_NE(runner.inputs[0].find("[01:35] Ben: I'll tell the support team by Friday"), std::string::npos)
        << runner.inputs[0];

    const std::string written = testing::readBytes(file);
    // The new file must start with every byte of the original, so the summary can only have been
    // added after it.
    EXPECT_EQ(written.substr(0, original.size()), original) << "everything before stays byte for byte";
    const std::string section = sectionText(written, "## AI Summary");
    // The DECISION line turns into a bullet that keeps its time link. The ACTION line's "Ben:"
    // owner becomes bold.
    EXPECT_NE(section.find("- The launch moves to the end of next month [00:23]"), std::string::npos) << section;
    EXPECT_NE(section.find("- **Ben**: tell the support team by Friday [01:35]"), std::string::npos) << section;
    // The "## Notes" heading in the summarizer output must not change the meeting's notes.
    EXPECT_EQ(sectionText(written, "## Notes"), testing::summaryTestMeeting().notes);

    // --model wins over the folder; a second run replaces the section.
    runner.outcome.out = "SUMMARY: Shorter.\n";
    // The flags come before the file here, to show that argument order does not matter. The
    // explicit path wins even though the folder still holds a model.
    const CommandRun again = summarize(runner, folder, {"--local", "--model", "/models/big.gguf", file.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(*(std::find(runner.argumentLists[1].begin(), runner.argumentLists[1].end(), "--model") + 1),
              "/models/big.gguf");
    const std::string rewritten = testing::readBytes(file);
    // The whole old section is replaced, so only the new one-line summary is left.
    EXPECT_EQ(sectionText(rewritten, "## AI Summary"), "Shorter.");
    EXPECT_EQ(rewritten.substr(0, original.size()), original);
}

// Each case rewrites the meeting file first and then expects a non-zero status, a message in the
// error text, empty output and identical file bytes. Cases with no scripted outcome must also fail
// before the summarizer is ever called.
TEST(SummarizeCommandTest, RefusesWithoutTouchingTheFile) {
    TempFolder folder;
    const auto file = folder / "meeting.md";
    const std::string original = buildMarkdown(testing::summaryTestMeeting());
    Meeting silent = testing::summaryTestMeeting();
    silent.segments.clear();
    testing::writeBytes(folder / "silent.md", buildMarkdown(silent));
    testing::writeBytes(folder / "plain.md", "# Shopping list\n- milk\n");
    // `status` is 2 for bad usage and 1 for everything else. `said` only has to appear somewhere
    // in the error text.
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::optional<ChildOutcome> outcome;  // what the summarizer does, when it runs
        int status;
        std::string said;
        bool summarizerFound = true;
    };
    // Points at a file that does not exist. This works because the scripted runner never opens the
    // model.
    const std::string model = "/models/small.gguf";
    const std::vector<Case> cases = {
        {"no meeting", {"--local"}, std::nullopt, 2, "usage"},
        {"two meetings", {"--local", file.string(), file.string()}, std::nullopt, 2, "unexpected"},
        {"--model without a file", {"--local", file.string(), "--model"}, std::nullopt, 2, "--model"},
        {"no model anywhere", {"--local", file.string()}, std::nullopt, 1, "summary-models"},
        {"no summarizer", {"--local", file.string(), "--model", model}, std::nullopt, 1, "quillmere-summarizer", false},
        {"absent meeting",
         {"--local", (folder / "absent.md").string(), "--model", model},
         std::nullopt,
         1,
         "absent.md"},
        {"not a meeting file",
         {"--local", (folder / "plain.md").string(), "--model", model},
         std::nullopt,
         1,
         "not a meeting file"},
        {"nothing was said",
         {"--local", (folder / "silent.md").string(), "--model", model},
         std::nullopt,
         1,
         "no transcript"},
        {"model too large",
         {"--local", file.string(), "--model", model},
         ChildOutcome{5, 0, "",
                      "quillmere-summarizer: the model big.gguf needs about 9.1 GB of memory and 3.2 GB is free\n"},
         1,
         "needs about 9.1 GB"},
        {"summarizer crashed",
         {"--local", file.string(), "--model", model},
         ChildOutcome{-1, 11, "SUMMARY: half", ""},
         1,
         "signal 11"},
    };
    // The file is written fresh and the runner is new for every case, so an earlier case cannot
    // leave its traces in a later one.
    for (const Case& c : cases) {
        testing::writeBytes(file, original);
        ScriptedRunner runner;
        // Only the summarizer cases override the default successful outcome.
        if (c.outcome) runner.outcome = *c.outcome;
        const CommandRun run =
            summarize(runner, folder, c.arguments,
                      c.summarizerFound ? std::optional<std::filesystem::path>("/bin/summarizer") : std::nullopt);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << c.name;
        // This holds for the crash case too, even though the summarizer printed half a summary
        // before the signal.
        EXPECT_EQ(testing::readBytes(file), original) << c.name;
        if (!c.outcome) {
            // These cases must be refused before the runner is called at all.
            EXPECT_TRUE(runner.inputs.empty()) << c.name << ": the model never ran";
        }
    }
}

// The model chosen in Settings writes the summary, as in the application; a
// chosen model that is gone is named with the way to get it back, and no
// other model stands in for it.
TEST(SummarizeCommandTest, TheModelChosenInSettingsWritesTheSummary) {
    // The folder holds the default model file and an imported one. Each case names a different
    // model as chosen in Settings, and some also pass --model.
    TempFolder folder;
    const auto file = folder / "meeting.md";
    const std::string original = buildMarkdown(testing::summaryTestMeeting());
    const auto models = folder / "summary-models";
    std::filesystem::create_directories(models);
    testing::writeBytes(models / "Llama-3.2-1B-Instruct-Q4_K_M.gguf", "the default");
    testing::writeBytes(models / "own.gguf", "an imported model");
    struct Case {
        std::string chosen;
        std::vector<std::string> extra;
        // An empty `model` means the run must be refused. Each string in `said` must then appear
        // in the error text.
        std::string model;  // the file the summarizer gets; empty: refused
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"", {}, (models / "Llama-3.2-1B-Instruct-Q4_K_M.gguf").string(), {}},
        {"own.gguf", {}, (models / "own.gguf").string(), {}},
        {"llama-3.2-1b-instruct", {}, (models / "Llama-3.2-1B-Instruct-Q4_K_M.gguf").string(), {}},
        {"llama-3.2-3b-instruct",
         {},
         "",
         {"llama-3.2-3b-instruct is not on this computer", "quillmere models download llama-3.2-3b-instruct",
          "Settings › General › Summary Model"}},
        {"gone.gguf", {}, "", {"gone.gguf is not on this computer", "quillmere models import"}},
        {"llama-3.2-3b-instruct", {"--model", "/models/big.gguf"}, "/models/big.gguf", {}},
    };
    // An empty chosen name gets the default file. A file name or a recognized model name resolves
    // to its file in the folder. A name whose file is missing is refused with a hint on how to get
    // it, and --model wins even when the chosen model is missing.
    for (const Case& c : cases) {
        testing::writeBytes(file, original);
        ScriptedRunner runner;
        std::vector<std::string> arguments{file.string(), "--local"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const CommandRun run = summarize(runner, folder, arguments, "/bin/summarizer", c.chosen);
        // Refusals must not fall back to another model: the runner gets no input and the file
        // stays byte for byte.
        if (c.model.empty()) {
            EXPECT_EQ(run.status, 1) << c.chosen;
            EXPECT_TRUE(runner.inputs.empty()) << c.chosen << ": no other model stands in";
            EXPECT_EQ(testing::readBytes(file), original) << c.chosen;
            for (const auto& words : c.said) EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
            continue;
        }
        ASSERT_EQ(run.status, 0) << c.chosen << ": " << run.err;
        ASSERT_EQ(runner.argumentLists.size(), 1U);
        const auto& used = runner.argumentLists[0];
        // The path after "--model" is the one the case expects.
        EXPECT_EQ(*(std::find(used.begin(), used.end(), "--model") + 1), c.model) << c.chosen;
    }
}

}  // namespace
}  // namespace quillmere

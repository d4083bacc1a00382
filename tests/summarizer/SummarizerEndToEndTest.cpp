// quillmere-summarizer as the application runs it: a child process with the
// prompt on standard input, on the real SmolLM2 model, and on model files
// that are missing, broken, cut short or too large for the memory given.

#include "platform/ChildProcess.h"
#include "summarizer/SummarizerOptions.h"
#include "summarizer/SummaryTestModel.h"

#include "speech/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere {
namespace {

using testing::TempFolder;

constexpr const char* kProgram = QUILLMERE_SUMMARIZER;

const std::string kPrompt =
    "Summarize this meeting in one sentence.\n"
    "[00:05] Anna: We decided to move the product launch to the end of next month.\n"
    "[00:21] You: Then I will send the meeting notes to everyone on the team before Friday.\n";

ChildOutcome runSummarizer(const std::vector<std::string>& arguments, const std::string& input) {
    SpawningProcessRunner runner;
    auto outcome = runner.run(kProgram, arguments, input);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
    return outcome ? *outcome : ChildOutcome{};
}

int code(SummarizerExit exit) { return static_cast<int>(exit); }

TEST(SummarizerEndToEndTest, AnswersAPromptWithTheRealModel) {
    QUILLMERE_REQUIRE_SUMMARY_MODEL(model);
    const auto outcome =
        runSummarizer({"--model", model->string(), "--max-tokens", "48", "--system", "You are brief."}, kPrompt);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_GT(outcome.out.size(), 10U) << outcome.out;
    EXPECT_NE(outcome.err.find("tokens/s"), std::string::npos) << "the figures the benchmarks read: " << outcome.err;

    // Greedy: the same prompt gives the same answer, so a summary can be made again.
    const auto again =
        runSummarizer({"--model", model->string(), "--max-tokens", "48", "--system", "You are brief."}, kPrompt);
    EXPECT_EQ(again.out, outcome.out);
}

TEST(SummarizerEndToEndTest, ReadsThePromptFromAFile) {
    QUILLMERE_REQUIRE_SUMMARY_MODEL(model);
    TempFolder folder;
    testing::writeBytes(folder / "prompt.txt", kPrompt);
    const auto outcome = runSummarizer(
        {"--model", model->string(), "--max-tokens", "16", "--input", (folder / "prompt.txt").string()}, "");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_FALSE(outcome.out.empty());
}

TEST(SummarizerEndToEndTest, RefusesModelsItCannotUseWithAClearStatus) {
    QUILLMERE_REQUIRE_SUMMARY_MODEL(model);
    TempFolder folder;
    const std::string bytes = testing::readBytes(*model);
    // The real model cut inside its tensor data: its header is whole.
    testing::writeBytes(folder / "half.gguf", bytes.substr(0, bytes.size() / 2));
    testing::writeBytes(folder / "notes.gguf", "## Notes\nnot a model\n");
    testing::writeBytes(folder / "header-only.gguf", bytes.substr(0, 20));
    struct Case {
        std::vector<std::string> arguments;
        SummarizerExit exit;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"--model", (folder / "absent.gguf").string()}, SummarizerExit::modelMissing, "absent.gguf"},
        {{"--model", folder.path().string()}, SummarizerExit::modelMissing, "not a file"},
        {{"--model", (folder / "notes.gguf").string()}, SummarizerExit::modelUnusable, "GGUF"},
        {{"--model", (folder / "header-only.gguf").string()}, SummarizerExit::modelUnusable, "header"},
        {{"--model", (folder / "half.gguf").string()}, SummarizerExit::modelUnusable, "half.gguf"},
        {{"--model", model->string(), "--available-memory", "50000000"}, SummarizerExit::notEnoughMemory, "50 MB"},
        {{"--model", model->string(), "--context", "256", "--max-tokens", "200"},
         SummarizerExit::inputTooLong,
         "tokens"},
        {{"--model", model->string(), "--input", (folder / "absent.txt").string()},
         SummarizerExit::badInput,
         "absent.txt"},
        {{"--model", model->string(), "--bogus", "1"}, SummarizerExit::usage, "--bogus"},
    };
    for (const Case& c : cases) {
        const auto outcome = runSummarizer(c.arguments, kPrompt);
        EXPECT_EQ(outcome.exitCode, code(c.exit)) << c.arguments[1] << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
        EXPECT_TRUE(outcome.out.empty()) << "nothing that looks like a summary: " << outcome.out;
    }
}

TEST(SummarizerEndToEndTest, RefusesInputThatIsNotText) {
    QUILLMERE_REQUIRE_SUMMARY_MODEL(model);
    const auto outcome = runSummarizer({"--model", model->string()}, std::string("caf\xe9 \xff\xfe"));
    EXPECT_EQ(outcome.exitCode, code(SummarizerExit::badInput)) << outcome.err;
}

}  // namespace
}  // namespace quillmere

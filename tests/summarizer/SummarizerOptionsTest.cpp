#include "summarizer/SummarizerOptions.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(SummarizerOptionsTest, ReadsEveryOption) {
    auto options =
        parseSummarizerOptions({"--model", "m.gguf", "--input", "in.txt", "--system", "be brief", "--context", "2048",
                                "--max-tokens", "300", "--threads", "3", "--available-memory", "1000"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->model, "m.gguf");
    EXPECT_EQ(options->input, std::filesystem::path("in.txt"));
    EXPECT_EQ(options->system, "be brief");
    EXPECT_EQ(options->contextTokens, 2048U);
    EXPECT_EQ(options->maxTokens, 300U);
    EXPECT_EQ(options->threads, 3U);
    EXPECT_EQ(options->availableMemory, 1000U);
}

TEST(SummarizerOptionsTest, DefaultsLeaveRoomForTheAnswerAndPickThreadsLater) {
    auto options = parseSummarizerOptions({"--model", "m.gguf"});
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->input);
    EXPECT_LT(options->maxTokens, options->contextTokens);
    EXPECT_EQ(options->threads, 0U);
    EXPECT_FALSE(options->availableMemory);
}

TEST(SummarizerOptionsTest, RefusesWhatItCannotRun) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--input", "in.txt"},
        {"--model", ""},
        {"--model"},
        {"--model", "m.gguf", "--context", "100"},
        {"--model", "m.gguf", "--context", "4096x"},
        {"--model", "m.gguf", "--context", "-1"},
        {"--model", "m.gguf", "--max-tokens", "0"},
        {"--model", "m.gguf", "--threads", "0"},
        {"--model", "m.gguf", "--context", "512", "--max-tokens", "512"},
        {"--model", "m.gguf", "--temperature", "1"},
    };
    for (const auto& arguments : cases) {
        std::string joined;
        for (const auto& argument : arguments) joined += argument + " ";
        auto options = parseSummarizerOptions(arguments);
        EXPECT_FALSE(options) << joined;
        if (!options) {
            EXPECT_FALSE(options.error().empty()) << joined;
        }
    }
}

TEST(SummarizerOptionsTest, LeavesOneCoreFree) {
    const std::vector<std::pair<unsigned, unsigned>> cases = {{0, 1}, {1, 1}, {2, 1}, {4, 3}, {16, 15}};
    for (const auto& [cores, threads] : cases) EXPECT_EQ(defaultSummarizerThreads(cores), threads) << cores;
}

}  // namespace
}  // namespace quillmere

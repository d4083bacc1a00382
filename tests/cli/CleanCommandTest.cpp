#include "cli/CleanCommand.h"

#include "postprocessing/StageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using testing::TemporaryFolder;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CleanCommandTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("QUILLMERE_HOME", home_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("QUILLMERE_HOME"); }

    Outcome run(std::vector<std::string_view> args, const std::string& input) {
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        Outcome outcome;
        outcome.status = runCleanCommand(args, in, out, err);
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }

    TemporaryFolder home_;
};

TEST_F(CleanCommandTest, RunsThePerChunkPipelineWithTheUsersCorrections) {
    std::ofstream(home_.path() / "corrections.json")
        << R"([{"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","original":"jon","replacement":"John","caseSensitive":false,"isSystem":false}])";
    const Outcome outcome = run({}, "um jon said said five six apples. quill mere ships\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "John said 5 6 apples. Quillmere ships\n");
    EXPECT_EQ(outcome.err, "");
}

TEST_F(CleanCommandTest, FullAddsSelfCorrectionsAndLists) {
    const Outcome outcome = run({"--full"}, "groceries bullet point milk bullet point eggs\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "Groceries:\n- milk\n- eggs\n");
    EXPECT_EQ(run({"--full"}, "meet tuesday, no, wednesday").out, "Meet wednesday\n");
    EXPECT_EQ(run({}, "meet tuesday, no, wednesday").out, "Meet tuesday, no, wednesday\n");
}

TEST_F(CleanCommandTest, EmptyInputGivesEmptyOutput) {
    EXPECT_EQ(run({}, "").out, "");
    EXPECT_EQ(run({"--full"}, "  um \n").out, "");
}

TEST_F(CleanCommandTest, RejectsUnknownArguments) {
    const Outcome outcome = run({"--fast"}, "x");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_THAT(outcome.err, HasSubstr("unknown argument '--fast'"));
    EXPECT_THAT(outcome.err, HasSubstr("Usage: quillmere clean [--full]"));
    const Outcome help = run({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: quillmere clean [--full]"));
}

// The built executable, through a shell, as people use it.
class CleanExecutableTest : public CleanCommandTest {
protected:
    Outcome shell(const std::string& arguments, const std::string& input) {
        const auto inputFile = home_.path() / "input.txt";
        std::ofstream(inputFile, std::ios::binary) << input;
        const std::string command = "QUILLMERE_HOME='" + home_.path().string() + "' '" QUILLMERE_EXECUTABLE "' clean " +
                                    arguments + " < '" + inputFile.string() + "' 2>/dev/null";
        Outcome outcome;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return outcome;
        std::array<char, 4096> buffer{};
        size_t read = 0;
        while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.out.append(buffer.data(), read);
        const int status = ::pclose(pipe);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }
};

TEST_F(CleanExecutableTest, CleansStandardInput) {
    const Outcome outcome = shell("", "Um, I I think we need five six seven things .\n\nuh quill mere rocks\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "I think we need 5 6 7 things. Quillmere rocks\n");
    EXPECT_TRUE(std::filesystem::exists(home_.path() / "corrections.json"));
}

TEST_F(CleanExecutableTest, FullPass) {
    const Outcome outcome = shell(
        "--full", "Send the report. Call Bob. Scratch that. Email Bob. Steps: first, boil. Second, drain. Third, eat.");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "Send the report. Email Bob. Steps:\n1. Boil.\n2. Drain.\n3. Eat.\n");
}

TEST_F(CleanExecutableTest, RepairsBrokenUtf8AndRejectsBadArguments) {
    EXPECT_EQ(shell("", "caf\xC3 ok").out, "Caf\xEF\xBF\xBD ok\n");
    EXPECT_EQ(shell("--bogus", "x").status, 2);
}

}  // namespace
}  // namespace quillmere

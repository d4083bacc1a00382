#include "cli/ModelsCommand.h"

#include "speech/LoopbackHttpServer.h"
#include "speech/TempFolder.h"
#include "speech/FileDigest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackHttpServer;
using testing::TempFolder;
using testing::writeBytes;

class ModelsCommandTest : public ::testing::Test {
protected:
    ModelsCommandTest() {
        writeBytes(folder / "reference", tinyBytes);
        server.addFile("ggml-tiny.en.bin", tinyBytes);
        catalogue = ModelCatalogue({
            {"openai_whisper-tiny", "ggml-tiny.en.bin", tinyBytes.size(), *sha1OfFile(folder / "reference")},
            {"openai_whisper-small", "ggml-small.en.bin", 487'614'201, "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022"},
        });
    }

    int run(std::vector<std::string> arguments, bool interactive = false) {
        ModelDownloader downloader(folder / "models", server.baseUrl(), catalogue);
        return runModelsCommand(arguments, downloader, {out, err, interactive});
    }

    TempFolder folder;
    LoopbackHttpServer server;
    std::string tinyBytes = std::string(2'000'000, 'x');
    ModelCatalogue catalogue{{}};
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(ModelsCommandTest, ListsTheCatalogueWithWhatIsPresent) {
    std::filesystem::create_directories(folder / "models");
    writeBytes(folder / "models" / "ggml-small.en.bin.partial", "");
    std::filesystem::resize_file(folder / "models" / "ggml-small.en.bin.partial", 48'761'421);
    EXPECT_EQ(run({}), 0);
    const std::string listing = out.str();
    EXPECT_THAT(listing, HasSubstr("Speech models in " + (folder / "models").string()));
    EXPECT_THAT(listing, ::testing::ContainsRegex("openai_whisper-tiny +ggml-tiny.en.bin +2 MiB +missing +preview model"));
    EXPECT_THAT(listing, ::testing::ContainsRegex("openai_whisper-small +ggml-small.en.bin +465 MiB +partial \\(10%\\) +Small"));
}

TEST_F(ModelsCommandTest, DownloadsByShortNameWithAProgressBarThenListsItAsPresent) {
    EXPECT_EQ(run({"download", "tiny.en"}), 0);
    EXPECT_THAT(out.str(), HasSubstr("Downloaded openai_whisper-tiny to " + (folder / "models" / "ggml-tiny.en.bin").string()));
    EXPECT_THAT(err.str(), HasSubstr("ggml-tiny.en.bin [##############################] 100%  2.0/2.0 MB\n"));
    EXPECT_THAT(err.str(), HasSubstr("[------------------------------]   0%"));

    out.str("");
    EXPECT_EQ(run({"list"}), 0);
    EXPECT_THAT(out.str(), ::testing::ContainsRegex("openai_whisper-tiny .* present"));
    EXPECT_EQ(run({"download", "openai_whisper-tiny"}), 0);
    EXPECT_THAT(out.str(), HasSubstr("openai_whisper-tiny is already present"));
}

TEST_F(ModelsCommandTest, FailuresAndBadArgumentsSetTheExitCode) {
    EXPECT_EQ(run({"download", "huge"}), 2);
    EXPECT_THAT(err.str(), HasSubstr("unknown model 'huge'"));
    EXPECT_EQ(run({"download"}), 2);
    EXPECT_EQ(run({"download", "small.en"}), 1);  // not on the server
    EXPECT_THAT(err.str(), HasSubstr("the server answered HTTP 404"));
}

}  // namespace
}  // namespace quillmere

#include "cli/ModelsCommand.h"

#include "platform/LoopbackHttpServer.h"
#include "speech/FileDigest.h"
#include "speech/TempFolder.h"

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
        out.str("");
        err.str("");
        ModelDownloader downloader(folder / "models", server.baseUrl(), catalogue);
        return runModelsCommand(arguments, downloader, {out, err, interactive, checkModelFile});
    }

    // Stands in for the engine's whole-file check: "damaged" files fail it.
    ModelLibrary::FileCheck checkModelFile = [](const std::filesystem::path& file) -> std::optional<std::string> {
        if (testing::readBytes(file).starts_with("damaged"))
            return std::string("the file is truncated (in the weights)");
        return std::nullopt;
    };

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
    EXPECT_THAT(listing,
                ::testing::ContainsRegex("openai_whisper-tiny +ggml-tiny.en.bin +2 MiB +missing +preview model"));
    EXPECT_THAT(listing,
                ::testing::ContainsRegex("openai_whisper-small +ggml-small.en.bin +465 MiB +partial \\(10%\\) +Small"));
}

TEST_F(ModelsCommandTest, DownloadsByShortNameWithAProgressBarThenListsItAsPresent) {
    EXPECT_EQ(run({"download", "tiny.en"}), 0);
    EXPECT_THAT(out.str(),
                HasSubstr("Downloaded openai_whisper-tiny to " + (folder / "models" / "ggml-tiny.en.bin").string()));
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

TEST_F(ModelsCommandTest, ImportsAPublishedFileAsThatModelWhateverItIsCalled) {
    writeBytes(folder / "downloaded-elsewhere.bin", tinyBytes);
    EXPECT_EQ(run({"import", (folder / "downloaded-elsewhere.bin").string()}), 0) << err.str();
    const auto installed = folder / "models" / "ggml-tiny.en.bin";
    EXPECT_THAT(out.str(), HasSubstr("as openai_whisper-tiny (verified against the published file)"));
    EXPECT_EQ(testing::readBytes(installed), tinyBytes);
    EXPECT_EQ(run({"present"}), 0);
    EXPECT_EQ(out.str(), "openai_whisper-tiny\n");
    EXPECT_EQ(server.requests().size(), 0u) << "nothing is downloaded";

    EXPECT_EQ(run({"import", (folder / "downloaded-elsewhere.bin").string(), "tiny.en"}), 0);
    EXPECT_THAT(out.str(), HasSubstr("openai_whisper-tiny is already present"));
}

TEST_F(ModelsCommandTest, ImportsAnyOtherUsableFileAsTheUsersOwnModel) {
    const auto file = folder / "ggml-tiny.en-finetuned.bin";
    writeBytes(file, "a model of my own");
    EXPECT_EQ(run({"present"}), 1) << "nothing yet";
    EXPECT_EQ(run({"import", file.string()}), 0) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("as your model 'tiny.en-finetuned'"));
    EXPECT_EQ(testing::readBytes(folder / "models" / "imported" / "tiny.en-finetuned.bin"), "a model of my own");

    EXPECT_EQ(run({"import", file.string(), "meetings"}), 0) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("as your model 'meetings'"));
    EXPECT_EQ(run({"list"}), 0);
    EXPECT_THAT(out.str(), ::testing::ContainsRegex("meetings +meetings.bin +0 MiB +present"));
    EXPECT_THAT(out.str(), ::testing::ContainsRegex("tiny.en-finetuned +tiny.en-finetuned.bin"));
}

TEST_F(ModelsCommandTest, ACatalogueNameWithTheWrongDigestStaysTheUsersModel) {
    // The size of the published tiny.en, other bytes.
    const auto file = folder / "ggml-tiny.en.bin";
    writeBytes(file, std::string(tinyBytes.size(), 'y'));
    EXPECT_EQ(run({"import", file.string(), "tiny.en"}), 0) << err.str();
    EXPECT_THAT(err.str(), HasSubstr("is not the published openai_whisper-tiny (its size or SHA-1 differs)"));
    EXPECT_THAT(out.str(), HasSubstr("as your model 'tiny.en-custom'"));
    EXPECT_FALSE(std::filesystem::exists(folder / "models" / "ggml-tiny.en.bin"))
        << "never taken for the published one";
    EXPECT_TRUE(std::filesystem::exists(folder / "models" / "imported" / "tiny.en-custom.bin"));
}

TEST_F(ModelsCommandTest, ADamagedFileIsRefusedAndNothingIsCopied) {
    const auto file = folder / "broken.bin";
    writeBytes(file, "damaged weights");
    EXPECT_EQ(run({"import", file.string(), "mine"}), 1);
    EXPECT_EQ(err.str(), "quillmere models: " + file.string() +
                             ": not a usable Whisper model: the file is truncated (in the weights)\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "models" / "imported" / "mine.bin"));
    EXPECT_FALSE(std::filesystem::exists(folder / "models" / "ggml-tiny.en.bin"));

    EXPECT_EQ(run({"import", (folder / "missing.bin").string()}), 1);
    EXPECT_THAT(err.str(), HasSubstr("missing.bin: no such file"));
    writeBytes(file, "fine");
    EXPECT_EQ(run({"import", file.string(), "../escape"}), 2);
    EXPECT_THAT(err.str(), HasSubstr("'../escape' cannot name a model"));
}

}  // namespace
}  // namespace quillmere

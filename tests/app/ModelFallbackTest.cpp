// The application with a model host that cannot serve: the real downloader
// against a loopback server, a model the user imported on disk, virtual time.

#include "app/AppTestHarness.h"

#include "platform/LoopbackHttpServer.h"
#include "speech/FileDigest.h"
#include "speech/ModelLibrary.h"
#include "speech/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;
using ::testing::HasSubstr;
using testing::LoopbackHttpServer;

// The header of a ggml Whisper model with `layers` encoder layers of `width`;
// the fake engines never read further.
void writeModelHeader(const std::filesystem::path& file, std::int32_t layers, std::int32_t width) {
    // Creates the imported folder if missing, so the fixture can write a model before anything
    // else has made the models directory.
    std::filesystem::create_directories(file.parent_path());
    // Width and layers each fill two of the twelve slots; the other values are fixed and the same
    // for every model written here.
    const std::array<std::int32_t, 12> header{0x67676d6c, 51864, 1500, width, 6, layers, 448, width, 6, layers, 80, 1};
    std::ofstream out(file, std::ios::binary);
    // Writes the twelve ints raw in host byte order, 48 bytes in all.
    out.write(reinterpret_cast<const char*>(header.data()), sizeof header);
    // 1000 filler bytes follow, so every such file is 1048 bytes long.
    out << std::string(1000, 'w');
}

// Finds models as the application does (imported ones on disk, catalogue
// ones through the downloader) and makes fake engines from them.
class DownloadingLoader final : public SpeechEngineLoader {
public:
    explicit DownloadingLoader(ModelDownloader downloader) : downloader_(std::move(downloader)) {}
    Result<std::filesystem::path, ModelDownloadError> download(const std::string& name, const Progress& progress,
                                                               const std::atomic<bool>& cancel) override {
        // Passes the cancel flag by address so the search can be stopped.
        return locateModel(downloader_, name, progress, &cancel);
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) override {
        // Keeps each model file that became an engine, in order, so a test can check which files
        // were used and how many times.
        created.push_back(model.filename().string());
        return std::shared_ptr<SpeechEngine>(std::make_shared<testing::FakeSpeechEngine>(model.filename().string()));
    }
    std::vector<std::string> created;

private:
    ModelDownloader downloader_;
};

// Serves every request with 503 until a test changes the server, and holds one imported model on
// disk; members depend on one another, so their order of declaration matters.
class ModelFallbackTest : public ::testing::Test {
protected:
    ModelFallbackTest() {
        LoopbackHttpServer::Behaviour unavailable;
        unavailable.status = 503;
        server.setBehaviour(unavailable);
        writeModelHeader(modelsDir() / "imported" / "tiny.en-converted.bin", 4, 384);
        harness.config.hasCompletedOnboarding.set(true);
        harness.config.selectedModel.set(WhisperModel::mediumEn);
    }

    // The chosen model as the host serves it once it answers.
    std::string publishedMedium() const {
        // The same file supplies the bytes served and the catalogue's size and digest, so a later
        // download of it matches the catalogue.
        writeModelHeader(scratch.path() / "medium", 24, 1024);
        return ::quillmere::testing::readBytes(scratch.path() / "medium");
    }
    ModelCatalogue makeCatalogue() const {
        return ModelCatalogue({
            {"openai_whisper-tiny", "ggml-tiny.en.bin", 77'704'715, "c78c86eb1a8faa21b369bcd33207cc90d64ae9df"},
            {"openai_whisper-medium", "ggml-medium.en.bin", mediumBytes.size(), *sha1OfFile(scratch.path() / "medium")},
        });
    }

    std::filesystem::path modelsDir() const { return scratch.path() / "models"; }
    std::vector<std::string> presentModels() const {
        std::vector<std::string> names;
        // Reads the models directory through the same catalogue the downloader uses, so imported
        // and downloaded files are listed alike.
        for (const auto& model : ModelLibrary(modelsDir(), catalogue).presentModels()) names.push_back(model.name);
        return names;
    }
    size_t mediumRequests() const {
        size_t count = 0;
        // Counts every request for the medium file across all attempts, so a retry shows as a rise
        // in the count.
        for (const auto& request : server.requests()) count += request.path.ends_with("ggml-medium.en.bin") ? 1 : 0;
        return count;
    }

    ::quillmere::testing::TemporaryFolder scratch;
    LoopbackHttpServer server;
    // Initialised after scratch and server, and before catalogue and loader, which both rely on
    // the file it writes.
    std::string mediumBytes = publishedMedium();
    ModelCatalogue catalogue = makeCatalogue();
    std::shared_ptr<DownloadingLoader> loader =
        std::make_shared<DownloadingLoader>(ModelDownloader(modelsDir(), server.baseUrl(), catalogue));
    // Built last, since it needs the loader and the directory listing.
    AppHarness harness{loader, [this] { return presentModels(); }};
};

TEST_F(ModelFallbackTest, WithoutTheModelHostAModelOnDiskStandsInAndRecordingWorks) {
    harness.models.loadModelsProgressively();
    harness.loop.runUntilIdle(1min);

    EXPECT_TRUE(harness.models.isModelLoaded());
    EXPECT_FALSE(harness.models.isDownloadingModel());
    EXPECT_EQ(harness.app.errorMessage(), std::nullopt) << "a stand-in is not a failure";
    EXPECT_EQ(harness.transcription.modelName(), "tiny.en-converted");
    EXPECT_THAT(loader->created, ::testing::ElementsAre("tiny.en-converted.bin"));
    ASSERT_TRUE(harness.models.modelNotice().has_value());
    EXPECT_THAT(*harness.models.modelNotice(), HasSubstr("Using the tiny.en-converted model: openai_whisper-medium is "
                                                         "not available"));

    EXPECT_TRUE(harness.models.guardModelReady());
    harness.startRecording();
    EXPECT_EQ(harness.app.recordingState(), RecordingState::recording);
}

TEST_F(ModelFallbackTest, TheChosenModelIsTriedAgainLaterButNeverDuringARecording) {
    harness.models.loadModelsProgressively();
    harness.loop.runUntilIdle(1min);
    const size_t firstTry = mediumRequests();
    // A first request for the chosen model proves it was tried before falling back.
    ASSERT_GT(firstTry, 0u);

    // Not before the first interval, and then once per attempt.
    harness.loop.advance(90s);
    // After 90 seconds there is still no retry.
    EXPECT_EQ(mediumRequests(), firstTry);
    harness.loop.advance(60s);
    const size_t secondTry = mediumRequests();
    // By 150 seconds at least one retry has happened.
    EXPECT_GT(secondTry, firstTry);
    EXPECT_TRUE(harness.models.modelNotice().has_value()) << "still unavailable";

    // The host answers now, but a recording runs: the model does not change under it.
    server.setBehaviour(LoopbackHttpServer::Behaviour{});
    server.addFile("ggml-medium.en.bin", mediumBytes);
    harness.startRecording();
    harness.loop.advance(10min);
    // Ten minutes of recording make no request at all, although the host now answers.
    EXPECT_EQ(mediumRequests(), secondTry);
    EXPECT_EQ(harness.transcription.modelName(), "tiny.en-converted");

    harness.stopAndFinish();
    harness.loop.advance(1min);
    EXPECT_EQ(harness.transcription.modelName(), "openai_whisper-medium");
    EXPECT_EQ(harness.models.modelNotice(), std::nullopt);
    EXPECT_TRUE(harness.models.isModelLoaded());
}

TEST_F(ModelFallbackTest, WithNothingOnDiskTheFailureIsReportedAsBefore) {
    std::filesystem::remove_all(modelsDir());
    harness.models.loadModelsProgressively();
    harness.loop.runUntilIdle(1min);
    EXPECT_FALSE(harness.models.isModelLoaded());
    ASSERT_TRUE(harness.app.errorMessage().has_value());
    EXPECT_THAT(*harness.app.errorMessage(), HasSubstr("Failed to load speech model: "));
    // A plain failure gives an error message, not a model notice.
    EXPECT_EQ(harness.models.modelNotice(), std::nullopt);
    EXPECT_FALSE(harness.models.guardModelReady());
}

}  // namespace
}  // namespace quillmere

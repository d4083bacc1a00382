// Quality and end-to-end tests on the real tiny.en model, served from a
// loopback server through the catalogue. Skipped when the model has not been
// prepared (scripts/test prepares it).

#include "recording/TranscriptionService.h"
#include "recording/WhisperEngine.h"

#include "LoopbackHttpServer.h"
#include "SpeechTestData.h"
#include "TempFolder.h"
#include "platform/Log.h"
#include "platform/PlainMainLoop.h"
#include "recording/FileDigest.h"
#include "recording/TranscriptText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

namespace quillmere {
namespace {

using testing::LoopbackHttpServer;
using testing::TempFolder;

TEST(RealModelTest, LoadsThroughTheCatalogueAndTranscribesGeneratedSpeech) {
    const auto model = testing::realTinyModel();
    const auto sentences = testing::speechSamples();
    // Skips instead of failing when the model file or the speech samples are absent.
    if (!model || sentences.empty()) GTEST_SKIP() << "real test model not prepared (scripts/prepare-test-models.sh)";

    ScopedLogCapture logs;
    TempFolder folder;
    LoopbackHttpServer server;
    // The server serves the real model bytes; the catalogue entry carries the file's size and
    // SHA-1 computed from that same file, so the download matches what the catalogue expects.
    server.addFile("ggml-tiny.en.bin", testing::readBytes(*model));
    ModelCatalogue catalogue({{"openai_whisper-tiny", "ggml-tiny.en.bin", std::filesystem::file_size(*model),
                               *sha1OfFile(*model)}});
    // Models are downloaded into folder/models from the loopback server's base URL.
    auto loader = std::make_shared<WhisperEngineLoader>(ModelDownloader(folder / "models", server.baseUrl(), catalogue));

    PlainMainLoop loop;
    TranscriptionService service(loop, loader);
    std::optional<Result<LoadOutcome, ModelLoadError>> loaded;
    std::vector<double> progress;
    // Progress appends are serialized by this mutex.
    std::mutex progressMutex;
    // The same model id serves both the final and the preview pass; the completion callback quits
    // the loop, which ends loop.run below.
    service.loadModels(
        "openai_whisper-tiny", "openai_whisper-tiny",
        [&](double fraction) {
            std::lock_guard lock(progressMutex);
            progress.push_back(fraction);
        },
        [&](auto result) {
            loaded.emplace(std::move(result));
            loop.quit();
        });
    loop.run();
    ASSERT_TRUE(loaded && loaded->ok()) << loaded->error().description();
    EXPECT_TRUE(service.isModelLoaded());
    EXPECT_TRUE(service.isPreviewModelLoaded());
    EXPECT_TRUE(std::filesystem::exists(folder / "models" / "ggml-tiny.en.bin"));
    // The last progress report is exactly 1.0.
    EXPECT_EQ(progress.back(), 1.0);

    std::vector<std::string> texts(sentences.size());
    size_t pending = sentences.size();
    for (size_t i = 0; i < sentences.size(); ++i) {
        // i is captured by value, so each result fills its own slot whatever order they arrive in;
        // the last callback to finish quits the loop.
        service.transcribe(sentences[i].samples, {}, TranscriptionMode::final, [&, i](auto result) {
            EXPECT_TRUE(result.ok()) << result.error().description();
            if (result.ok()) texts[i] = result.value();
            if (--pending == 0) loop.quit();
        });
    }
    loop.run();

    // The rate is summed errors over summed reference words, so 3 errors over 40 words give 7.5%,
    // within the 20% bound.
    testing::WordErrors total;
    for (size_t i = 0; i < sentences.size(); ++i) {
        const auto errors = testing::wordErrors(sentences[i].text, texts[i]);
        total.errors += errors.errors;
        total.referenceWords += errors.referenceWords;
        std::cout << "[ WER      ] " << sentences[i].name << ": " << errors.errors << "/" << errors.referenceWords
                  << "  \"" << texts[i] << "\"\n";
    }
    std::cout << "[ WER      ] total " << total.errors << "/" << total.referenceWords << " = " << total.rate() * 100.0
              << "%\n";
    ::testing::Test::RecordProperty("word_error_rate_percent", std::to_string(total.rate() * 100.0));
    EXPECT_LE(total.rate(), 0.20);

    // The preview pass (no fallback, default threads) reads the same speech.
    std::optional<Result<std::string, TranscriptionError>> preview;
    // The preview pass gets earlier text as context and is held to a looser bound of 50%.
    service.transcribe(sentences[0].samples, "previous words", TranscriptionMode::preview, [&](auto result) {
        preview.emplace(std::move(result));
        loop.quit();
    });
    loop.run();
    ASSERT_TRUE(preview && preview->ok());
    EXPECT_LE(testing::wordErrors(sentences[0].text, preview->value()).rate(), 0.5);
}

TEST(RealModelTest, SilenceGivesNoText) {
    const auto model = testing::realTinyModel();
    if (!model) GTEST_SKIP() << "real test model not prepared (scripts/prepare-test-models.sh)";
    auto engine = WhisperEngine::create(*model);
    ASSERT_TRUE(engine.ok()) << engine.error().description();
    // Never set, so the transcription runs to the end.
    const std::atomic<bool> noAbort{false};
    // Five seconds of zeros at 16 000 samples a second must yield no text at all.
    auto texts = (*engine)->transcribe(std::vector<float>(16000 * 5, 0.0f),
                                       decodingOptions(TranscriptionMode::final, false), noAbort);
    ASSERT_TRUE(texts.ok());
    EXPECT_EQ(transcriptFromResults(*texts), "");
}

}  // namespace
}  // namespace quillmere

#include "speech/WhisperEngine.h"

#include "TinyWhisperModel.h"
#include "platform/Log.h"
#include "speech/GgmlModelFile.h"
#include "speech/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using testing::TempFolder;
using testing::writeBytes;

std::vector<float> tone(double seconds, float amplitude) {
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 16000.0));
    }
    return samples;
}

class WhisperEngineTest : public ::testing::Test {
protected:
    std::filesystem::path writeModel(const std::string& bytes, const std::string& name = "ggml-test.bin") {
        const auto path = folder / name;
        writeBytes(path, bytes);
        return path;
    }

    template <class T>
    static void put(std::string& bytes, size_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }

    TempFolder folder;
    ScopedLogCapture logs;  // keeps whisper.cpp's error lines out of the test output
    testing::TinyWhisperModelLayout layout;
    const std::string tiny = testing::tinyWhisperModelBytes({}, &layout);
    const std::atomic<bool> noAbort{false};
};

TEST_F(WhisperEngineTest, TinyModelLoadsAndDecodesAudioOfEveryKindWithoutCrashing) {
    auto engine = WhisperEngine::create(writeModel(tiny));
    ASSERT_TRUE(engine.ok()) << engine.error().description();

    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    std::vector<Case> cases = {
        {"silence", std::vector<float>(16000 * 2, 0.0f)},
        {"a few samples", std::vector<float>(5, 0.3f)},
        {"clipped", tone(1.5, 4.0f)},
        {"not a number", std::vector<float>(16000, std::nanf(""))},
    };
    for (auto mode : {TranscriptionMode::preview, TranscriptionMode::final}) {
        for (const auto& c : cases) {
            auto texts = (*engine)->transcribe(c.samples, decodingOptions(mode), noAbort);
            EXPECT_TRUE(texts.ok()) << c.name << ": " << texts.error().description();
        }
    }
    // Several minutes: seven 30 s windows. (Random weights make the final
    // pass climb its whole fallback ladder in every window, so the long case
    // runs in preview mode here; the benchmarks time long audio on the real model.)
    auto texts = (*engine)->transcribe(tone(185.0, 0.3f), decodingOptions(TranscriptionMode::preview), noAbort);
    EXPECT_TRUE(texts.ok());
}

TEST_F(WhisperEngineTest, AbortStopsATranscription) {
    auto engine = WhisperEngine::create(writeModel(tiny));
    ASSERT_TRUE(engine.ok());
    const std::atomic<bool> abort{true};
    auto texts = (*engine)->transcribe(tone(60.0, 0.3f), decodingOptions(TranscriptionMode::final), abort);
    ASSERT_FALSE(texts.ok());
    EXPECT_EQ(texts.error().description(), "Transcription failed: the transcription was cancelled");
}

TEST_F(WhisperEngineTest, DamagedModelFilesFailWithAnErrorNamingTheFile) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    auto changed = [&](auto edit) {
        std::string bytes = tiny;
        edit(bytes);
        return bytes;
    };
    const std::vector<Case> cases = {
        {"empty", "", "the file is truncated (in the header)"},
        {"not a model", "<html>rate limited</html>", "not a ggml Whisper model"},
        {"cut in the header", tiny.substr(0, 20), "the file is truncated (in the header)"},
        {"cut in the vocabulary", tiny.substr(0, layout.vocabularyOffset + 1000), "truncated (in the vocabulary)"},
        {"cut in the weights", tiny.substr(0, tiny.size() - 100), "truncated (in the weights)"},
        {"no weights at all", tiny.substr(0, layout.tensorsOffset), "it holds 0 weights, expected 50"},
        {"unknown weight type", changed([&](std::string& b) { put<std::int32_t>(b, layout.fileTypeOffset, 57); }),
         "unknown weight type 57"},
        {"zero heads", changed([&](std::string& b) { put<std::int32_t>(b, 4 + 3 * 4, 0); }), "header is damaged"},
        {"huge layer count", changed([&](std::string& b) { put<std::int32_t>(b, 4 + 4 * 4, 1'000'000); }),
         "header is damaged"},
        {"damaged filter bank", changed([&](std::string& b) { put<std::int32_t>(b, layout.filtersOffset, -5); }),
         "mel filter bank is damaged"},
        {"too many dimensions", changed([&](std::string& b) { put<std::int32_t>(b, layout.tensorsOffset, 9); }),
         "a weight header is damaged"},
        {"removed tensor type", changed([&](std::string& b) { put<std::int32_t>(b, layout.tensorsOffset + 8, 4); }),
         "unknown type 4"},
        {"trailing garbage", tiny + "xyz", "truncated (in the weights)"},
    };
    for (const auto& c : cases) {
        const auto path = writeModel(c.bytes, "ggml-damaged.bin");
        auto engine = WhisperEngine::create(path);
        ASSERT_FALSE(engine.ok()) << c.name;
        EXPECT_EQ(engine.error().kind, TranscriptionError::Kind::transcriptionFailed) << c.name;
        EXPECT_THAT(engine.error().description(),
                    HasSubstr("Could not load the speech model file " + path.string() + ": "))
            << c.name;
        EXPECT_THAT(engine.error().description(), HasSubstr(c.reason)) << c.name;
    }

    auto missing = WhisperEngine::create(folder / "ggml-missing.bin");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().description(), "Transcription failed: Could not load the speech model file " +
                                                 (folder / "ggml-missing.bin").string() + ": the file does not exist");
}

TEST_F(WhisperEngineTest, WeightsOfTheWrongShapeOrTypeAreCaughtBeforeWhisperAllocatesThem) {
    // whisper.cpp would allocate every weight before noticing, then leak them.
    testing::TinyWhisperModelOptions wider;
    wider.state = 48;
    auto bytes = testing::tinyWhisperModelBytes(wider);
    std::memcpy(bytes.data() + 4 + 2 * 4, "\x20\0\0\0", 4);  // audio state 32
    std::memcpy(bytes.data() + 4 + 6 * 4, "\x20\0\0\0", 4);  // text state 32
    auto shape = WhisperEngine::create(writeModel(bytes, "ggml-shape.bin"));
    ASSERT_FALSE(shape.ok());
    EXPECT_THAT(shape.error().description(), HasSubstr("has the wrong shape"));

    // Header says float32 weights, the file holds float16 ones.
    std::string retyped = tiny;
    put<std::int32_t>(retyped, layout.fileTypeOffset, 0);
    auto type = WhisperEngine::create(writeModel(retyped, "ggml-type.bin"));
    ASSERT_FALSE(type.ok());
    EXPECT_THAT(type.error().description(), HasSubstr("has the wrong type"));
}

TEST(WhisperParamsTest, DecodingOptionsMapOntoWhisperParameters) {
    const auto preview = decodingOptions(TranscriptionMode::preview);
    const auto final = decodingOptions(TranscriptionMode::final);
    const auto p = makeWhisperParams(preview);
    const auto f = makeWhisperParams(final);
    for (const auto* params : {&p, &f}) {
        EXPECT_STREQ(params->language, "en");
        EXPECT_FALSE(params->translate);
        EXPECT_FALSE(params->detect_language);
        EXPECT_TRUE(params->no_context);
        EXPECT_FALSE(params->no_timestamps);
        EXPECT_TRUE(params->token_timestamps);  // word times for attribution and seams
        EXPECT_FALSE(params->single_segment);
        EXPECT_FALSE(params->print_special);
        EXPECT_FALSE(params->print_progress);
        EXPECT_TRUE(params->suppress_blank);
        EXPECT_EQ(params->temperature, 0.0f);
        EXPECT_EQ(params->entropy_thold, 2.4f);
        EXPECT_EQ(params->logprob_thold, -1.0f);
        EXPECT_EQ(params->no_speech_thold, 0.6f);
        EXPECT_EQ(params->offset_ms, 0);
        EXPECT_EQ(params->duration_ms, 0);
        EXPECT_EQ(params->initial_prompt, nullptr);
        EXPECT_EQ(params->prompt_tokens, nullptr);
        EXPECT_FALSE(params->vad);
        EXPECT_EQ(params->greedy.best_of, 5);
    }
    EXPECT_EQ(p.temperature_inc, 0.0f);  // no fallback in preview mode
    EXPECT_EQ(f.temperature_inc, 0.2f);
    EXPECT_EQ(f.n_threads, final.threadCount);
    EXPECT_EQ(p.n_threads, whisper_full_default_params(WHISPER_SAMPLING_GREEDY).n_threads);
}

}  // namespace
}  // namespace quillmere

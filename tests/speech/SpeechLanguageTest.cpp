// How a recording's language is chosen and settled: a fixed language from
// the first pass, detection from the first final pass that hears speech, the
// fallback while there is none, and a new choice only with a new session.

#include "speech/TranscriptionService.h"

#include "platform/Log.h"
#include "platform/VirtualMainLoop.h"
#include "speech/FakeSpeechEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace quillmere {
namespace {

using testing::FakeEngineLoader;
using testing::ManualQueue;

constexpr const char* kBase = "openai_whisper-base";

// A 220 Hz tone at speech level: what the detector takes for speech.
std::vector<float> voiced(double seconds) {
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 16000.0));
    }
    return samples;
}

RecognizedSegment said(std::string text, std::string language) {
    RecognizedSegment segment(std::move(text), TimeSpan{0.0, 1.0});
    segment.language = std::move(language);
    return segment;
}

class SpeechLanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::optional<Result<LoadOutcome, ModelLoadError>> outcome;
        service.loadModels(kBase, kBase, {}, [&](auto result) { outcome.emplace(std::move(result)); });
        settle();
        ASSERT_TRUE(outcome && outcome->ok());
        engine = loader->engines().front().lock();
        ASSERT_NE(engine, nullptr);
    }

    void settle() {
        while (loads.runAll() + transcriptions.runAll() + loop.runPending() > 0) {}
    }

    Transcript transcribe(std::vector<float> samples, TranscriptionMode mode = TranscriptionMode::final) {
        std::optional<Result<Transcript, TranscriptionError>> outcome;
        service.transcribe(std::move(samples), mode, [&](auto result) { outcome.emplace(std::move(result)); });
        settle();
        EXPECT_TRUE(outcome && outcome->ok());
        return outcome && outcome->ok() ? **outcome : Transcript{};
    }

    DecodingOptions lastOptions() const { return engine->calls().back().options; }

    ScopedLogCapture logs;
    VirtualMainLoop loop;
    ManualQueue loads;
    ManualQueue transcriptions;
    std::shared_ptr<FakeEngineLoader> loader = std::make_shared<FakeEngineLoader>();
    TranscriptionService service{loop, loader, loads.submitter(), transcriptions.submitter()};
    std::shared_ptr<testing::FakeSpeechEngine> engine;
};

TEST_F(SpeechLanguageTest, WithoutASessionEverythingIsEnglishAsBefore) {
    transcribe(voiced(1.0));
    EXPECT_EQ(lastOptions().language, "en");
    EXPECT_FALSE(lastOptions().translate);
    EXPECT_EQ(service.transcriptLanguage(), "en");
}

TEST_F(SpeechLanguageTest, AFixedLanguageDecodesEveryPassInItAndCanBeTranslated) {
    service.startSession({"de", true, "en"});
    engine->setResults({said("Good morning", "de")});
    transcribe(voiced(1.0), TranscriptionMode::preview);
    EXPECT_EQ(lastOptions().language, "de");
    EXPECT_TRUE(lastOptions().translate);
    transcribe(std::vector<float>(16000, 0.0f));
    EXPECT_EQ(lastOptions().language, "de");
    EXPECT_EQ(service.sessionLanguage(), "de");
    EXPECT_EQ(service.transcriptLanguage(), "de");
    // The text of a translated recording is English: the English clean-up applies.
    EXPECT_EQ(service.textLanguage(), "en");
}

TEST_F(SpeechLanguageTest, DetectionSettlesOnTheFirstFinalPassWithWordsAndKeepsIt) {
    service.startSession({"auto", false, "fr"});
    EXPECT_EQ(service.sessionLanguage(), std::nullopt);

    // A preview is too short to go on: it detects, but settles nothing.
    engine->setResults({said("Guten", "de")});
    transcribe(voiced(2.0), TranscriptionMode::preview);
    EXPECT_EQ(lastOptions().language, "auto");
    EXPECT_EQ(service.sessionLanguage(), std::nullopt);

    engine->setResults({said("Guten Morgen zusammen", "de")});
    const Transcript first = transcribe(voiced(10.0));
    EXPECT_EQ(lastOptions().language, "auto");
    EXPECT_EQ(first.language, "de");
    EXPECT_EQ(service.sessionLanguage(), "de");

    // Later passes decode in the settled language, whatever they hear.
    engine->setResults({said("Thank you", "de")});
    transcribe(voiced(10.0));
    EXPECT_EQ(lastOptions().language, "de");
    transcribe(voiced(3.0), TranscriptionMode::preview);
    EXPECT_EQ(lastOptions().language, "de");
    EXPECT_EQ(service.textLanguage(), "de");
    EXPECT_FALSE(service.usedFallbackLanguage());
}

TEST_F(SpeechLanguageTest, SilenceDecodesInTheFallbackAndSaysSoOnce) {
    service.startSession({"auto", false, "es"});
    engine->setResults({});
    transcribe(std::vector<float>(16000 * 10, 0.0f));
    EXPECT_EQ(lastOptions().language, "es");
    // A click is no speech either.
    std::vector<float> click(16000 * 10, 0.0f);
    for (size_t i = 0; i < 1600; ++i) click[16000 + i] = 0.5f;
    transcribe(click);
    EXPECT_EQ(lastOptions().language, "es");
    EXPECT_TRUE(service.usedFallbackLanguage());
    EXPECT_EQ(service.sessionLanguage(), std::nullopt);
    EXPECT_EQ(service.transcriptLanguage(), "es");

    // Speech later on is still detected.
    engine->setResults({said("Доброе утро", "ru")});
    transcribe(voiced(5.0));
    EXPECT_EQ(lastOptions().language, "auto");
    EXPECT_EQ(service.transcriptLanguage(), "ru");
}

TEST_F(SpeechLanguageTest, AModelThatDecodesOnlyEnglishMakesTheTranscriptEnglish) {
    service.startSession({"de", false, "en"});
    engine->setResults({said("Good morning", "en")});
    transcribe(voiced(5.0));
    EXPECT_EQ(service.transcriptLanguage(), "en");
    EXPECT_EQ(service.textLanguage(), "en");
}

TEST_F(SpeechLanguageTest, ANewChoiceWaitsForTheNextSession) {
    service.startSession({"auto", false, "en"});
    engine->setResults({said("Bonjour à tous", "fr")});
    transcribe(voiced(5.0));
    ASSERT_EQ(service.sessionLanguage(), "fr");

    // A pass submitted in the old session that ends after a new one began
    // settles nothing in the new one.
    engine->setResults({said("Hola a todos", "es")});
    std::optional<Result<Transcript, TranscriptionError>> late;
    service.transcribe(voiced(5.0), TranscriptionMode::final, [&](auto result) { late.emplace(std::move(result)); });
    service.startSession({"auto", false, "fr"});
    settle();
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(service.sessionLanguage(), std::nullopt);

    engine->setResults({said("Hola a todos", "es")});
    transcribe(voiced(5.0));
    EXPECT_EQ(service.sessionLanguage(), "es");
}

TEST(HoldsSpeech, NeedsHalfASecondAtSpeechLevel) {
    EXPECT_FALSE(holdsSpeech({}));
    EXPECT_FALSE(holdsSpeech(std::vector<float>(16000 * 30, 0.0f)));
    EXPECT_FALSE(holdsSpeech(std::vector<float>(16000 * 30, 0.004f)));  // hum below speech level
    EXPECT_FALSE(holdsSpeech(voiced(0.4)));
    EXPECT_TRUE(holdsSpeech(voiced(0.6)));
}

}  // namespace
}  // namespace quillmere

#include "speech/TranscriptionService.h"

#include "platform/Log.h"
#include "platform/VirtualMainLoop.h"
#include "speech/FakeSpeechEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace quillmere {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using testing::FakeEngineLoader;
using testing::ManualQueue;
using ::testing::Pointwise;

constexpr const char* kTiny = "openai_whisper-tiny";
constexpr const char* kSmall = "openai_whisper-small";
constexpr const char* kMedium = "openai_whisper-medium";

class TranscriptionServiceTest : public ::testing::Test {
protected:
    // Runs queued loads, then the continuations they posted.
    void settle() {
        while (loads.runAll() + transcriptions.runAll() + loop.runPending() > 0) {}
    }

    Result<LoadOutcome, ModelLoadError> load(const std::string& preview, const std::string& final) {
        std::optional<Result<LoadOutcome, ModelLoadError>> outcome;
        service.loadModels(preview, final, recordProgress(), [&](auto result) { outcome.emplace(std::move(result)); });
        settle();
        EXPECT_TRUE(outcome.has_value());
        return std::move(*outcome);
    }

    Result<Transcript, TranscriptionError> transcribe(std::vector<float> samples, TranscriptionMode mode) {
        std::optional<Result<Transcript, TranscriptionError>> outcome;
        service.transcribe(std::move(samples), mode, [&](auto result) { outcome.emplace(std::move(result)); });
        settle();
        EXPECT_TRUE(outcome.has_value());
        return std::move(*outcome);
    }

    TranscriptionService::Progress recordProgress() {
        return [this](double fraction) { progress.push_back(fraction); };
    }

    std::shared_ptr<testing::FakeSpeechEngine> engine(size_t index) {
        auto engines = loader->engines();
        return index < engines.size() ? engines[index].lock() : nullptr;
    }

    ScopedLogCapture logs;
    VirtualMainLoop loop;
    ManualQueue loads;
    ManualQueue transcriptions;
    std::shared_ptr<FakeEngineLoader> loader = std::make_shared<FakeEngineLoader>();
    TranscriptionService service{loop, loader, loads.submitter(), transcriptions.submitter()};
    std::vector<double> progress;
    const std::vector<float> oneSecond = std::vector<float>(16000, 0.1f);
};

TEST_F(TranscriptionServiceTest, LoadsBothModelsWithFixedStepsOnTheLoopAndScaledDownloadFractions) {
    std::optional<Result<LoadOutcome, ModelLoadError>> outcome;
    service.loadModels(kTiny, kSmall, recordProgress(), [&](auto result) { outcome.emplace(std::move(result)); });
    EXPECT_TRUE(service.isLoading());

    loads.runAll();  // the download fractions arrive on the loader thread, directly
    EXPECT_THAT(progress, Pointwise(DoubleNear(1e-12), std::vector<double>{0.01, 0.105, 0.2, 0.2, 0.4, 0.6}));
    progress.clear();
    loop.runPending();  // the fixed steps are posted to the loop
    EXPECT_THAT(progress, ElementsAre(0.01, 0.2, 0.6, 0.8, 1.0));

    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->ok());
    EXPECT_EQ(outcome->value(), LoadOutcome::loaded);
    EXPECT_FALSE(service.isLoading());
    EXPECT_TRUE(service.isModelLoaded());
    EXPECT_TRUE(service.isPreviewModelLoaded());
    EXPECT_EQ(service.modelName(), kSmall);
    EXPECT_THAT(loader->downloads(), ElementsAre(kTiny, kSmall));
    EXPECT_THAT(
        logs.sink().messages("Transcription"),
        ElementsAre(
            "Downloading preview model: openai_whisper-tiny", "Downloading final model: openai_whisper-small",
            "Loading preview model from: /models/openai_whisper-tiny", "Preview model loaded: openai_whisper-tiny",
            "Loading final model from: /models/openai_whisper-small", "Final model loaded: openai_whisper-small"));

    // Each mode uses its own engine.
    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::preview).ok());
    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::final).ok());
    EXPECT_EQ(engine(0)->calls().size(), 1u);
    EXPECT_EQ(engine(1)->calls().size(), 1u);
}

TEST_F(TranscriptionServiceTest, SameModelForBothIsDownloadedOnceAndSharesOneInstance) {
    service.loadModels(kTiny, kTiny, recordProgress(), nullptr);
    loads.runAll();
    progress.clear();
    loop.runPending();
    EXPECT_THAT(progress, ElementsAre(0.01, 0.2, 0.6, 0.6, 0.8, 1.0));
    EXPECT_THAT(loader->downloads(), ElementsAre(kTiny));
    EXPECT_THAT(loader->creations(), ElementsAre(kTiny));
    EXPECT_EQ(service.modelName(), kTiny);
    EXPECT_TRUE(logs.sink().contains("Transcription", "Final model same as preview, reusing download"));
    EXPECT_TRUE(logs.sink().contains("Transcription", "Final model same as preview, reusing instance"));

    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::preview).ok());
    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::final).ok());
    EXPECT_EQ(engine(0)->calls().size(), 2u);
}

TEST_F(TranscriptionServiceTest, TwoNamesForOneModelFileShareOneInstance) {
    // `--model FILE`: every variant is the same file.
    loader->storeAt(kSmall, "/models/" + std::string(kTiny));
    ASSERT_TRUE(load(kTiny, kSmall).ok());
    EXPECT_THAT(loader->creations(), ElementsAre(kTiny));
    EXPECT_EQ(service.modelName(), kSmall);
    EXPECT_TRUE(service.previewUsesFinalEngine());
    EXPECT_TRUE(logs.sink().contains("Transcription", "Final model same as preview, reusing instance"));

    ASSERT_TRUE(load(kTiny, kMedium).ok());  // a final model of its own
    EXPECT_THAT(loader->creations(), ElementsAre(kTiny, kTiny, kMedium));
    EXPECT_FALSE(service.previewUsesFinalEngine());
}

TEST_F(TranscriptionServiceTest, SecondLoadWhileOneRunsReturnsAtOnceAndTheFirstGoesOn) {
    std::vector<LoadOutcome> outcomes;
    auto remember = [&](Result<LoadOutcome, ModelLoadError> result) {
        ASSERT_TRUE(result.ok());
        outcomes.push_back(result.value());
    };
    service.loadModels(kTiny, kSmall, recordProgress(), remember);
    service.loadModels(kTiny, kMedium, recordProgress(), remember);
    EXPECT_EQ(loads.size(), 1u);  // the second did nothing
    loop.runPending();
    EXPECT_THAT(outcomes, ElementsAre(LoadOutcome::alreadyLoading));

    settle();
    EXPECT_THAT(outcomes, ElementsAre(LoadOutcome::alreadyLoading, LoadOutcome::loaded));
    EXPECT_EQ(service.modelName(), kSmall);
    EXPECT_THAT(loader->downloads(), ElementsAre(kTiny, kSmall));

    // Once it has finished, a new load runs.
    ASSERT_TRUE(load(kTiny, kMedium).ok());
    EXPECT_EQ(service.modelName(), kMedium);
}

TEST_F(TranscriptionServiceTest, FailedPreviewDownloadLeavesPreviewUnloadedAndPreviewPassesUseTheFinalModel) {
    loader->failDownload(kTiny);
    auto outcome = load(kTiny, kSmall);
    ASSERT_TRUE(outcome.ok());
    EXPECT_FALSE(service.isPreviewModelLoaded());
    EXPECT_TRUE(service.isModelLoaded());
    EXPECT_THAT(loader->creations(), ElementsAre(kSmall));
    EXPECT_TRUE(
        logs.sink().contains("Transcription",
                             "Preview model download failed: Could not download speech model openai_whisper-tiny from "
                             "http://127.0.0.1:9/openai_whisper-tiny: Couldn't connect to server"));

    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::preview).ok());
    EXPECT_EQ(engine(0)->calls().size(), 1u);
}

TEST_F(TranscriptionServiceTest, PreviewThatFailsToLoadIsLoggedAndTheLoadStillSucceeds) {
    loader->failCreation(kTiny);
    ASSERT_TRUE(load(kTiny, kSmall).ok());
    EXPECT_FALSE(service.isPreviewModelLoaded());
    EXPECT_TRUE(service.isModelLoaded());
    EXPECT_TRUE(logs.sink().contains("Transcription",
                                     "Preview model failed to load, will fall back to final model: Transcription "
                                     "failed: Could not load the speech model file /models/openai_whisper-tiny: the "
                                     "file is truncated"));
}

TEST_F(TranscriptionServiceTest, FailedFinalDownloadFailsTheLoadAndKeepsTheEnginesLoadedBefore) {
    ASSERT_TRUE(load(kTiny, kSmall).ok());
    loader->failDownload(kMedium);
    auto outcome = load(kTiny, kMedium);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().description(),
              "Could not download speech model openai_whisper-medium from http://127.0.0.1:9/openai_whisper-medium: "
              "Couldn't connect to server");
    EXPECT_FALSE(service.isLoading());
    EXPECT_TRUE(service.isModelLoaded());
    EXPECT_EQ(service.modelName(), kSmall);

    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::final).ok());
    EXPECT_EQ(engine(1)->name(), "openai_whisper-small#2");
    EXPECT_EQ(engine(1)->calls().size(), 1u);
}

TEST_F(TranscriptionServiceTest, FinalModelThatFailsToLoadEndsTheLoadWithItsErrorAndTheOldFinalEngineStays) {
    ASSERT_TRUE(load(kTiny, kSmall).ok());
    loader->failCreation(kMedium);
    auto outcome = load(kTiny, kMedium);
    ASSERT_FALSE(outcome.ok());
    EXPECT_THAT(outcome.error().description(), ::testing::HasSubstr("openai_whisper-medium: the file is truncated"));
    EXPECT_EQ(service.modelName(), kSmall);
    EXPECT_TRUE(service.isPreviewModelLoaded());  // the new preview engine did load
    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::final).ok());
    EXPECT_EQ(engine(1)->calls().size(), 1u);  // still the small model
}

TEST_F(TranscriptionServiceTest, NoModelFailsBeforeTheEmptyCheckAndEmptyAudioFailsOnceAModelIsThere) {
    auto notLoaded = transcribe({}, TranscriptionMode::final);
    ASSERT_FALSE(notLoaded.ok());
    EXPECT_EQ(notLoaded.error().description(), "Speech model not loaded");
    EXPECT_FALSE(transcribe(oneSecond, TranscriptionMode::preview).ok());

    ASSERT_TRUE(load(kTiny, kSmall).ok());
    auto empty = transcribe({}, TranscriptionMode::preview);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().description(), "No audio data to transcribe");
}

TEST_F(TranscriptionServiceTest, ResultTextsAreJoinedTrimmedAndCleanedOfAnnotations) {
    ASSERT_TRUE(load(kTiny, kSmall).ok());
    struct Case {
        std::vector<RecognizedSegment> results;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"Hello", " world "}, "Hello world"},
        {{"[BLANK_AUDIO]"}, ""},
        {{" Hello (laughs) world"}, "Hello world"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        engine(1)->setResults(c.results);
        auto text = transcribe(oneSecond, TranscriptionMode::final);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(text.value().text(), c.expected);
    }
}

TEST_F(TranscriptionServiceTest, SegmentAndWordTimesComeThroughWithTheirAnnotationsRemoved) {
    ASSERT_TRUE(load(kTiny, kSmall).ok());
    engine(1)->setResults({
        {" [BLANK_AUDIO]", {0.0, 1.0}, {{"[BLANK_AUDIO]", {0.0, 1.0}}}},
        {" Yes, (laughs) we ship.",
         {1.0, 3.0},
         {{"Yes,", {1.0, 1.4}}, {"(laughs)", {1.5, 1.9}}, {"we", {2.0, 2.2}}, {"ship.", {2.2, 2.8}}}},
        {" Next [inaudible speech] week",
         {3.0, 5.0},
         {{"Next", {3.0, 3.3}}, {"[inaudible", {3.4, 3.8}}, {"speech]", {3.8, 4.2}}, {"week", {4.3, 4.9}}}},
    });
    auto transcript = transcribe(oneSecond, TranscriptionMode::final);
    ASSERT_TRUE(transcript.ok());
    EXPECT_EQ(transcript->text(), "Yes, we ship. Next week");
    ASSERT_EQ(transcript->segments.size(), 2u);
    EXPECT_EQ(transcript->segments[0].span, (TimeSpan{1.0, 3.0}));
    EXPECT_EQ(transcript->segments[0].words,
              (std::vector<RecognizedWord>{{"Yes,", {1.0, 1.4}}, {"we", {2.0, 2.2}}, {"ship.", {2.2, 2.8}}}));
    EXPECT_EQ(transcript->segments[1].words, (std::vector<RecognizedWord>{{"Next", {3.0, 3.3}}, {"week", {4.3, 4.9}}}));
}

TEST_F(TranscriptionServiceTest, EngineErrorsBecomeTranscriptionFailed) {
    ASSERT_TRUE(load(kTiny, kSmall).ok());
    engine(1)->setFailure(TranscriptionError::transcriptionFailed("whisper.cpp failed with status -6"));
    auto text = transcribe(oneSecond, TranscriptionMode::final);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().description(), "Transcription failed: whisper.cpp failed with status -6");
}

TEST_F(TranscriptionServiceTest, EachModeGetsItsDecodingOptions) {
    ASSERT_TRUE(load(kTiny, kSmall).ok());
    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::preview).ok());
    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::final).ok());

    const auto preview = engine(0)->calls().at(0).options;
    EXPECT_EQ(preview.temperatureFallbackCount, 0);
    EXPECT_TRUE(preview.fitEncoderToAudio);
    const auto final = engine(1)->calls().at(0).options;
    EXPECT_EQ(final.temperatureFallbackCount, 3);
    EXPECT_FALSE(final.fitEncoderToAudio);
    // Threads as the service's pass threads say, whatever the options default to.
    const PassThreads threads = PassThreads::forRecording(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(service.passThreads(), threads);
    EXPECT_EQ(preview.threadCount, threads.preview);
    EXPECT_EQ(final.threadCount, threads.final);
    service.setPassThreads({3, 7});
    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::preview).ok());
    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::final).ok());
    EXPECT_EQ(engine(0)->calls().at(1).options.threadCount, 3);
    EXPECT_EQ(engine(1)->calls().at(1).options.threadCount, 7);
    for (const auto& options : {preview, final}) {
        EXPECT_EQ(options.language, "en");
        EXPECT_FALSE(options.translate);
        EXPECT_EQ(options.temperature, 0.0f);
        EXPECT_EQ(options.temperatureIncrementOnFallback, 0.2f);
        EXPECT_EQ(options.topK, 5);
        EXPECT_FALSE(options.withoutTimestamps);
        EXPECT_TRUE(options.wordTimestamps);  // who said each word, and where chunks meet
        EXPECT_TRUE(options.suppressBlank);
        EXPECT_EQ(options.compressionRatioThreshold, 2.4f);
        EXPECT_EQ(options.logProbThreshold, -1.0f);
        EXPECT_EQ(options.noSpeechThreshold, 0.6f);
    }
    EXPECT_EQ(engine(0)->calls().at(0).sampleCount, oneSecond.size());
}

TEST_F(TranscriptionServiceTest, FinalPassesCanRunOnThePreviewModelWithTheFinalOptions) {
    ASSERT_TRUE(load(kTiny, kMedium).ok());
    EXPECT_EQ(service.previewModelName(), kTiny);
    EXPECT_EQ(service.modelName(), kMedium);
    service.setPassThreads({1, 2});

    service.setFinalPassesOnPreviewModel(true);
    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::final).ok());
    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::preview).ok());
    ASSERT_EQ(engine(0)->calls().size(), 2u);
    EXPECT_TRUE(engine(1)->calls().empty());
    // A final pass on the preview model decodes as a final pass does.
    EXPECT_EQ(engine(0)->calls()[0].options, [] {
        auto options = decodingOptions(TranscriptionMode::final);
        options.threadCount = 2;
        return options;
    }());

    service.setFinalPassesOnPreviewModel(false);
    ASSERT_TRUE(transcribe(oneSecond, TranscriptionMode::final).ok());
    EXPECT_EQ(engine(1)->calls().size(), 1u);
}

TEST(PassThreadsTest, RecordingsLeaveCoresFreeAndFilesUseThemAll) {
    struct Case {
        unsigned cores;
        PassThreads recording;
        PassThreads files;
    };
    const Case cases[] = {
        {1, {1, 1}, {1, 1}}, {2, {1, 1}, {1, 2}},  // a second spinning worker costs more than it saves
        {3, {1, 2}, {1, 3}}, {4, {1, 3}, {1, 4}}, {16, {1, 4}, {1, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cores);
        EXPECT_EQ(PassThreads::forRecording(c.cores), c.recording);
        EXPECT_EQ(PassThreads::forFiles(c.cores), c.files);
    }
}

TEST_F(TranscriptionServiceTest, EngineReplacedByALoadStaysAliveUntilItsTranscriptionEnds) {
    ASSERT_TRUE(load(kTiny, kTiny).ok());
    auto first = loader->engines().at(0);
    bool aliveDuringReplacement = false;
    first.lock()->duringNextTranscription([&] {
        // A load runs to its end while the transcription is in the engine.
        service.loadModels(kTiny, kTiny, nullptr, nullptr);
        loads.runAll();
        EXPECT_EQ(loader->creations().size(), 2u);
        aliveDuringReplacement = !first.expired();
    });

    std::optional<Result<Transcript, TranscriptionError>> text;
    service.transcribe(oneSecond, TranscriptionMode::final, [&](auto result) { text.emplace(std::move(result)); });
    transcriptions.runAll();
    EXPECT_TRUE(aliveDuringReplacement);
    EXPECT_TRUE(first.expired());  // released once the transcription let go
    loop.runPending();
    ASSERT_TRUE(text.has_value() && text->ok());
    EXPECT_EQ(text->value().text(), "text of engine");
}

}  // namespace
}  // namespace quillmere

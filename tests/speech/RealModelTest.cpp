// Quality and end-to-end tests on the real tiny.en model, served from a
// loopback server through the catalogue. Skipped when the model has not been
// prepared (scripts/test prepares it).

#include "speech/TranscriptionService.h"
#include "speech/WhisperEngine.h"

#include "platform/Log.h"
#include "platform/LoopbackHttpServer.h"
#include "platform/PlainMainLoop.h"
#include "speech/FileDigest.h"
#include "speech/SpeechTestData.h"
#include "speech/TempFolder.h"
#include "speech/TranscriptText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace quillmere {
namespace {

using testing::LoopbackHttpServer;
using testing::TempFolder;

// The catalogue entry is built from the prepared file itself (its name, byte size and SHA-1), and
// the loopback server serves those same bytes. A load through the catalogue therefore meets a
// download that agrees with its entry.
TEST(RealModelTest, LoadsThroughTheCatalogueAndTranscribesGeneratedSpeech) {
    const auto model = testing::realTinyModel();
    const auto sentences = testing::speechSamples();
    // Both the model and the sentence recordings must exist. A missing one skips the test rather
    // than failing it, so machines without the prepared files still pass.
    if (!model || sentences.empty()) GTEST_SKIP() << "real test model not prepared (scripts/prepare-test-models.sh)";

    ScopedLogCapture logs;
    TempFolder folder;
    LoopbackHttpServer server;
    server.addFile("ggml-tiny.en.bin", testing::readBytes(*model));
    ModelCatalogue catalogue(
        {{"openai_whisper-tiny", "ggml-tiny.en.bin", std::filesystem::file_size(*model), *sha1OfFile(*model)}});
    // The downloader writes into folder/models and fetches from the loopback server's base URL.
    // The check at 63 looks for the file there.
    auto loader =
        std::make_shared<WhisperEngineLoader>(ModelDownloader(folder / "models", server.baseUrl(), catalogue));

    PlainMainLoop loop;
    // The service runs its callbacks through this loop. Each phase below starts work, then blocks
    // in loop.run() until a callback calls loop.quit().
    TranscriptionService service(loop, loader);
    std::optional<Result<LoadOutcome, ModelLoadError>> loaded;
    std::vector<double> progress;
    // The progress callback takes this lock before appending, so reports coming from a thread
    // other than the test's do not race on the vector.
    std::mutex progressMutex;
    // The same catalogue id is given for both the final and the preview model, so one download
    // serves both, which 61 and 62 check.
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
    // The last progress report must be exactly 1.0, not merely close to it.
    EXPECT_EQ(progress.back(), 1.0);

    std::vector<std::string> texts(sentences.size());
    // Counts the passes still outstanding. The callback that brings it to zero quits the loop, so
    // loop.run() at 75 returns only after every sentence has a result.
    size_t pending = sentences.size();
    for (size_t i = 0; i < sentences.size(); ++i) {
        // i is captured by value so each callback writes its own slot in texts, whatever order the
        // results come back in.
        service.transcribe(sentences[i].samples, TranscriptionMode::final, [&, i](auto result) {
            EXPECT_TRUE(result.ok()) << result.error().description();
            if (result.ok()) texts[i] = result.value().text();
            if (--pending == 0) loop.quit();
        });
    }
    loop.run();

    // Errors and reference words are summed before dividing, so long sentences weigh more. For
    // example, 2/10 and 0/30 give 2/40 = 5%, not the 10% mean of the two rates.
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
    std::optional<Result<Transcript, TranscriptionError>> preview;
    // Only the first sentence gets a preview pass, and the bound at 98 is looser (50%) than the
    // final passes' 20%.
    service.transcribe(sentences[0].samples, TranscriptionMode::preview, [&](auto result) {
        preview.emplace(std::move(result));
        loop.quit();
    });
    loop.run();
    ASSERT_TRUE(preview && preview->ok());
    EXPECT_LE(testing::wordErrors(sentences[0].text, preview->value().text()).rate(), 0.5);
}

// tiny.en quantized with whisper.cpp's own tool (scripts/prepare-quantized-models.sh):
// the whole-file check accepts the quantized weights, whisper.cpp loads them on
// the portable CPU baseline, and they read the speech about as well as f16.
TEST(RealModelTest, QuantizedModelsLoadAndTranscribe) {
    const auto sentences = testing::speechSamples();
    // The quantized files live in a folder beside the test models folder, named
    // test-models-quantized.
    const auto folder = testing::testModelsDirectory().parent_path() / "test-models-quantized";
    // SCOPED_TRACE labels any failure inside this iteration with the quantization type.
    for (const char* type : {"q8_0", "q5_1"}) {
        SCOPED_TRACE(type);
        const auto model = folder / (std::string("ggml-tiny.en-") + type + ".bin");
        if (!std::filesystem::exists(model) || sentences.empty()) {
            // GTEST_SKIP returns from the whole test. A missing q8_0 file leaves q5_1 unchecked,
            // and a missing q5_1 marks the test skipped even after q8_0 passed.
            GTEST_SKIP() << "quantized test models not prepared (scripts/prepare-quantized-models.sh)";
        }
        // The engine is created straight from the file, without the service or the catalogue, so
        // only whisper.cpp's loading and decoding are exercised here.
        auto engine = WhisperEngine::create(model);
        ASSERT_TRUE(engine.ok()) << engine.error().description();
        testing::WordErrors total;
        // Never set: the passes run to completion.
        const std::atomic<bool> abort{false};
        // Half the sentences keep the test short; the figures in the README come from all six.
        for (size_t i = 0; i < sentences.size(); i += 2) {
            const auto& sentence = sentences[i];
            auto texts = (*engine)->transcribe(sentence.samples, decodingOptions(TranscriptionMode::final), abort);
            ASSERT_TRUE(texts.ok()) << texts.error().description();
            const auto errors = testing::wordErrors(sentence.text, transcriptFromResults(*texts));
            total.errors += errors.errors;
            total.referenceWords += errors.referenceWords;
        }
        std::cout << "[ WER      ] " << type << " total " << total.errors << "/" << total.referenceWords << " = "
                  << total.rate() * 100.0 << "%\n";
        EXPECT_LE(total.rate(), 0.25);
    }
}

// The other side starts talking seconds into a chunk: its words must not be
// lost to the recognizer taking the leading silence for music (which this
// voice, six seconds in, made it do).
TEST(RealModelTest, SpeechAfterLongSilenceInAChunkIsTranscribed) {
    const auto model = testing::realTinyModel();
    if (!model) GTEST_SKIP() << "real test model not prepared (scripts/prepare-test-models.sh)";
    TempFolder folder;
    const std::string reference =
        "That sounds fine to me. On the marketing side, the new campaign starts on Monday. We finished the video "
        "last week, and the landing page is ready for review.";
    const auto spoken = folder / "spoken.wav";
    const auto resampled = folder / "speech.wav";
    // espeak-ng speaks the reference into a WAV file, and sox rewrites it as 16 kHz 16-bit, the
    // only format readWav16kMono accepts. The single quotes hold the paths and the text; the
    // reference contains no quote of its own.
    const std::string command = "espeak-ng -v en-us+f3 -s 150 -w '" + spoken.string() + "' '" + reference +
                                "' && sox '" + spoken.string() + "' -r 16000 -b 16 '" + resampled.string() + "'";
    // A non-zero exit (either tool missing or failing) skips the test.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "needs espeak-ng and sox";
    const auto speech = testing::readWav16kMono(resampled);
    ASSERT_FALSE(speech.empty());

    // The chunk starts with 6 s of silence (96000 samples). The speech is appended at half
    // amplitude, then the chunk is padded with silence to at least 30 s (480000 samples). std::max
    // keeps a longer chunk whole rather than cutting it.
    std::vector<float> chunk(16000 * 6, 0.0f);
    for (float sample : speech) chunk.push_back(0.5f * sample);  // half level, as the mix has it
    chunk.resize(std::max<size_t>(chunk.size(), 16000 * 30), 0.0f);

    auto engine = WhisperEngine::create(*model);
    ASSERT_TRUE(engine.ok()) << engine.error().description();
    const std::atomic<bool> noAbort{false};
    // All of the chunk goes to the engine in one call, so the leading silence and the speech share
    // one decoding window.
    auto texts = (*engine)->transcribe(chunk, decodingOptions(TranscriptionMode::final), noAbort);
    ASSERT_TRUE(texts.ok());
    const std::string text = transcriptFromResults(*texts);
    std::cout << "[ TEXT     ] " << text << "\n";
    EXPECT_LE(testing::wordErrors(reference, text).rate(), 0.35) << text;
}

TEST(WhisperSpeechOnsetTest, HalfASecondAtSpeechLevelCountsFromShortlyBeforeIt) {
    auto withTone = [](size_t silence, double seconds, float amplitude) {
        std::vector<float> samples(silence, 0.0f);
        for (size_t i = 0; i < static_cast<size_t>(seconds * 16000); ++i) {
            samples.push_back(amplitude * std::sin(0.2f * static_cast<float>(i)));
        }
        return samples;
    };
    // Thirty seconds of zeros have no onset.
    EXPECT_FALSE(speechOnset(std::vector<float>(16000 * 30, 0.0f)));
    // A tone at 0.004 lasting all 30 s stays below speech level however long it runs.
    EXPECT_FALSE(speechOnset(withTone(0, 30.0, 0.004f)));   // room noise
    // A loud 0.3 s burst after 1 s of silence is too short to count.
    EXPECT_FALSE(speechOnset(withTone(16000, 0.3, 0.5f)));  // a click, a breath
    // A 0.6 s tone at 0.02 starting at sample 0 has its onset at 0.
    EXPECT_EQ(speechOnset(withTone(0, 0.6, 0.02f)), 0u);
    // A tone starting at 6 s (sample 96000) gives 96000 − 4800 = 91200, which is 0.3 s before the
    // tone.
    EXPECT_EQ(speechOnset(withTone(16000 * 6, 1.0, 0.02f)), 16000u * 6 - 4800);
}

TEST(WhisperCoverageTest, SpeechLeftAfterTheDecodedWordsIsDecodedAgainFromWhereItStarts) {
    // Ten seconds with a tone at `amplitude` over the given spans.
    auto audio = [](std::vector<std::pair<double, double>> spans, float amplitude = 0.05f) {
        std::vector<float> samples(16000 * 10, 0.0f);
        for (const auto& [from, to] : spans) {
            for (auto i = static_cast<size_t>(from * 16000); i < static_cast<size_t>(to * 16000); ++i) {
                samples[i] = amplitude * std::sin(0.2f * static_cast<float>(i));
            }
        }
        return samples;
    };
    // A word every half second up to `end`.
    auto wordsUntil = [](double end) {
        std::vector<RecognizedWord> words;
        // For end = 3.0 this gives words at 0, 0.5, …, 2.5, six in all; the last one ends at
        // min(3.0, 3.0) = 3.0.
        for (double at = 0.0; at + 0.25 < end; at += 0.5) words.push_back({"word", {at, std::min(end, at + 0.5)}});
        return std::vector<RecognizedSegment>{RecognizedSegment(" Hello there.", TimeSpan{0.0, end}, std::move(words))};
    };
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<RecognizedSegment> segments;
        std::optional<size_t> expected;
    };
    // Expected values are sample indices. In the fourth case, 48000 + 3200 = 51200 is 3.2 s, which
    // is 0.3 s before the speech resumes at 3.5 s. When the speech runs straight on from the words
    // (fifth case), the answer is where the words end, 48000. A 0.9 s stretch and a 0.3 s click
    // after the words give nothing.
    const Case cases[] = {
        {"no words, silence", audio({}), {}, std::nullopt},
        {"no words, speech from 6 s", audio({{6.0, 9.0}}), {}, 16000 * 6 - 4800},
        {"no words, speech from the start", audio({{0.0, 9.0}}), {" [BLANK_AUDIO]"}, std::nullopt},
        {"words end at 3 s, speech goes on from 3.5 s to 8 s", audio({{0.0, 3.0}, {3.5, 8.0}}), wordsUntil(3.0),
         16000 * 3 + 3200},
        {"words end at 3 s, speech right after them", audio({{0.0, 6.0}}), wordsUntil(3.0), 16000 * 3},
        {"words end at 3 s, a second more after them", audio({{0.0, 3.0}, {3.5, 4.4}}), wordsUntil(3.0), std::nullopt},
        {"words end at 3 s, then a click", audio({{0.0, 3.0}, {8.0, 8.3}}), wordsUntil(3.0), std::nullopt},
        {"words cover the speech", audio({{0.0, 9.0}}), wordsUntil(9.0), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uncoveredSpeech(c.samples, c.segments), c.expected) << c.name;
    }
    // Room noise after the words, below speech level.
    auto noisy = audio({{0.0, 3.0}});
    for (size_t i = 16000 * 3; i < noisy.size(); ++i) noisy[i] = 0.004f * std::sin(0.2f * static_cast<float>(i));
    // A tone at 0.004 fills the rest after the words; below speech level, it leaves nothing to
    // decode again.
    EXPECT_EQ(uncoveredSpeech(noisy, wordsUntil(3.0)), std::nullopt);

    // The recognizer stretched the segment to the window's end after
    // jumping over speech: the words' own times count.
    const std::vector<RecognizedSegment> stretched{
        RecognizedSegment(" One.", TimeSpan{0.0, 10.0}, {{"One.", {0.5, 1.0}}})};
    // Only the word's own end (1.0 s) counts, not the segment's 10.0 s. Speech from 3 s gives
    // 48000 − 4800 = 43200, 0.3 s before it.
    EXPECT_EQ(uncoveredSpeech(audio({{0.5, 1.0}, {3.0, 8.0}}), stretched), 16000u * 3 - 4800);
    // ... or stretched its last word over the speech that followed.
    const std::vector<RecognizedSegment> stretchedWord{
        RecognizedSegment(" Short one.", TimeSpan{0.0, 9.0}, {{"Short", {0.2, 0.6}}, {"one.", {0.6, 9.0}}})};
    // The last word is stretched to 9.0 s, yet the result is still 43200, the same as the
    // stretched segment at 225.
    EXPECT_EQ(uncoveredSpeech(audio({{0.2, 1.0}, {3.0, 8.0}}), stretchedWord), 16000u * 3 - 4800);
}

TEST(WhisperCoverageTest, SpeechJumpedOverBeforeTheFirstWordIsDecodedOnItsOwn) {
    auto audio = [](std::vector<std::pair<double, double>> spans) {
        std::vector<float> samples(16000 * 10, 0.0f);
        for (const auto& [from, to] : spans) {
            for (auto i = static_cast<size_t>(from * 16000); i < static_cast<size_t>(to * 16000); ++i) {
                samples[i] = 0.05f * std::sin(0.2f * static_cast<float>(i));
            }
        }
        return samples;
    };
    auto wordsFrom = [](double start) {
        return std::vector<RecognizedSegment>{
            RecognizedSegment(" Short one.", TimeSpan{start, 10.0},
                              {{"Short", {start, start + 0.4}}, {"one.", {start + 0.4, start + 0.8}}})};
    };
    using Range = std::optional<std::pair<size_t, size_t>>;
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<RecognizedSegment> segments;
        Range expected;
    };
    // The range runs from 0.3 s before the speech at 1 s (16000 − 4800 = 11200) to the first word
    // at 7 s (112000). Words starting 1.5 s after the speech, silence before the words, or
    // segments with no word times give nothing. In the last case a bracketed annotation covering
    // 0–7 s does not hide the speech under it.
    const Case cases[] = {
        {"speech from 1 s, words only from 7 s", audio({{1.0, 9.0}}), wordsFrom(7.0), Range({16000 - 4800, 16000 * 7})},
        {"words a second and a half late", audio({{1.0, 9.0}}), wordsFrom(2.5), std::nullopt},
        {"silence before the words", audio({{7.0, 9.0}}), wordsFrom(7.0), std::nullopt},
        {"no word times", audio({{1.0, 9.0}}), {" Short one."}, std::nullopt},
        {"an annotation over the speech, words from 7 s",
         audio({{1.0, 9.0}}),
         {RecognizedSegment(" [Music]", TimeSpan{0.0, 7.0}, {{"[Music]", {0.0, 7.0}}}), wordsFrom(7.0)[0]},
         Range({16000 - 4800, 16000 * 7})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uncoveredLeadingSpeech(c.samples, c.segments), c.expected) << c.name;
    }
}

// Five seconds of zeros through a final pass must produce an empty transcript, not any filler
// text.
TEST(RealModelTest, SilenceGivesNoText) {
    const auto model = testing::realTinyModel();
    if (!model) GTEST_SKIP() << "real test model not prepared (scripts/prepare-test-models.sh)";
    auto engine = WhisperEngine::create(*model);
    ASSERT_TRUE(engine.ok()) << engine.error().description();
    const std::atomic<bool> noAbort{false};
    auto texts =
        (*engine)->transcribe(std::vector<float>(16000 * 5, 0.0f), decodingOptions(TranscriptionMode::final), noAbort);
    ASSERT_TRUE(texts.ok());
    EXPECT_EQ(transcriptFromResults(*texts), "");
}

}  // namespace
}  // namespace quillmere

// Generated speech of known text through `quillmere transcribe` on the real
// tiny.en model. Skipped when scripts/prepare-test-models.sh has not run.

#include "cli/TranscribeCommand.h"
#include "speech/WhisperEngine.h"

#include "audio/WavTestFiles.h"
#include "speech/SpeechTestData.h"
#include "speech/TempFolder.h"
#include "storage/TranscriptMarkdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

namespace quillmere {
namespace {

using testing::TempFolder;

TEST(TranscribeEndToEndTest, GeneratedSpeechBecomesATranscriptWithoutRepeatsAtChunkBoundaries) {
    const auto model = testing::realTinyModel();
    const auto sentences = testing::speechSamples();
    if (!model || sentences.size() < 6) GTEST_SKIP() << "real test model not prepared (scripts/prepare-test-models.sh)";

    // About 40 s: the six sentences, then the first three again, with short
    // pauses, so the loop cuts 0-10 s and 5-35 s and the tail takes the rest.
    TempFolder folder;
    std::vector<float> audio;
    std::string reference;
    for (size_t i : {0, 1, 2, 3, 4, 5, 0, 1, 2}) {
        audio.insert(audio.end(), sentences[i].samples.begin(), sentences[i].samples.end());
        audio.insert(audio.end(), 9600, 0.0f);
        reference += sentences[i].text + " ";
    }
    ASSERT_GT(audio.size(), 38u * 16000u);
    const auto wav = folder / "standup.wav";
    testing::writeWav(wav, audio);

    std::ostringstream out;
    std::ostringstream err;
    std::vector<TranscriptSegment> chunks;
    const TranscribeCommandEnvironment environment{
        out,
        err,
        false,
        UserPaths::underHome(folder / "home"),
        "http://127.0.0.1:9",
        [](const std::filesystem::path& file) -> Result<std::shared_ptr<SpeechEngine>, TranscriptionError> {
            auto engine = WhisperEngine::create(file);
            if (!engine) return fail(std::move(engine).error());
            return std::shared_ptr<SpeechEngine>(std::move(*engine));
        },
        true,
        [&chunks](const std::filesystem::path&, const FileTranscription& transcription) {
            chunks = transcription.chunkSegments;
        }};
    const int status = runTranscribeCommand(
        {wav.string(), "-o", (folder / "out").string(), "--model", model->string()}, environment);
    ASSERT_EQ(status, 0) << err.str();

    std::string path = out.str();
    ASSERT_FALSE(path.empty());
    path.pop_back();  // the newline
    const std::string markdown = testing::readBytes(path);
    auto metadata = parseMetadataText(markdown, path, std::chrono::system_clock::now());
    ASSERT_TRUE(metadata.has_value());
    const Meeting meeting = parseMeetingText(markdown, *metadata);
    ASSERT_FALSE(meeting.segments.empty());
    std::string hypothesis;
    for (const auto& segment : meeting.segments) {
        EXPECT_TRUE(segment.speaker.isYou());
        hypothesis += segment.text + " ";
    }
    const auto errors = testing::wordErrors(reference, hypothesis);
    std::cout << "[ WER      ] " << errors.errors << "/" << errors.referenceWords << " = " << errors.rate() * 100.0
              << " %\n[ TEXT     ] " << hypothesis << "\n";
    ::testing::Test::RecordProperty("word_error_rate_percent", std::to_string(errors.rate() * 100.0));
    EXPECT_LE(errors.rate(), 0.20);

    // Three chunks (0-10 s, 5-35 s and the tail from 30 s), and the words the
    // 5 s overlaps repeat are gone: no chunk starts with the words the
    // previous one ended with.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].timestamp, 5.0);
    EXPECT_EQ(chunks[2].timestamp, 30.0);
    for (size_t i = 1; i < chunks.size(); ++i) {
        const auto before = testing::normalisedWords(chunks[i - 1].text);
        const auto after = testing::normalisedWords(chunks[i].text);
        ASSERT_FALSE(before.empty());
        ASSERT_FALSE(after.empty());
        for (size_t n = 1; n <= 3 && n <= before.size() && n <= after.size(); ++n) {
            const std::vector<std::string> tail(before.end() - static_cast<long>(n), before.end());
            const std::vector<std::string> head(after.begin(), after.begin() + static_cast<long>(n));
            EXPECT_NE(tail, head) << "chunk " << i << " repeats " << n << " word(s) of the previous chunk:\n  "
                                  << chunks[i - 1].text << "\n  " << chunks[i].text;
        }
        // Nor do its first three words occur anywhere in what the overlap covered.
        if (after.size() >= 3) {
            const std::vector<std::string> window(before.end() - static_cast<long>(std::min<size_t>(15, before.size())),
                                                  before.end());
            const auto found = std::search(window.begin(), window.end(), after.begin(), after.begin() + 3);
            EXPECT_EQ(found, window.end()) << "chunk " << i << " starts with words the overlap repeated:\n  "
                                           << chunks[i - 1].text << "\n  " << chunks[i].text;
        }
    }
}

}  // namespace
}  // namespace quillmere

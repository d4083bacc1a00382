// Meetings in other languages through `quillmere transcribe` on the real
// multilingual base model: espeak-ng sentences in German, French, Spanish,
// Russian and Japanese, detected or chosen, translated, mixed. Skipped when
// scripts/prepare-test-models.sh has not prepared the model.

#include "cli/TranscribeCommand.h"
#include "speech/WhisperEngine.h"

#include "audio/WavTestFiles.h"
#include "speech/SpeechTestData.h"
#include "speech/TempFolder.h"
#include "transcripts/TranscriptMarkdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <map>
#include <sstream>

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using testing::TempFolder;

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
    std::string markdown;
    Meeting meeting;
};

Outcome transcribe(TempFolder& folder, const std::vector<float>& audio, const std::filesystem::path& model,
                   std::vector<std::string> options) {
    static int counter = 0;
    const auto wav = folder / ("meeting-" + std::to_string(++counter) + ".wav");
    testing::writeWav(wav, audio);
    std::vector<std::string> arguments{wav.string(), "-o", (folder / "out").string(), "--model", model.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::ostringstream out;
    std::ostringstream err;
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
        {}};
    Outcome run;
    run.status = runTranscribeCommand(arguments, environment);
    run.out = out.str();
    run.err = err.str();
    if (run.status != 0 || run.out.empty()) return run;
    std::string path = run.out.substr(0, run.out.size() - 1);
    run.markdown = testing::readBytes(path);
    if (auto metadata = parseMetadataText(run.markdown, path, std::chrono::system_clock::now())) {
        run.meeting = parseMeetingText(run.markdown, *metadata);
    }
    return run;
}

std::string transcriptText(const Meeting& meeting) {
    std::string text;
    for (const auto& segment : meeting.segments) text += (text.empty() ? "" : " ") + segment.text;
    return text;
}

// Letters and digits as case-folded code points: what a character error rate
// compares for scripts without spaces between words.
std::vector<UChar32> letters(const std::string& text) {
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(text);
    folded.foldCase();
    std::vector<UChar32> out;
    for (int32_t i = 0; i < folded.length(); i = folded.moveIndex32(i, 1)) {
        const UChar32 c = folded.char32At(i);
        if (u_isalnum(c)) out.push_back(c);
    }
    return out;
}

double characterErrorRate(const std::string& reference, const std::string& hypothesis) {
    const auto r = letters(reference);
    const auto h = letters(hypothesis);
    std::vector<size_t> previous(h.size() + 1);
    std::vector<size_t> current(h.size() + 1);
    for (size_t j = 0; j <= h.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= r.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= h.size(); ++j) {
            current[j] =
                std::min({previous[j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1), previous[j] + 1, current[j - 1] + 1});
        }
        std::swap(previous, current);
    }
    return r.empty() ? 0.0 : static_cast<double>(previous[h.size()]) / static_cast<double>(r.size());
}

// The prepared sentences of each language, spoken one after the other with
// short pauses, and their texts.
struct Spoken {
    std::vector<float> audio;
    std::string text;
};

std::map<std::string, Spoken> spokenByLanguage() {
    std::map<std::string, Spoken> out;
    for (const auto& sample : testing::languageSamples()) {
        Spoken& spoken = out[sample.name.substr(0, sample.name.find('-'))];
        spoken.audio.insert(spoken.audio.end(), sample.samples.begin(), sample.samples.end());
        spoken.audio.insert(spoken.audio.end(), 8000, 0.0f);
        spoken.text += (spoken.text.empty() ? "" : " ") + sample.text;
    }
    return out;
}

class LanguageEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!model || languages.size() < 5) GTEST_SKIP() << "multilingual test model not prepared";
    }

    const std::optional<std::filesystem::path> model = testing::realBaseModel();
    const std::map<std::string, Spoken> languages = spokenByLanguage();
    TempFolder folder;
};

TEST_F(LanguageEndToEndTest, EachLanguageIsDetectedAndTranscribedInItsOwnWords) {
    // espeak-ng's voices are rough and base is small: base takes this
    // machine-made Russian for German. One language of the five may be
    // missed; every one that is detected must come back in its own words.
    std::vector<std::string> missed;
    for (const auto& [code, spoken] : languages) {
        SCOPED_TRACE(code);
        const Outcome run = transcribe(folder, spoken.audio, *model, {"--language", "auto"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string text = transcriptText(run.meeting);
        const double errors = characterErrorRate(spoken.text, text);
        const std::string detected = run.meeting.language.value_or("");
        std::cout << "[ language ] " << code << ": detected " << detected << ", character errors " << errors * 100
                  << " %: " << text << "\n";
        ASSERT_FALSE(detected.empty());
        EXPECT_THAT(run.markdown, HasSubstr("\nlanguage: " + detected + "\n"));
        if (detected != code) {
            missed.push_back(code);
            continue;
        }
        // The text is the language's own, not an English reading of it.
        // Japanese comes back in kanji where the reference is kana: only its
        // script is compared.
        if (code == "ja") {
            const auto heard = letters(text);
            const auto japanese = std::count_if(heard.begin(), heard.end(), [](UChar32 c) { return c >= 0x3040; });
            EXPECT_GT(japanese, static_cast<long>(heard.size() * 3 / 4)) << text;
        } else {
            EXPECT_LT(errors, 0.5) << text;
        }
    }
    EXPECT_LE(missed.size(), 1u) << ::testing::PrintToString(missed);
}

TEST_F(LanguageEndToEndTest, AGermanMeetingKeepsItsWordsThatEnglishCleanUpWouldTake) {
    const Spoken& german = languages.at("de");
    const Outcome run = transcribe(folder, german.audio, *model, {"--language", "de"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.meeting.language, "de");
    const std::string text = transcriptText(run.meeting);
    // "um zehn Uhr": English clean-up takes "um" for a hesitation.
    EXPECT_THAT(text, HasSubstr("um ")) << text;
    EXPECT_THAT(text, HasSubstr("Montag")) << text;
}

TEST_F(LanguageEndToEndTest, TranslationWritesEnglishAndNamesTheLanguageSpoken) {
    const Spoken& spanish = languages.at("es");
    const Outcome run = transcribe(folder, spanish.audio, *model, {"--language", "auto", "--translate"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.markdown, HasSubstr("\nlanguage: es\n"));
    EXPECT_THAT(run.markdown, HasSubstr("\ntranslated_to: en\n"));
    const std::string text = transcriptText(run.meeting);
    std::cout << "[ translate ] es -> en: " << text << "\n";
    // English words, not the Spanish ones.
    const auto words = testing::normalisedWords(text);
    const int english = static_cast<int>(std::count_if(words.begin(), words.end(), [](const std::string& word) {
        return word == "the" || word == "to" || word == "of" || word == "we" || word == "please" || word == "team";
    }));
    EXPECT_GE(english, 2) << text;
    EXPECT_THAT(text, ::testing::Not(HasSubstr("reunión"))) << text;
}

TEST_F(LanguageEndToEndTest, MixedLanguagesLoseNoSpeech) {
    // German first, then Russian: the language settles on German, and the
    // Russian that follows is still written down, not dropped.
    Spoken mixed = languages.at("de");
    const Spoken& russian = languages.at("ru");
    mixed.audio.insert(mixed.audio.end(), russian.audio.begin(), russian.audio.end());
    const Outcome run = transcribe(folder, mixed.audio, *model, {"--language", "auto"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.meeting.language, "de");
    const std::string text = transcriptText(run.meeting);
    std::cout << "[ mixed ] " << text << "\n";
    EXPECT_LT(characterErrorRate(languages.at("de").text, text.substr(0, text.size() / 2 + 40)), 0.6) << text;
    // Whatever the recognizer makes of the Russian part, it is there: the
    // transcript goes on well past the German sentences.
    EXPECT_GT(letters(text).size(), letters(languages.at("de").text).size() + 30) << text;
}

TEST_F(LanguageEndToEndTest, SilenceWritesNothingAndFailsNothing) {
    const Outcome run = transcribe(folder, std::vector<float>(16000 * 12, 0.0f), *model, {"--language", "auto"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("no speech recognized"));
    EXPECT_TRUE(run.out.empty());
}

TEST_F(LanguageEndToEndTest, AnEnglishOnlyModelOrAnUnknownCodeIsRefusedBeforeAnythingIsRead) {
    const auto tiny = testing::realTinyModel();
    const Spoken& french = languages.at("fr");
    if (tiny) {
        const Outcome refused = transcribe(folder, french.audio, *tiny, {"--language", "fr"});
        EXPECT_EQ(refused.status, 2);
        EXPECT_THAT(refused.err, HasSubstr("knows only English"));
        const Outcome translating = transcribe(folder, french.audio, *tiny, {"--translate"});
        EXPECT_EQ(translating.status, 2);
    }
    const Outcome unknown = transcribe(folder, french.audio, *model, {"--language", "klingon"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("Unknown language \"klingon\""));
    EXPECT_THAT(unknown.err, HasSubstr("de, es, ru"));
    EXPECT_TRUE(unknown.out.empty());
}

}  // namespace
}  // namespace quillmere

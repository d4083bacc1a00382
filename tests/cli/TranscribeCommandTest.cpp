// `quillmere transcribe` with a stand-in engine: files in, transcript files out.

#include "cli/TranscribeCommand.h"
#include "transcription/LiveSegments.h"

#include "audio/SpoolFile.h"
#include "audio/SyllableBursts.h"
#include "audio/WavTestFiles.h"
#include "samples/AudioRMS.h"
#include "speech/TempFolder.h"
#include "transcripts/TranscriptMarkdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

namespace quillmere {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::TempFolder;
using testing::WavEncoding;

// What scripts/prepare-test-audio.sh writes: 2 s of tone in every format, and
// 2 s of a voice-like sound in the compressed ones.
const std::filesystem::path kTestAudio = QUILLMERE_TEST_AUDIO_DIR;

// Text for audio with energy, nothing for silence; or a failure for everything.
class StandInEngine final : public SpeechEngine {
public:
    // The optional hook runs before the lock is taken, so it can change files while a
    // transcription is in progress. Silent audio (RMS below 0.001) gives no segments. Otherwise
    // the text names the call's position, counted across every call the engine has received, which
    // lets tests check order and capitalization.
    Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float> samples,
                                                                          const DecodingOptions& options,
                                                                          const std::atomic<bool>&) override {
        // Used by the retranscribe test to edit the meeting file in the middle of the run.
        if (whileTranscribing) whileTranscribing();
        std::lock_guard lock(mutex);
        sampleCounts.push_back(samples.size());
        languagesAsked.push_back(options.language);
        // Every call fails once this is set, whatever the audio holds.
        if (failWith) return fail(*failWith);
        if (audioRMS(samples) < 0.001f) return std::vector<RecognizedSegment>{};
        const std::string n = std::to_string(sampleCounts.size());
        return std::vector<RecognizedSegment>{"chunk" + n + " says hello"};
    }
    // Guards the recorded lists, since the command may call the engine from another thread. Tests
    // lock it before reading them.
    std::mutex mutex;
    std::vector<size_t> sampleCounts;
    std::vector<std::string> languagesAsked;
    std::optional<TranscriptionError> failWith;
    std::function<void()> whileTranscribing;
};

class TranscribeCommandTest : public ::testing::Test {
protected:
    // Each test starts with a model file and an existing output folder. The model file's content
    // does not matter, because the loader below never reads it.
    TranscribeCommandTest() {
        testing::writeBytes(folder / "model.bin", "stand-in model");
        std::filesystem::create_directories(outputFolder());
    }

    // Both commands share one setup and differ only in the entry function.
    int run(std::vector<std::string> arguments) { return runCommand(runTranscribeCommand, std::move(arguments)); }
    int retranscribe(std::vector<std::string> arguments) {
        return runCommand(runRetranscribeCommand, std::move(arguments));
    }
    int runCommand(int (*command)(const std::vector<std::string>&, const TranscribeCommandEnvironment&),
                   std::vector<std::string> arguments) {
        // The streams are emptied before every run, so a test that runs the command more than once
        // sees only the last run's text.
        out.str("");
        err.str("");
        // Settings are read from a "home" folder inside the test folder. The model loader records
        // each path it is given and hands back the test's shared engine, so tests can read what
        // the engine was asked to do.
        const TranscribeCommandEnvironment environment{
            out,
            err,
            false,
            UserPaths::underHome(folder / "home"),
            "http://127.0.0.1:9",
            [this](const std::filesystem::path& model) -> Result<std::shared_ptr<SpeechEngine>, TranscriptionError> {
                loadedModels.push_back(model);
                return std::shared_ptr<SpeechEngine>(engine);
            },
            false,
            {}};
        return command(arguments, environment);
    }
    // Appends an output folder and the model file to the arguments, so a test only has to list its
    // inputs.
    std::vector<std::string> withModel(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"-o", outputFolder().string(), "--model", (folder / "model.bin").string()});
        return arguments;
    }
    std::filesystem::path outputFolder() const { return folder / "out"; }
    // The order of the directory listing is not specified. Tests only count the files or use the
    // single one.
    std::vector<std::filesystem::path> writtenFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(outputFolder())) files.push_back(entry.path());
        return files;
    }
    // Parses the front matter first and then the body on top of it. A file without metadata fails
    // the test but still parses against an empty meeting.
    Meeting readBack(const std::filesystem::path& file) const {
        const std::string text = testing::readBytes(file);
        auto metadata = parseMetadataText(text, file, std::chrono::system_clock::now());
        EXPECT_TRUE(metadata.has_value());
        return parseMeetingText(text, metadata.value_or(Meeting{}));
    }

    TempFolder folder;
    std::ostringstream out;
    std::ostringstream err;
    std::shared_ptr<StandInEngine> engine = std::make_shared<StandInEngine>();
    std::vector<std::filesystem::path> loadedModels;
};

TEST_F(TranscribeCommandTest, TurnsARecordingIntoTheMeetingsTranscriptFile) {
    const auto wav = folder / "Weekly sync.wav";
    // 40 s of speech, 44.1 kHz stereo: resampled and cut into chunks like a live recording.
    std::vector<float> stereo;
    // Mono bursts are copied into both channels, so the command must resample 44.1 kHz stereo down
    // to the engine's rate.
    for (float s : testing::syllableBursts(40.0, 0.2f, 1, 44100)) stereo.insert(stereo.end(), {s, s});
    testing::writeWav(wav, stereo, {WavEncoding::pcm16, 2, 44100, false});

    ASSERT_EQ(run(withModel({wav.string()})), 0) << err.str();
    EXPECT_THAT(loadedModels, ElementsAre(folder / "model.bin"));
    const auto files = writtenFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(out.str(), files[0].string() + "\n");
    EXPECT_THAT(files[0].filename().string(), ::testing::StartsWith("Weekly sync — "));
    // Progress goes to the error stream, with the length as M:SS.
    EXPECT_THAT(err.str(), HasSubstr("Transcribing Weekly sync.wav (0:40)"));

    // 0-10 s, 5-35 s, then the tail from 30 s to the end; no previews.
    std::lock_guard lock(engine->mutex);
    // At 16 kHz, 160000 samples are 10 s and 480000 are 30 s. The 10 s tail from 30 s to 40 s may
    // be off by a few samples after resampling, hence the 64-sample tolerance.
    ASSERT_EQ(engine->sampleCounts.size(), 3u);
    EXPECT_EQ(engine->sampleCounts[0], 160000u);
    EXPECT_EQ(engine->sampleCounts[1], 480000u);
    EXPECT_NEAR(static_cast<double>(engine->sampleCounts[2]), 160000.0, 64.0);

    const Meeting meeting = readBack(files[0]);
    EXPECT_EQ(meeting.title, "Weekly sync");
    ASSERT_TRUE(meeting.endTime.has_value());
    // The end time is the start time plus the audio's length, within a second.
    EXPECT_NEAR(std::chrono::duration<double>(*meeting.endTime - meeting.startTime).count(), 40.0, 1.0);
    // One speaker throughout: the chunks are one segment, cleaned.
    ASSERT_EQ(meeting.segments.size(), 1u);
    EXPECT_TRUE(meeting.segments[0].speaker.isYou());
    // Each chunk is capitalized on its own, as in a recording.
    EXPECT_EQ(meeting.segments[0].text, "Chunk1 says hello Chunk2 says hello Chunk3 says hello");
}

// Each compressed file is about 2 s long, so it should come out at 32000 samples at 16 kHz, within
// 5 %.
TEST_F(TranscribeCommandTest, CompressedRecordingsAreTranscribedLikeWav) {
    const std::vector<std::string> names{"speech-flac-44k1-stereo.flac", "speech-ogg-48k-stereo.ogg",
                                         "speech-mp3-44k1-stereo.mp3"};
    std::vector<std::string> arguments;
    for (const auto& name : names) arguments.push_back((kTestAudio / name).string());
    ASSERT_EQ(run(withModel(arguments)), 0) << err.str();
    EXPECT_EQ(writtenFiles().size(), names.size());
    for (const auto& name : names) EXPECT_THAT(err.str(), HasSubstr("Transcribing " + name + " (0:02)"));
    std::lock_guard lock(engine->mutex);
    ASSERT_EQ(engine->sampleCounts.size(), names.size());
    for (size_t count : engine->sampleCounts) EXPECT_NEAR(static_cast<double>(count), 32000.0, 1600.0);
}

TEST_F(TranscribeCommandTest, OtherParticipantsComeFromTheSecondFileWhichMayBeLonger) {
    const auto mic = folder / "mic.wav";
    const auto others = folder / "others.wav";
    // Five seconds of microphone silence against 12 s of speech on the other side.
    testing::writeWav(mic, std::vector<float>(5 * 16000, 0.0f));
    testing::writeWav(others, testing::syllableBursts(12.0, 0.3f));

    ASSERT_EQ(run(withModel({mic.string(), "--others", others.string()})), 0) << err.str();
    const auto files = writtenFiles();
    ASSERT_EQ(files.size(), 1u);
    const Meeting meeting = readBack(files[0]);
    ASSERT_EQ(meeting.segments.size(), 1u);
    // The silent microphone produced no text, so the single segment belongs to the other
    // participants.
    EXPECT_TRUE(meeting.segments[0].speaker.isOthers());
    std::lock_guard lock(engine->mutex);
    // The silent microphone is padded to the other file's 12 s: 0-10 s, then 5-12 s.
    EXPECT_THAT(engine->sampleCounts, ElementsAre(160000u, 112000u));
}

// A 0.1 s clip still goes to the engine as one 1600-sample chunk and writes a file. Twenty seconds
// of silence writes nothing.
TEST_F(TranscribeCommandTest, ShortAndSilentRecordings) {
    const auto tenth = folder / "tenth.wav";
    testing::writeWav(tenth, testing::syllableBursts(0.1, 0.2f));
    ASSERT_EQ(run(withModel({tenth.string()})), 0) << err.str();
    ASSERT_EQ(writtenFiles().size(), 1u);
    {
        std::lock_guard lock(engine->mutex);
        EXPECT_THAT(engine->sampleCounts, ElementsAre(1600u));
    }

    // Removed so the silent run can show that it adds no file of its own.
    std::filesystem::remove(writtenFiles()[0]);
    const auto silence = folder / "silence.wav";
    testing::writeWav(silence, std::vector<float>(20 * 16000, 0.0f));
    ASSERT_EQ(run(withModel({silence.string()})), 0) << err.str();
    EXPECT_THAT(writtenFiles(), IsEmpty()) << "a recording without speech leaves no file";
    EXPECT_THAT(err.str(), HasSubstr("silence.wav: no speech recognized; no transcript written"));
    EXPECT_EQ(out.str(), "");
}

TEST_F(TranscribeCommandTest, BadInputIsRefusedBeforeAnythingIsWritten) {
    // One second of 16-bit WAV at 32000 samples holds 64000 data bytes. Cutting the file to 1000
    // bytes leaves 956 of them, so the header takes 44 bytes.
    const std::string good = testing::wavBytes(std::vector<float>(32000, 0.1f), {});
    struct Case {
        std::string name;
        std::optional<std::string> bytes;  // none: the file does not exist
        std::string problem;
    };
    const Case cases[] = {
        {"missing.wav", std::nullopt, "cannot be opened: No such file or directory"},
        {"empty.wav", "", "the file is empty"},
        {"notes.wav", "These are my notes, not audio.",
         "not an audio file in a format that can be read (WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF)"},
        {"cut.wav", good.substr(0, 1000), "truncated: the audio data is cut short (956 of 64000 bytes present)"},
        // Damage that only decoding finds is found before the model loads too.
        {"cut.flac", testing::readBytes(kTestAudio / "cut-flac-44k1-stereo.flac"),
         "truncated: the audio ends after 0.9 s of 2.0 s"},
        {"cut.ogg", testing::readBytes(kTestAudio / "cut-ogg-48k-stereo.ogg"),
         "truncated: the stream ends unexpectedly after 0.6 s"},
    };
    const auto fine = folder / "fine.wav";
    testing::writeBytes(fine, good);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / c.name;
        // A case with no bytes is never written, so its file does not exist.
        if (c.bytes) testing::writeBytes(path, *c.bytes);
        // A bad file among good ones stops the run before any transcript is written.
        EXPECT_EQ(run(withModel({fine.string(), path.string()})), 1);
        EXPECT_EQ(err.str(), "quillmere transcribe: " + path.string() + ": " + c.problem + "\n");
        EXPECT_EQ(out.str(), "");
        EXPECT_THAT(writtenFiles(), IsEmpty());
        // Every input is checked before the model is loaded, including damage that only shows up
        // during decoding.
        EXPECT_THAT(loadedModels, IsEmpty()) << "the model is not even loaded";
    }
}

// Bad options, a bad --others, and an unknown or missing model all end with status 2 and a message
// prefixed with the command name. --help prints usage to the output stream and returns 0.
TEST_F(TranscribeCommandTest, UsageErrors) {
    const auto wav = folder / "a.wav";
    testing::writeWav(wav, std::vector<float>(16000, 0.1f));
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, "no audio file given"},
        {{"--frobnicate", wav.string()}, "unknown option '--frobnicate'"},
        {{wav.string(), "--model"}, "option '--model' needs a value"},
        {{wav.string(), wav.string(), "--others", wav.string()}, "--others needs exactly one FILE"},
        {{wav.string(), "-o", outputFolder().string(), "--model=huge"}, "unknown model 'huge'"},
        {{wav.string(), "-o", outputFolder().string(), "--model", (folder / "none.bin").string()},
         "model file " + (folder / "none.bin").string() + " not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run(c.arguments), 2);
        EXPECT_THAT(err.str(), HasSubstr("quillmere transcribe: " + c.message));
    }
    EXPECT_THAT(writtenFiles(), IsEmpty());
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_THAT(out.str(), HasSubstr("Usage: quillmere transcribe FILE..."));
}

// 12 s of audio makes two chunks, and both fail. The run then ends with status 1 and names how
// many chunks are missing, instead of writing a transcript with gaps.
TEST_F(TranscribeCommandTest, ChunksTheEngineCannotTranscribeFailTheRun) {
    const auto wav = folder / "a.wav";
    testing::writeWav(wav, testing::syllableBursts(12.0, 0.2f));
    engine->failWith = TranscriptionError::transcriptionFailed("out of memory");
    EXPECT_EQ(run(withModel({wav.string()})), 1);
    EXPECT_THAT(err.str(), HasSubstr("a.wav: 2 chunks could not be transcribed and are missing from the transcript "
                                     "(Transcription failed: out of memory)"));
    EXPECT_THAT(writtenFiles(), IsEmpty());
}

TEST_F(TranscribeCommandTest, AnUnwritableOutputFolderIsReportedBeforeTranscribing) {
    const auto wav = folder / "a.wav";
    testing::writeWav(wav, testing::syllableBursts(1.0, 0.2f));
    testing::writeBytes(folder / "plain-file", "x");
    // The output path is a plain file, so the run stops with status 1 before the model is loaded.
    EXPECT_EQ(run({wav.string(), "-o", (folder / "plain-file").string(), "--model", (folder / "model.bin").string()}),
              1);
    EXPECT_THAT(err.str(), HasSubstr("plain-file: not a folder that transcripts can be written to"));
    EXPECT_THAT(loadedModels, IsEmpty());
}

// A hand-edited transcript folder means the same wherever the command runs:
// "~/Meetings" is in the home folder, not "./~/Meetings".
TEST_F(TranscribeCommandTest, TheSettingsFolderIsResolvedAgainstTheHomeFolder) {
    const auto home = folder / "home";
    std::filesystem::create_directories(home);
    testing::writeBytes(home / "settings.json", R"({"outputDirectory": "~/Meetings"})");
    const auto wav = folder / "a.wav";
    testing::writeWav(wav, testing::syllableBursts(1.0, 0.2f));

    // Without -o, the output folder comes from the settings file in the test's home folder.
    ASSERT_EQ(run({wav.string(), "--model", (folder / "model.bin").string()}), 0) << err.str();
    EXPECT_THAT(out.str(), ::testing::StartsWith((home / "Meetings" / "a \u2014 ").string()));
    // Checks that no "~" folder was created relative to the working directory.
    EXPECT_FALSE(std::filesystem::exists("~"));
}

// ---- retranscribe ----

// A meeting recorded with "Keep audio recordings" on: its transcript, and its
// two sides joined into the kept FLAC file beside it, as the recorder leaves them.
std::filesystem::path keptMeeting(const std::filesystem::path& folder, const std::string& audioLine) {
    // Each side is 24 s at 16 kHz, with speech from 0–9 s on the microphone and 12–22 s on the
    // other side. The two spool files are joined into one kept FLAC file next to the transcript.
    std::filesystem::create_directories(folder / "spool");
    const auto spoolSide = [&](const char* name, double speakingFrom, double speakingTo) {
        auto writer = SpoolFileWriter::create(folder / "spool" / name);
        EXPECT_TRUE(writer);
        std::vector<float> samples(static_cast<size_t>(24 * 16000), 0.0f);
        const auto speech = testing::syllableBursts(speakingTo - speakingFrom, 0.2f);
        std::copy(speech.begin(), speech.end(), samples.begin() + static_cast<std::ptrdiff_t>(speakingFrom * 16000));
        EXPECT_TRUE((*writer)->append(samples));
    };
    spoolSide("microphone.flac", 0.0, 9.0);
    spoolSide("others.flac", 12.0, 22.0);
    EXPECT_TRUE(joinSpoolFiles(folder / "spool" / "microphone.flac", folder / "spool" / "others.flac",
                               folder / "Budget review.flac"));
    Meeting meeting;
    meeting.title = "Budget review";
    meeting.startTime = std::chrono::system_clock::now();
    meeting.endTime = meeting.startTime + std::chrono::seconds(24);
    // A single old segment, so the test can check that the whole transcript was replaced.
    meeting.segments = {TranscriptSegment{}};
    meeting.segments[0].text = "Old words from a small model.";
    meeting.notes = "Ask about the budget";
    std::string text = buildMarkdown(meeting);
    // Inserts the given audio line (plus any language lines) directly after the 16-character tags
    // line of the front matter.
    text.replace(text.find("tags: [meeting]\n"), 16, "tags: [meeting]\n" + audioLine);
    const auto transcript = folder / "Budget review.md";
    // A summary section follows the transcript, and retranscribing must leave it as it is.
    testing::writeBytes(transcript, text + "\n## AI Summary\n\nThe budget holds.\n");
    return transcript;
}

// Retranscribing replaces only the transcript. Title, notes, summary and audio line survive, and
// the two joined sides come back as two speakers.
TEST_F(TranscribeCommandTest, RetranscribeReplacesOnlyTheTranscriptOfAKeptMeeting) {
    const auto transcript = keptMeeting(outputFolder(), "audio: \"Budget review.flac\"\n");
    ASSERT_EQ(retranscribe({transcript.string(), "--model", (folder / "model.bin").string()}), 0) << err.str();
    EXPECT_EQ(out.str(), transcript.string() + "\n");
    const std::string text = testing::readBytes(transcript);
    const Meeting meeting = readBack(transcript);
    EXPECT_EQ(meeting.title, "Budget review");
    EXPECT_EQ(meeting.notes, "Ask about the budget");
    EXPECT_EQ(sectionText(text, "## AI Summary"), "The budget holds.");
    EXPECT_EQ(meeting.audioFile, "Budget review.flac");
    // Each side of the kept audio is its own speaker again.
    ASSERT_EQ(meeting.segments.size(), 2u);
    EXPECT_TRUE(meeting.segments[0].speaker.isYou());
    EXPECT_TRUE(meeting.segments[1].speaker.isOthers());
    // The other side starts speaking at 12 s. The wide tolerance allows for where its segment
    // begins.
    EXPECT_NEAR(meeting.segments[1].timestamp, 10.0, 5.0);
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Old words")));

    // A bare name is found in the transcript folder of the settings.
    testing::writeBytes(folder / "home" / "settings.json",
                        R"({"outputDirectory": ")" + outputFolder().string() + R"("})");
    // A bare file name, with nothing else to locate it, is looked up in the settings' transcript
    // folder.
    EXPECT_EQ(retranscribe({"Budget review.md", "--model", (folder / "model.bin").string()}), 0) << err.str();
}

// A meeting is transcribed again in the language it was recorded in, or the
// one asked for; its language lines then say what the new text is in.
TEST_F(TranscribeCommandTest, RetranscribeKeepsTheMeetingsLanguageUnlessAnotherIsAsked) {
    struct Case {
        std::string recorded;  // the front matter's language lines
        std::vector<std::string> options;
        std::string asked;
        std::string written;
    };
    const Case cases[] = {
        {"language: de\n", {}, "de", "language: de\n"},
        {"language: de\n", {"--language", "fr"}, "fr", "language: fr\n"},
        {"language: ja\ntranslated_to: en\n", {}, "ja", "language: ja\ntranslated_to: en\n"},
        {"", {}, "auto", "language: en\n"},  // an older file: the setting's language (detected)
    };
    // Each case rebuilds the folder and clears the recorded languages. Only the first request is
    // checked, because every chunk asks for the same language.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded + " " + ::testing::PrintToString(c.options));
        std::filesystem::remove_all(outputFolder());
        engine->languagesAsked.clear();
        const auto transcript = keptMeeting(outputFolder(), "audio: \"Budget review.flac\"\n" + c.recorded);
        std::vector<std::string> arguments{transcript.string(), "--model", (folder / "model.bin").string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(retranscribe(arguments), 0) << err.str();
        ASSERT_FALSE(engine->languagesAsked.empty());
        EXPECT_EQ(engine->languagesAsked.front(), c.asked);
        const std::string text = testing::readBytes(transcript);
        // The rewritten language lines come straight after the audio line and before the closing
        // "---" of the front matter.
        EXPECT_THAT(text, HasSubstr("audio: \"Budget review.flac\"\n" + c.written + "---\n"));
    }
}

TEST_F(TranscribeCommandTest, RetranscribeLeavesTheFileAsItWasWhenItCannot) {
    struct Case {
        std::string name;
        std::string audioLine;
        std::string problem;
    };
    // Each case must exit with 1 and one exact error line, leave the file's bytes as they were,
    // and never load the model.
    const Case cases[] = {
        {"audio not kept", "", "its audio was not kept (turn on \"Keep audio recordings\" before recording)"},
        {"a path out of the folder", "audio: \"../spool/microphone.flac\"\n",
         "its audio line names \"../spool/microphone.flac\", which is not a file in its folder"},
        {"the audio deleted", "audio: \"gone.flac\"\n",
         "its kept audio " + (outputFolder() / "gone.flac").string() + " is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(outputFolder());
        const auto transcript = keptMeeting(outputFolder(), c.audioLine);
        const std::string before = testing::readBytes(transcript);
        EXPECT_EQ(retranscribe({transcript.string(), "--model", (folder / "model.bin").string()}), 1);
        EXPECT_EQ(err.str(), "quillmere retranscribe: " + transcript.string() + ": " + c.problem + "\n");
        EXPECT_EQ(testing::readBytes(transcript), before);
        EXPECT_THAT(loadedModels, IsEmpty()) << "the model is not even loaded";
    }

    // Notes the user edits while the audio is transcribed are never overwritten.
    std::filesystem::remove_all(outputFolder());
    const auto transcript = keptMeeting(outputFolder(), "audio: \"Budget review.flac\"\n");
    const std::string edited = testing::readBytes(transcript) + "A note written meanwhile.\n";
    // Rewrites the file in the middle of transcription. The command must notice that the file
    // changed and keep the edited version instead of writing over it.
    engine->whileTranscribing = [&] { testing::writeBytes(transcript, edited); };
    EXPECT_EQ(retranscribe({transcript.string(), "--model", (folder / "model.bin").string()}), 1);
    EXPECT_THAT(err.str(), HasSubstr("changed while its audio was transcribed; left as it is now"));
    EXPECT_EQ(testing::readBytes(transcript), edited);

    // Usage errors return 2 and print the message followed by the usage line.
    const std::pair<std::vector<std::string>, std::string> usageErrors[] = {
        {{}, "no MEETING given"},
        {{"a.md", "b.md"}, "give exactly one MEETING"},
        {{"a.md", "--others", "b.wav"}, "only --model, --language and --translate may be given"},
    };
    for (const auto& [arguments, message] : usageErrors) {
        EXPECT_EQ(retranscribe(arguments), 2);
        EXPECT_THAT(err.str(),
                    HasSubstr("quillmere retranscribe: " + message + "\nUsage: quillmere retranscribe MEETING"));
    }
}

// A final segment merges into the last final segment of the same speaker, keeping that segment's
// id and timestamp, even when a preview sits in between. A different speaker starts a new entry.
// Upserting replaces the segment with the same id in place, or appends it when the id is unknown.
TEST(LiveSegmentsTest, ConsecutiveFinalSegmentsOfOneSpeakerMergeAndUpdatesReplaceById) {
    auto segment = [](SpeakerLabel speaker, std::string text, bool isPreview, double timestamp) {
        TranscriptSegment s;
        s.speaker = std::move(speaker);
        s.text = std::move(text);
        s.isPreview = isPreview;
        s.timestamp = timestamp;
        return s;
    };
    std::vector<TranscriptSegment> live;
    const auto first = segment(SpeakerLabel::you(), "Hello", false, 0.0);
    addTranscribedSegment(live, first);
    const auto preview = segment(SpeakerLabel::you(), "next chunk so far", true, 5.0);
    addTranscribedSegment(live, preview);
    addTranscribedSegment(live, segment(SpeakerLabel::you(), "there.", false, 5.0));
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].id, first.id);
    EXPECT_EQ(live[0].text, "Hello there.");
    EXPECT_EQ(live[0].timestamp, 0.0);
    // "there." merged into "Hello", so the preview is still the second entry.
    EXPECT_EQ(live[1].id, preview.id) << "the preview stays where it is";

    addTranscribedSegment(live, segment(SpeakerLabel::others(), "Hi.", false, 30.0));
    ASSERT_EQ(live.size(), 3u);
    auto replaced = segment(SpeakerLabel::you(), "Final text.", false, 5.0);
    replaced.id = preview.id;
    // Reuses the preview's id, so the update replaces it at index 1 and the count stays at 3.
    upsertSegment(live, replaced);
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[1], replaced);
    upsertSegment(live, segment(SpeakerLabel::you(), "unknown id", true, 60.0));
    EXPECT_EQ(live.size(), 4u);
}

}  // namespace
}  // namespace quillmere

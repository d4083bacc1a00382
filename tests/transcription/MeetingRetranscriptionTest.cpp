// A finished recording transcribed again by the chosen model: its text takes
// the place of the live text, and nothing else in the file changes.

#include "transcription/MeetingRetranscription.h"

#include "audio/SpoolFile.h"
#include "audio/SyllableBursts.h"
#include "audio/WavTestFiles.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "speech/FakeSpeechEngine.h"
#include "speech/TempFolder.h"
#include "transcripts/TranscriptMarkdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The fixture builds a two-sided recording and a transcript file holding the live text. Each side
// is 24 s of 16 kHz samples: the microphone speaks from 0 to 9 s and the others from 12 to 22 s.
// The markdown also gets notes and an AI Summary section, so the tests can check that only the
// transcript text is replaced.
class ImproveTranscriptTest : public ::testing::Test {
protected:
    ImproveTranscriptTest() : transcriber(loader, std::make_shared<PostProcessingPipeline>(PostProcessingStages{})) {
        EXPECT_TRUE(transcriber.loadModel("medium.en"));
        // Loading the model makes the fake loader create an engine. The newest one is taken from
        // its weak pointer so the tests can script its results.
        engine = loader->engines().back().lock();
        // Every transcription by this engine yields this one recognized segment, whatever audio it
        // is given.
        engine->setResults({RecognizedSegment{"Words of the chosen model."}});
        writeSide(microphone(), 0.0, 9.0);
        writeSide(others(), 12.0, 22.0);
        // The file the recording wrote with the live model's words.
        Meeting meeting;
        meeting.title = "Budget review";
        meeting.startTime = std::chrono::system_clock::now();
        meeting.endTime = meeting.startTime + std::chrono::seconds(24);
        meeting.segments = {TranscriptSegment{}};
        meeting.segments[0].text = "Live words of the fast model.";
        meeting.notes = "Ask about the budget";
        // The summary is appended after buildMarkdown's output, so it is a section the
        // retranscription must carry over untouched.
        testing::writeBytes(transcript(), buildMarkdown(meeting) + "\n## AI Summary\n\nThe budget holds.\n");
    }

    // One side of the spool: syllables while that side speaks, silence around it.
    static void writeSide(const std::filesystem::path& file, double speakingFrom, double speakingTo) {
        auto writer = SpoolFileWriter::create(file);
        ASSERT_TRUE(writer);
        // 24 × 16000 = 384000 silent samples. The others side copies 10 s of bursts from offset 12
        // × 16000 = 192000, which ends at 352000, inside the buffer, when the bursts are 16 kHz
        // samples as the offset arithmetic assumes.
        std::vector<float> samples(static_cast<size_t>(24 * 16000), 0.0f);
        const auto speech = testing::syllableBursts(speakingTo - speakingFrom, 0.2f);
        std::copy(speech.begin(), speech.end(), samples.begin() + static_cast<std::ptrdiff_t>(speakingFrom * 16000));
        ASSERT_TRUE((*writer)->append(samples));
    }

    std::filesystem::path microphone() const { return folder.path() / "microphone.flac"; }
    std::filesystem::path others() const { return folder.path() / "others.flac"; }
    // Each side is a file plus a number that picks which side of that file is read. Here each file
    // holds one side, so both use 0; the kept-file test reads one file with 0 and 1.
    RecordedSides sides() const { return RecordedSides{microphone(), 0, others(), 0}; }
    std::filesystem::path transcript() const { return folder.path() / "Budget review.md"; }
    Meeting readBack() const {
        const std::string text = testing::readBytes(transcript());
        // The metadata is parsed first, and the body is then read into that meeting. If the
        // metadata fails, the expectation fails and an empty Meeting is used.
        auto meeting = parseMetadataText(text, transcript(), std::chrono::system_clock::now());
        EXPECT_TRUE(meeting);
        return parseMeetingText(text, meeting.value_or(Meeting{}));
    }

    testing::TempFolder folder;
    std::shared_ptr<testing::FakeEngineLoader> loader = std::make_shared<testing::FakeEngineLoader>();
    FileTranscriber transcriber;
    std::shared_ptr<testing::FakeSpeechEngine> engine;
};

TEST_F(ImproveTranscriptTest, TheChosenModelsTextReplacesTheLiveTextAndNotesWrittenMeanwhileStay) {
    // The user writes notes while the meeting is transcribed again; until it
    // is done the file holds the live text.
    std::string duringWork;
    // The hook runs inside the transcription. It reads the file to prove the live text is still
    // there, then rewrites only the notes section.
    engine->duringNextTranscription([&] {
        duringWork = testing::readBytes(transcript());
        auto edited = replacingNotesSection(duringWork, "Ask about the budget\nand the hiring plan");
        testing::writeBytes(transcript(), edited);
    });
    std::vector<double> fractions;
    auto result = improveMeetingTranscript(transcript(), sides(), transcriber, [&](const FileTranscriptionProgress& p) {
        fractions.push_back(p.fraction);
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_THAT(duringWork, HasSubstr("Live words of the fast model."));
    EXPECT_FALSE(fractions.empty());

    const std::string text = testing::readBytes(transcript());
    const Meeting meeting = readBack();
    EXPECT_THAT(text, Not(HasSubstr("Live words")));
    EXPECT_THAT(text, HasSubstr("Words of the chosen model."));
    EXPECT_EQ(meeting.title, "Budget review");
    // The notes edited during the work survive, while an edit to the transcript body makes the
    // work fail, as the failure cases below show.
    EXPECT_EQ(meeting.notes, "Ask about the budget\nand the hiring plan");
    EXPECT_EQ(sectionText(text, "## AI Summary"), "The budget holds.");
    // Each side of the spool is its own speaker.
    ASSERT_EQ(meeting.segments.size(), 2u);
    EXPECT_TRUE(meeting.segments[0].speaker.isYou());
    EXPECT_TRUE(meeting.segments[1].speaker.isOthers());
    EXPECT_GT(meeting.segments[1].timestamp, meeting.segments[0].timestamp);
}

TEST_F(ImproveTranscriptTest, TheKeptAudioFileGivesBothSides) {
    const auto kept = folder.path() / "Budget review.flac";
    // Both sides are joined into one kept file, read back as side 0 for the microphone and side 1
    // for the others.
    ASSERT_TRUE(joinSpoolFiles(microphone(), others(), kept));
    auto result = improveMeetingTranscript(transcript(), RecordedSides{kept, 0, kept, 1}, transcriber);
    ASSERT_TRUE(result) << result.error();
    const Meeting meeting = readBack();
    ASSERT_EQ(meeting.segments.size(), 2u);
    EXPECT_TRUE(meeting.segments[0].speaker.isYou());
    EXPECT_TRUE(meeting.segments[1].speaker.isOthers());
}

TEST_F(ImproveTranscriptTest, TheLiveTextStaysWhenTheWorkCannotFinish) {
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        std::string problem;
    };
    const std::vector<Case> cases{
        {"stopped midway (the application quits)",
         [this] { engine->setFailure(TranscriptionError::transcriptionFailed("cancelled")); },
         "the transcript is left as it was"},
        {"the transcript was edited meanwhile",
         [this] {
             auto text = testing::readBytes(transcript());
             // This replaces the four characters "Live", so the body now reads "Edited words of
             // the fast model.".
             text.replace(text.find("Live words"), 4, "Edited");
             testing::writeBytes(transcript(), text);
         },
         "changed while its audio was transcribed"},
        {"the file was deleted meanwhile", [this] { std::filesystem::remove(transcript()); }, "Budget review.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = testing::readBytes(transcript());
        engine->duringNextTranscription(c.meanwhile);
        auto result = improveMeetingTranscript(transcript(), sides(), transcriber);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(), HasSubstr(c.problem));
        // After the delete case there may be no file to check.
        if (std::filesystem::exists(transcript())) {
            EXPECT_THAT(testing::readBytes(transcript()), Not(HasSubstr("Words of the chosen model.")));
        }
        // The original text is restored, which also recreates a deleted file, and the engine is
        // reset so each case starts from the same state.
        testing::writeBytes(transcript(), before);
        engine->setResults({RecognizedSegment{"Words of the chosen model."}});
        engine->clearFailure();
    }
}

TEST_F(ImproveTranscriptTest, RefusesWhatIsNotATranscriptOrUnreadableAudio) {
    testing::writeBytes(folder.path() / "notes.md", "just some notes\n");
    auto notTranscript = improveMeetingTranscript(folder.path() / "notes.md", sides(), transcriber);
    ASSERT_FALSE(notTranscript);
    EXPECT_THAT(notTranscript.error(), HasSubstr("not a transcript"));

    // A truncated others side makes the work fail, and the transcript must stay byte for byte as
    // it was.
    testing::writeBytes(others(), "fLaC and then nothing");
    const std::string before = testing::readBytes(transcript());
    EXPECT_FALSE(improveMeetingTranscript(transcript(), sides(), transcriber));
    EXPECT_EQ(testing::readBytes(transcript()), before);

    // Only the microphone: everything is the user's.
    auto oneSide = improveMeetingTranscript(transcript(), RecordedSides{microphone(), 0, std::nullopt, 0}, transcriber);
    ASSERT_TRUE(oneSide) << oneSide.error();
    for (const auto& segment : readBack().segments) EXPECT_TRUE(segment.speaker.isYou());
}

}  // namespace
}  // namespace quillmere

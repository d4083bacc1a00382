// A chosen model too slow for this computer: the preview model writes the
// live text, and the chosen model the saved meeting's text afterwards from
// the recorded audio. In virtual time, on the application's services with
// scripted engines and measured speeds.

#include "app/AppTestHarness.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "settings/ModelSpeedStore.h"
#include "transcripts/TranscriptMarkdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class LiveModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto models = h.modelLibrary.modelsDirectory();
        writeModelFile(models, "ggml-tiny.en.bin", 4, 77'704'715);
        writeModelFile(models, "ggml-medium.en.bin", 24, 1'533'774'781);
        h.userDefaults.set(SpeechModels::kFirstLaunchModelsKey, true);
        h.config.selectedModel.set(WhisperModel::mediumEn);
        h.loadModels();
        ASSERT_EQ(h.transcription.modelName(), "openai_whisper-medium");
        const auto engines = h.loader->engines();
        ASSERT_EQ(engines.size(), 2u);
        engines[0].lock()->setResults({RecognizedSegment{"Fast words from the small model."}});
        engines[1].lock()->setResults({RecognizedSegment{"Careful words from the chosen model."}});
    }

    void measure(double medium, double tiny) {
        ModelSpeedStore store(h.userDefaults);
        store.record("ggml-medium.en.bin:1533774781", medium);
        store.record("ggml-tiny.en.bin:77704715", tiny);
    }

    // Forty seconds said into the microphone, then stopped and saved; returns the file.
    std::filesystem::path recordAndStop(const std::string& notes) {
        h.startRecording("Planning");
        for (int second = 0; second < 40; ++second) {
            h.speakIntoMicrophone(1.0);
            h.system.buffer().append(std::vector<float>(16'000, 0.0f));
            h.loop.advance(1s);
        }
        h.app.setMeetingNotes(notes);
        liveText = h.transcript.segments().empty() ? "" : h.transcript.segments().front().text;
        h.stopAndFinish();
        h.loop.runUntilIdle(1min);
        const auto files = h.markdownFiles();
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::filesystem::path() : files.front();
    }

    ScopedLogCapture quietLog;
    AppHarness h;
    std::string liveText;
};

TEST_F(LiveModelTest, TooSlowTheFastModelWritesLiveAndTheChosenModelTheSavedFile) {
    measure(2.2, 0.05);
    std::vector<std::optional<AppState::TranscriptImprovement>> shown;
    auto watch = h.app.observe([&](const AppState::Property& property) {
        if (property == AppState::Property::transcriptImprovement) shown.push_back(h.app.transcriptImprovement());
    });

    const auto file = recordAndStop("Ask about the budget");
    EXPECT_THAT(liveText, HasSubstr("Fast words from the small model"));
    const std::string text = readFile(file).value();
    // The improver's own engine on the chosen model wrote it.
    EXPECT_THAT(text, Not(HasSubstr("Fast words")));
    EXPECT_THAT(text, HasSubstr("text of engine"));
    EXPECT_EQ(sectionText(text, "## Notes"), "Ask about the budget");
    EXPECT_EQ(h.loader->downloads().back(), "openai_whisper-medium");
    // "Improving transcript…" came and went, and the spool went after it.
    ASSERT_GE(shown.size(), 2u);
    ASSERT_TRUE(shown.front());
    EXPECT_EQ(shown.front()->transcript, file);
    EXPECT_FALSE(shown.back());
    EXPECT_FALSE(h.app.transcriptImprovement());
    EXPECT_EQ(h.spooledRecordings(), 0u);
    // The next recording starts on the same plan, and live passes are back on
    // the chosen model in between.
    EXPECT_FALSE(h.transcription.finalPassesOnPreviewModel());
}

TEST_F(LiveModelTest, TheChosenModelRecordsLiveWhenItKeepsUpOrIsNotMeasured) {
    struct Case {
        const char* what;
        std::optional<double> medium;
    };
    for (const Case& c : {Case{"keeps up", 0.4}, Case{"not measured yet", std::nullopt}}) {
        SCOPED_TRACE(c.what);
        ModelSpeedStore(h.userDefaults).clear();
        if (c.medium) measure(*c.medium, 0.05);
        std::vector<std::filesystem::path> finals;
        h.coordinator.onMeetingFileFinal = [&](const std::filesystem::path& final) { finals.push_back(final); };
        const auto file = recordAndStop("");
        EXPECT_THAT(liveText, HasSubstr("Careful words from the chosen model"));
        EXPECT_EQ(finals, std::vector<std::filesystem::path>{file}) << "final as exported";
        EXPECT_THAT(readFile(file).value(), HasSubstr("Careful words from the chosen model."));
        EXPECT_EQ(h.loader->downloads().size(), 2u);  // no model loaded for another pass
        std::filesystem::remove(file);
    }
}

TEST_F(LiveModelTest, QuittingWhileTheTranscriptIsImprovedLeavesTheLiveText) {
    measure(2.2, 0.05);
    // The improver is stopped while it loads the chosen model, as a quit does.
    bool stopped = false;
    h.loader->onDownload([&](const std::atomic<bool>&) {
        if (!h.app.transcriptImprovement()) return;
        h.improver.cancel();
        stopped = true;
    });
    const auto file = recordAndStop("Ask about the budget");
    const std::string text = readFile(file).value();
    EXPECT_TRUE(stopped);
    EXPECT_THAT(text, HasSubstr("Fast words from the small model"));
    EXPECT_THAT(text, Not(HasSubstr("text of engine")));
    EXPECT_EQ(sectionText(text, "## Notes"), "Ask about the budget");
    EXPECT_FALSE(h.app.transcriptImprovement());
}

TEST_F(LiveModelTest, AStoppedImprovementChangesNothingWhenItsWorkEnds) {
    // The improvement's work waits, as on a busy worker.
    std::vector<std::function<void()>> parked;
    TranscriptImprover slow(
        TranscriptImprover::Services{h.loop, h.app,
                                     [](const TranscriptImprover::Job&, const std::atomic<bool>& cancel, const auto&) {
                                         return cancel.load() ? Result<void, std::string>(fail(std::string("stopped")))
                                                              : Result<void, std::string>{};
                                     },
                                     [&parked](std::function<void()> job) { parked.push_back(std::move(job)); }});
    bool improved = true;
    slow.improve({h.folder.path() / "x.md", {}, "openai_whisper-medium", {}}, [&](bool ok) { improved = ok; });
    EXPECT_TRUE(h.app.transcriptImprovement());
    slow.cancel();
    EXPECT_FALSE(improved);
    EXPECT_FALSE(h.app.transcriptImprovement());
    for (auto& job : parked) job();
    h.loop.runUntilIdle(1min);
    EXPECT_FALSE(h.app.transcriptImprovement());  // the stopped work's end changes nothing
}

TEST_F(LiveModelTest, ARecordingStopsTheMeasurementInProgress) {
    h.modelSpeeds.modelChanged("openai_whisper-medium");
    h.loop.runPending();
    ASSERT_EQ(h.speedProbe.measuring, "openai_whisper-medium");
    h.startRecording("Next");
    EXPECT_EQ(h.speedProbe.cancelled, std::vector<std::string>{"openai_whisper-medium"});
    EXPECT_FALSE(h.speedProbe.measuring);
}

}  // namespace
}  // namespace quillmere::testing

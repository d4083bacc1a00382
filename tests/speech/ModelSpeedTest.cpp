// Which model records live and which writes the finished meeting, from the
// speeds measured on this computer; the default model of a new
// installation; and when the speeds are measured, in virtual time.

#include "platform/VirtualMainLoop.h"
#include "speech/FakeSpeedProbe.h"
#include "speech/ModelSpeed.h"
#include "speech/SpeedProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::FakeSpeedProbe;

// The rank comes from the file name the model would have. For example, "medium.en" gives
// "ggml-medium.en.bin", rank 3. A missing factor means the model has not been measured.
ModelCandidate model(std::string name, std::optional<double> realTimeFactor) {
    const int rank = accuracyRank("ggml-" + name + ".bin");
    return ModelCandidate{std::move(name), rank, realTimeFactor};
}

TEST(LiveModelPlanTest, ChoosesWhoTranscribesLiveAndWhoWritesTheFinalText) {
    struct Case {
        const char* what;
        ModelCandidate chosen;
        std::vector<ModelCandidate> others;
        std::string live;
        bool improve;
    };
    // The chosen model records live if its factor is at or below the limit, or if it is
    // unmeasured. Otherwise the measured model with the lowest factor does: for medium.en at 2.1
    // against small 0.6, base 0.1 and tiny 0.05, that is tiny.en. Unmeasured others are used only
    // when none is measured, and then the lowest rank wins. A model slower than or equal in rank
    // to the chosen one never replaces it, and an entry with the chosen name is skipped.
    const std::vector<Case> cases{
        {"the chosen model keeps up", model("medium.en", 0.45), {model("tiny.en", 0.03)}, "medium.en", false},
        {"exactly at the limit still keeps up",
         model("medium.en", kLiveRealTimeFactorLimit),
         {model("tiny.en", 0.03)},
         "medium.en",
         false},
        {"not measured yet: nothing says it falls behind",
         model("medium.en", std::nullopt),
         {model("tiny.en", 0.03)},
         "medium.en",
         false},
        {"too slow: the fastest measured model records live",
         model("medium.en", 2.1),
         {model("small.en", 0.6), model("tiny.en", 0.05), model("base.en", 0.1)},
         "tiny.en",
         true},
        {"the fastest, not the most accurate that keeps up",
         model("large-v3", 4.0),
         {model("small.en", 0.4), model("tiny.en", 0.05)},
         "tiny.en",
         true},
        {"measured models go before unmeasured ones",
         model("medium.en", 2.1),
         {model("tiny.en", std::nullopt), model("base.en", 0.2)},
         "base.en",
         true},
        {"nothing measured besides: the smallest model",
         model("medium.en", 2.1),
         {model("small.en", std::nullopt), model("tiny.en", std::nullopt)},
         "tiny.en",
         true},
        {"an unmeasured model as large is no faster",
         model("small.en", 0.9),
         {model("small", std::nullopt)},
         "small.en",
         false},
        {"every other model is slower still", model("small.en", 0.9), {model("medium.en", 2.0)}, "small.en", false},
        {"alone on disk", model("medium.en", 2.1), {}, "medium.en", false},
        {"the chosen model listed among those present is skipped",
         model("medium.en", 2.1),
         {model("medium.en", 2.1), model("tiny.en", 0.05)},
         "tiny.en",
         true},
    };
    // The final text is written by the chosen model in every case. Improving after the recording
    // is needed only when the live model differs from it.
    for (const auto& c : cases) {
        const auto plan = planLiveModels(c.chosen, c.others);
        EXPECT_EQ(plan.liveModel, c.live) << c.what;
        EXPECT_EQ(plan.finalModel, c.chosen.name) << c.what;
        EXPECT_EQ(plan.improveAfterRecording, c.improve) << c.what;
    }
}

TEST(LiveModelPlanTest, NewInstallationStartsWithTheMostAccurateModelThatKeepsUp) {
    struct Case {
        const char* what;
        std::vector<ModelCandidate> present;
        std::optional<std::string> expected;
    };
    // Among measured models that keep up, the highest rank wins. For example, on the laptop
    // medium.en at 1.6 is too slow, so small.en is picked. Equal ranks go to the lower factor,
    // 0.25 over 0.35. If nothing keeps up, the fastest is picked, and unmeasured models are never
    // picked.
    const std::vector<Case> cases{
        {"a fast machine", {model("tiny.en", 0.01), model("small.en", 0.05), model("medium.en", 0.2)}, "medium.en"},
        {"a laptop", {model("tiny.en", 0.04), model("small.en", 0.3), model("medium.en", 1.6)}, "small.en"},
        {"equals: the faster file",
         {model("small.en", 0.35), model("small.en-q8_0", 0.25), model("tiny.en", 0.03)},
         "small.en-q8_0"},
        {"nothing keeps up: the fastest", {model("small.en", 0.9), model("medium.en", 2.5)}, "small.en"},
        {"unmeasured models are not guessed at", {model("large-v3", std::nullopt), model("tiny.en", 0.04)}, "tiny.en"},
        {"nothing measured yet", {model("tiny.en", std::nullopt)}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(defaultModelForNewInstall(c.present), c.expected) << c.what;
}

TEST(LiveModelPlanTest, TheDefaultModelIsSettledOnceTheMeasurementsSayEnough) {
    struct Case {
        const char* what;
        std::vector<ModelCandidate> present;
        std::optional<std::string> expected;
    };
    // With medium.en as the default: if it is measured and keeps up, it stays. If it is too slow,
    // the best smaller model that keeps up is picked. If it is absent while smaller models keep
    // up, the answer waits, because the default might still qualify. If a present smaller model is
    // already too slow, it settles on tiny.en at once.
    const std::vector<Case> cases{
        {"the default keeps up", {model("small.en", 0.1), model("medium.en", 0.4)}, "medium.en"},
        {"the default is too slow",
         {model("tiny.en", 0.05), model("small.en", 0.3), model("medium.en", 1.2)},
         "small.en"},
        {"the default is not here yet, a smaller one keeps up: wait",
         {model("tiny.en", 0.05), model("small.en", 0.3)},
         std::nullopt},
        {"the default is not here yet, a smaller one is too slow",
         {model("tiny.en", 0.2), model("small.en", 0.8)},
         "tiny.en"},
        {"nothing measured", {model("tiny.en", std::nullopt), model("medium.en", std::nullopt)}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settledDefaultModel(model("medium.en", std::nullopt), c.present), c.expected) << c.what;
    }
}

TEST(ModelSpeedTest, DescribesSpeedsAndRanksModelFiles) {
    // Factors are given to two significant figures, for example 1.26 becomes 1.3 and 14.2 becomes
    // 14. Zero and NaN read as unknown.
    const std::vector<std::pair<double, std::string>> speeds{
        {0.4, "about 0.4\u00d7 real time"},
        {0.04, "about 0.04\u00d7 real time"},
        {1.26, "about 1.3\u00d7 real time"},
        {14.2, "about 14\u00d7 real time"},
        {0.0, "speed unknown"},
        {NAN, "speed unknown"},
    };
    for (const auto& [factor, text] : speeds) EXPECT_EQ(speedDescription(factor), text) << factor;

    // tiny to large rank 0 to 4, whatever ".en" or quantisation suffix follows. A name that only
    // starts with a size word, or is unknown, gets -1.
    const std::vector<std::pair<std::string, int>> ranks{
        {"ggml-tiny.en.bin", 0},  {"ggml-base-q5_1.bin", 1}, {"ggml-small.en-q8_0.bin", 2}, {"ggml-medium.bin", 3},
        {"ggml-large-v3.bin", 4}, {"ggml-smallish.bin", -1}, {"my-own-model.bin", -1},
    };
    for (const auto& [file, rank] : ranks) EXPECT_EQ(accuracyRank(file), rank) << file;
    // The encoder layers of tiny, base, small, medium and large.
    const std::vector<std::pair<int, int>> layers{{4, 0}, {6, 1}, {12, 2}, {24, 3}, {32, 4}, {0, -1}};
    for (const auto& [count, rank] : layers) EXPECT_EQ(accuracyRankOfLayers(count), rank) << count;
}

TEST(ModelSpeedTest, TestAudioSoundsLikeSpeechWithPauses) {
    // 30 s at 16,000 samples per second is 480,000 samples. In 320-sample frames that makes 1500
    // frames, of which more than 750 must be loud and more than 150 quiet.
    const auto audio = speedTestAudio(30.0);
    ASSERT_EQ(audio.size(), 30u * 16'000u);
    // Loud syllables and quiet gaps, within full scale.
    size_t loud = 0;
    size_t quiet = 0;
    for (size_t frame = 0; frame + 320 <= audio.size(); frame += 320) {
        double energy = 0.0;
        for (size_t i = frame; i < frame + 320; ++i) {
            ASSERT_LE(std::abs(audio[i]), 1.0f);
            energy += static_cast<double>(audio[i]) * audio[i];
        }
        const double rms = std::sqrt(energy / 320.0);
        if (rms > 0.02) ++loud;
        if (rms < 0.001) ++quiet;
    }
    EXPECT_GT(loud, audio.size() / 320 / 2);
    EXPECT_GT(quiet, audio.size() / 320 / 10);
}

class ModelSpeedSurveyTest : public ::testing::Test {
protected:
    // Measurements are stored and looked up by this key, not by the model's name.
    ModelSpeedSurvey::Target target(const std::string& name) { return {name, "ggml-" + name + ".bin:1000"}; }

    // The callbacks read the fixture's fields through this, so a test can change present, stored
    // or recording after the survey is built.
    std::unique_ptr<ModelSpeedSurvey> makeSurvey() {
        auto survey = std::make_unique<ModelSpeedSurvey>(ModelSpeedSurvey::Services{
            .loop = loop,
            .probe = probe,
            .presentModels = [this] { return present; },
            .measurement = [this](const std::string& key) -> std::optional<double> {
                const auto found = stored.find(key);
                if (found == stored.end()) return std::nullopt;
                return found->second;
            },
            .record = [this](const ModelSpeedSurvey::Target& t, double factor) { stored[t.key] = factor; },
            .isRecording = [this] { return recording; },
        });
        return survey;
    }

    VirtualMainLoop loop;
    FakeSpeedProbe probe;
    std::vector<ModelSpeedSurvey::Target> present{target("tiny.en"), target("medium.en")};
    std::map<std::string, double> stored;
    bool recording = false;
};

// Nothing starts before 20 s. tiny.en already has a stored factor, so only medium.en is measured.
TEST_F(ModelSpeedSurveyTest, MeasuresEveryUnmeasuredModelAfterTheStartDelay) {
    stored[target("tiny.en").key] = 0.04;
    auto survey = makeSurvey();
    survey->start();
    loop.advance(19s);
    EXPECT_FALSE(probe.measuring);
    loop.advance(1s);
    ASSERT_EQ(probe.measuring, "medium.en");
    probe.finish(1.8);
    EXPECT_EQ(stored[target("medium.en").key], 1.8);
    EXPECT_EQ(probe.started, std::vector<std::string>{"medium.en"});  // tiny.en was measured before
}

// Starting a recording cancels the current measurement, and nothing starts while isRecording is
// true. Once it turns false, the cancelled model is measured again first. A failed measurement
// stores nothing, and the survey goes idle after the last model.
TEST_F(ModelSpeedSurveyTest, ARecordingHoldsBackAndRestartsTheMeasurement) {
    auto survey = makeSurvey();
    survey->start();
    loop.advance(20s);
    ASSERT_EQ(probe.measuring, "tiny.en");

    recording = true;
    survey->recordingStarted();
    EXPECT_EQ(probe.cancelled, std::vector<std::string>{"tiny.en"});
    loop.advance(10min);  // nothing is measured while the recording runs
    EXPECT_FALSE(probe.measuring);

    recording = false;
    loop.advance(30s);
    ASSERT_EQ(probe.measuring, "tiny.en");
    probe.finish(0.05);
    ASSERT_EQ(probe.measuring, "medium.en");
    probe.finish(fail(std::string("the file is damaged")));
    EXPECT_FALSE(stored.contains(target("medium.en").key));
    EXPECT_EQ(stored[target("tiny.en").key], 0.05);
    EXPECT_FALSE(survey->isMeasuring());
}

// A chosen model jumps ahead of the start delay and of the others. Choosing it again while it is
// being measured adds nothing. stop cancels the current measurement, and no later event starts
// another.
TEST_F(ModelSpeedSurveyTest, AChosenModelIsMeasuredFirstAndQuittingCancels) {
    present.push_back(target("small.en"));
    auto survey = makeSurvey();
    survey->start();
    survey->modelChanged("small.en");
    loop.runPending();
    ASSERT_EQ(probe.measuring, "small.en");
    survey->modelChanged("small.en");  // already being measured: not queued twice
    probe.finish(0.3);
    ASSERT_EQ(probe.measuring, "tiny.en");
    probe.finish(0.04);
    ASSERT_EQ(probe.measuring, "medium.en");
    survey->stop();
    EXPECT_EQ(probe.cancelled, std::vector<std::string>{"medium.en"});
    loop.advance(1h);
    EXPECT_EQ(probe.started, (std::vector<std::string>{"small.en", "tiny.en", "medium.en"}));

    survey->modelChanged("tiny.en");  // after quitting nothing starts
    loop.advance(1h);
    EXPECT_EQ(probe.started.size(), 3u);
}

// A chosen model that already has a stored factor is not measured, and neither is anything else
// when all are measured.
TEST_F(ModelSpeedSurveyTest, AMeasuredChoiceIsNotMeasuredAgain) {
    stored[target("tiny.en").key] = 0.04;
    stored[target("medium.en").key] = 1.7;
    auto survey = makeSurvey();
    survey->start();
    survey->modelChanged("medium.en");
    loop.advance(1h);
    EXPECT_TRUE(probe.started.empty());
}

}  // namespace
}  // namespace quillmere

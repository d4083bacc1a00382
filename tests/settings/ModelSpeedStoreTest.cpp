// Model speeds measured on this computer survive a restart; what a damaged
// or hand-edited defaults file holds instead of a speed reads as unmeasured.

#include "settings/ModelSpeedStore.h"

#include "platform/FileSystem.h"
#include "settings/UserDefaults.h"

#include "transcripts/TranscriptTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

class ModelSpeedStoreTest : public testing::TempFolderTest {
protected:
    std::filesystem::path file() const { return dir_ / "defaults.json"; }
};

TEST_F(ModelSpeedStoreTest, MeasurementsSurviveARestartAndKeepTheOtherDefaults) {
    {
        UserDefaults defaults(file());
        defaults.set("firstLaunchModelsLoaded", true);
        ModelSpeedStore store(defaults);
        EXPECT_TRUE(store.record("ggml-small.en.bin:487601967", 0.42));
        EXPECT_TRUE(store.record("ggml-tiny.en.bin:77704715", 0.05));
        EXPECT_TRUE(store.record("ggml-small.en.bin:487601967", 0.38));  // measured again
    }
    UserDefaults defaults(file());
    ModelSpeedStore store(defaults);
    EXPECT_EQ(store.realTimeFactor("ggml-small.en.bin:487601967"), 0.38);
    EXPECT_EQ(store.realTimeFactor("ggml-tiny.en.bin:77704715"), 0.05);
    // Another file of the same name is another measurement.
    EXPECT_EQ(store.realTimeFactor("ggml-small.en.bin:190085487"), std::nullopt);
    EXPECT_EQ(defaults.boolean("firstLaunchModelsLoaded"), true);

    EXPECT_TRUE(store.clear());
    EXPECT_EQ(ModelSpeedStore(defaults).realTimeFactor("ggml-tiny.en.bin:77704715"), std::nullopt);
    EXPECT_EQ(defaults.boolean("firstLaunchModelsLoaded"), true);
}

TEST_F(ModelSpeedStoreTest, AnythingButAPositiveNumberReadsAsUnmeasured) {
    ASSERT_TRUE(writeFileAtomically(file(), R"({"modelSpeeds": {"a": "fast", "b": -1, "c": 0, "d": null, "e": 0.3}})"));
    UserDefaults defaults(file());
    ModelSpeedStore store(defaults);
    for (const char* key : {"a", "b", "c", "d", "missing"}) EXPECT_EQ(store.realTimeFactor(key), std::nullopt) << key;
    EXPECT_EQ(store.realTimeFactor("e"), 0.3);

    EXPECT_FALSE(store.record("f", 0.0));
    EXPECT_FALSE(store.record("f", std::numeric_limits<double>::infinity()));
    EXPECT_EQ(store.realTimeFactor("f"), std::nullopt);

    // Not an object at all: measuring again replaces it.
    ASSERT_TRUE(defaults.set(ModelSpeedStore::kKey, 7));
    EXPECT_EQ(store.realTimeFactor("e"), std::nullopt);
    EXPECT_TRUE(store.record("e", 0.25));
    EXPECT_EQ(store.realTimeFactor("e"), 0.25);
}

}  // namespace
}  // namespace quillmere

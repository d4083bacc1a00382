#include "presenters/ModelChoices.h"

#include "speech/ModelCatalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

const ModelChoice* named(const std::vector<ModelChoice>& choices, std::string_view title) {
    for (const auto& choice : choices) {
        if (choice.title == title) return &choice;
    }
    return nullptr;
}

TEST(ModelChoices, EnglishOnlyModelsAreOfferedForEnglishAndForDetectionWhileMeetingsAreEnglish) {
    const auto choices = modelChoices(ModelCatalogue::standard(), {"tiny.en-converted", "my-german-finetune"});
    struct Row {
        std::string language;
        std::string lastLanguage;
        bool englishOnlyOffered;
    };
    const std::vector<Row> rows{
        {"en", "en", true}, {"en", "de", true}, {"auto", "en", true}, {"auto", "de", false}, {"de", "en", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language + " after " + row.lastLanguage);
        for (const auto& choice : choices) {
            const bool offered = offersModelChoice(choice, row.language, row.lastLanguage);
            EXPECT_EQ(offered, !choice.englishOnly || row.englishOnlyOffered) << choice.title;
        }
    }
    // What knows only English, and what does not.
    for (std::string_view title : {"Small", "Medium (recommended)", "Small (quantized, 5-bit)", "tiny.en-converted"}) {
        ASSERT_NE(named(choices, title), nullptr) << title;
        EXPECT_TRUE(named(choices, title)->englishOnly) << title;
    }
    for (std::string_view title : {"Large v3 (Multilingual)", "Large v3 (quantized, 5-bit)", "Base (multilingual)",
                                   "Large v3 Turbo (multilingual)", "my-german-finetune"}) {
        ASSERT_NE(named(choices, title), nullptr) << title;
        EXPECT_FALSE(named(choices, title)->englishOnly) << title;
    }
}

TEST(ModelChoices, AnEnglishOnlyModelSwitchesToTheMultilingualModelOfItsSize) {
    const auto choices = modelChoices(ModelCatalogue::standard(), {"tiny.en-converted"});
    const std::vector<std::pair<std::string, std::string>> rows{
        {"Small", "Small (multilingual)"},
        {"Medium (recommended)", "Medium (multilingual)"},
        {"Small (quantized, 8-bit)", "Small (multilingual)"},
        {"Medium (quantized, 5-bit)", "Medium (multilingual)"},
        {"tiny.en-converted", "Tiny (multilingual)"},
    };
    for (const auto& [from, to] : rows) {
        const ModelChoice* choice = named(choices, from);
        ASSERT_NE(choice, nullptr) << from;
        const auto counterpart = multilingualCounterpart(*choice, choices);
        ASSERT_TRUE(counterpart.has_value()) << from;
        EXPECT_EQ(counterpart->title, to) << from;
        EXPECT_FALSE(counterpart->englishOnly);
    }
    EXPECT_FALSE(multilingualCounterpart(*named(choices, "Large v3 (Multilingual)"), choices).has_value());
}

TEST(ModelChoices, TheSpeedNoteSaysWhetherAModelKeepsUpLive) {
    EXPECT_EQ(modelSpeedNote(std::nullopt), "");
    EXPECT_EQ(modelSpeedNote(0.4), "about 0.4\u00d7 real time on this computer");
    EXPECT_THAT(modelSpeedNote(2.1),
                ::testing::StartsWith("about 2.1\u00d7 real time on this computer \u2014 too slow"));

    ModelChoice standard;
    standard.model = WhisperModel::smallEn;
    ModelChoice imported;
    imported.speechModel = "my-model";
    EXPECT_EQ(modelNameOf(standard), "openai_whisper-small");
    EXPECT_EQ(modelNameOf(imported), "my-model");
}

TEST(ModelCatalogue, MultilingualModelsSitBesideTheEnglishOnesWithTheirDigests) {
    const ModelCatalogue catalogue = ModelCatalogue::standard();
    for (std::string_view name : {"tiny", "base", "small", "medium", "large-v3", "large-v3-turbo"}) {
        const CatalogueEntry* entry = catalogue.findByAnyName(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_FALSE(isEnglishOnlyModelFile(entry->fileName)) << name;
        EXPECT_EQ(entry->sha1.size(), 40u) << name;
        EXPECT_GT(entry->size, 70'000'000u) << name;
    }
    EXPECT_TRUE(isEnglishOnlyModelFile(catalogue.findByAnyName("small.en")->fileName));
    EXPECT_TRUE(isEnglishOnlyModelFile("ggml-tiny.en-q5_1.bin"));
    EXPECT_FALSE(isEnglishOnlyModelFile("ggml-large-v3-turbo-q5_0.bin"));
}

}  // namespace
}  // namespace quillmere

/*
 * Checks the summary model catalogue entries and their memory estimates. Also covers how
 * findSummaryModel picks a file from a models folder, and how summaryModelBaseUrl reads its
 * override. kSmall and kLarge are catalogue file names used to fill the test folders.
 */
#include "summary/SummaryModels.h"

#include "speech/TempFolder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quillmere {
namespace {

using testing::TempFolder;
using testing::writeBytes;

constexpr const char* kSmall = "Llama-3.2-1B-Instruct-Q4_K_M.gguf";
constexpr const char* kLarge = "Llama-3.2-3B-Instruct-Q4_K_M.gguf";

TEST(SummaryModelsTest, CatalogueOffersOneDefaultThatFitsAnEightGigabyteLaptop) {
    const auto catalogue = summaryModelCatalogue();
    ASSERT_GE(catalogue.size(), 2u);
    int defaults = 0;
    std::set<std::string> names;
    for (const auto& model : catalogue) {
        SCOPED_TRACE(model.name);
        // insert().second is false for a name already seen, so duplicate model names fail here.
        EXPECT_TRUE(names.insert(model.name).second);
        EXPECT_TRUE(model.fileName.ends_with(".gguf"));
        EXPECT_TRUE(model.urlPath.ends_with("/" + model.fileName));
        EXPECT_EQ(model.sha256.size(), 64u);
        EXPECT_EQ(model.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
        // The memory estimate must be larger than the file size of the model.
        EXPECT_GT(summaryModelMemory(model), model.size);
        EXPECT_EQ(findCatalogueSummaryModel(model.name), &model);
        EXPECT_EQ(findCatalogueSummaryModel(model.fileName), &model);
        if (model.isDefault) {
            ++defaults;
            // Beside the desktop, the browser and a recording.
            EXPECT_LT(summaryModelMemory(model), 2ULL * 1024 * 1024 * 1024);
        }
    }
    EXPECT_EQ(defaults, 1);
    // A partial name matches nothing, so the lookup is by exact name or file name.
    EXPECT_EQ(findCatalogueSummaryModel("llama"), nullptr);
}

TEST(SummaryModelsTest, FindsTheChosenModelElseTheDefaultElseAnyCatalogueModelElseTheFirstFile) {
    struct Case {
        const char* label;
        std::vector<std::string> files;
        std::string chosen;
        std::optional<std::string> expected;
    };
    // Expected order: the chosen model, then the default, then any catalogue model, then the first
    // .gguf file by name. Among own files, "a-own.gguf" wins over "b-own.gguf". A chosen name with
    // "..", a file that is not .gguf, or a ".partial" download is ignored.
    const std::vector<Case> cases = {
        {"empty folder", {}, "", std::nullopt},
        {"only other files", {"notes.txt", "ggml-tiny.en.bin"}, "", std::nullopt},
        {"own model only", {"b-own.gguf", "a-own.gguf"}, "", "a-own.gguf"},
        {"default before own files", {"a-own.gguf", kSmall, kLarge}, "", kSmall},
        {"larger catalogue model before own files", {"a-own.gguf", kLarge}, "", kLarge},
        {"chosen by name", {kSmall, kLarge}, "llama-3.2-3b-instruct", kLarge},
        {"chosen by file", {kSmall, "a-own.gguf"}, "a-own.gguf", "a-own.gguf"},
        {"chosen but missing", {kSmall, kLarge}, "b-own.gguf", kSmall},
        {"chosen outside the folder", {"a-own.gguf"}, "../elsewhere/a-own.gguf", "a-own.gguf"},
        {"chosen is not a GGUF file", {"a-own.gguf", "notes.txt"}, "notes.txt", "a-own.gguf"},
        {"a download in progress is no model", {"a-own.gguf", std::string(kSmall) + ".partial"}, "", "a-own.gguf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        const auto models = folder / "models";
        std::filesystem::create_directories(models);
        // Each fixture file holds the four bytes "GGUF".
        for (const auto& file : c.files) writeBytes(models / file, "GGUF");
        const auto found = findSummaryModel(models, c.chosen);
        if (!c.expected) {
            EXPECT_EQ(found, std::nullopt);
        } else {
            EXPECT_EQ(found, models / *c.expected);
        }
    }
    // A folder that does not exist gives no model rather than an error.
    EXPECT_EQ(findSummaryModel("/nonexistent/models"), std::nullopt);
}

TEST(SummaryModelsTest, BaseUrlComesFromTheEnvironmentWhenSet) {
    const auto with = [](const std::optional<std::string>& value) {
        // The lookup argument replaces the real environment, so each case controls the value
        // directly.
        return summaryModelBaseUrl([value](const std::string&) { return value; });
    };
    EXPECT_EQ(with(std::nullopt), "https://huggingface.co");
    // An empty value counts as unset.
    EXPECT_EQ(with(""), "https://huggingface.co");
    // The trailing slash is dropped from the override.
    EXPECT_EQ(with("http://127.0.0.1:8080/mirror/"), "http://127.0.0.1:8080/mirror");
}

}  // namespace
}  // namespace quillmere

/*
 * Checks summaryModelRows, which turns a listing of summary models into one row per model. The
 * listing holds the files present, the model being downloaded and its progress, past failures, the
 * chosen model key and the machine's memory. Published models come first in a fixed order and
 * imported files follow, and each row states its state and the actions that apply. The describe
 * helpers flatten a row into a line of keywords so the table of cases compares as strings. The
 * last tests check the texts built from the same rows.
 */
#include "presenters/SummaryModelRows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Names and byte sizes of the two published model files. The sizes drive the size text, so
// 807,694,368 bytes is shown as 808 MB.
constexpr const char* kSmallFile = "Llama-3.2-1B-Instruct-Q4_K_M.gguf";
constexpr const char* kLargeFile = "Llama-3.2-3B-Instruct-Q4_K_M.gguf";
constexpr std::uint64_t kSmallBytes = 807'694'368;
constexpr std::uint64_t kLargeBytes = 2'019'377'600;
// A decimal gigabyte, used for the memory sizes in the listings.
constexpr std::uint64_t kGigabyte = 1'000'000'000;

// One row as a line: its key, its state and what it offers.
std::string describe(const SummaryModelRow& row) {
    // The array is indexed by the state's integer value, so its order must follow the State
    // enumerators.
    static constexpr const char* kStates[] = {"absent", "downloading", "failed", "present"};
    std::string line = row.key + " " + kStates[static_cast<int>(row.state)];
    // The percent is printed only while downloading, so a progress of 0.427 appears as 42%.
    if (row.state == SummaryModelRow::State::downloading) line += " " + std::to_string(row.percent) + "%";
    if (row.chosen) line += " chosen";
    if (row.choosable) line += " choosable";
    if (row.tooLarge) line += " too-large";
    if (row.canDownload) line += " download";
    if (row.canCancel) line += " cancel";
    if (row.canRemove) line += " remove";
    return line;
}

std::vector<std::string> describe(const std::vector<SummaryModelRow>& rows) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const auto& row : rows) lines.push_back(describe(row));
    return lines;
}

TEST(SummaryModelRows, EachModelSaysWhatItIsAndWhatCanBeDoneWithItNow) {
    struct Case {
        const char* label;
        SummaryModelListing listing;
        std::vector<std::string> rows;
    };
    // Each listing gives, in order: the files present with their sizes, the key being downloaded,
    // its progress, failures by key, the chosen key, and memory, which may be absent. The cases
    // show several rules. While one download runs, no other absent model offers a download. A
    // failure is dropped once its file is present. Without a valid choice, a present model is
    // marked chosen even when it is too large, but only models that fit are choosable.
    const std::vector<Case> cases = {
        {"nothing downloaded",
         {{}, {}, 0.0, {}, "", 16 * kGigabyte},
         {"llama-3.2-1b-instruct absent download", "llama-3.2-3b-instruct absent download"}},
        {"one downloads beside the default, which writes the summaries",
         {{{kSmallFile, kSmallBytes}}, "llama-3.2-3b-instruct", 0.427, {}, "", 16 * kGigabyte},
         {"llama-3.2-1b-instruct present chosen choosable remove", "llama-3.2-3b-instruct downloading 42% cancel"}},
        {"no second download while one runs",
         {{}, "llama-3.2-1b-instruct", 0.999, {}, "", 16 * kGigabyte},
         {"llama-3.2-1b-instruct downloading 99% cancel", "llama-3.2-3b-instruct absent"}},
        {"the only model present writes the summaries",
         {{{kLargeFile, kLargeBytes}}, {}, 0.0, {}, "", 16 * kGigabyte},
         {"llama-3.2-1b-instruct absent download", "llama-3.2-3b-instruct present chosen choosable remove"}},
        {"the chosen one of two",
         {{{kSmallFile, kSmallBytes}, {kLargeFile, kLargeBytes}}, {}, 0.0, {}, "llama-3.2-3b-instruct", 16 * kGigabyte},
         {"llama-3.2-1b-instruct present choosable remove", "llama-3.2-3b-instruct present chosen choosable remove"}},
        {"a chosen model that is gone: the default stands in, as for the summaries",
         {{{kSmallFile, kSmallBytes}}, {}, 0.0, {}, "llama-3.2-3b-instruct", 16 * kGigabyte},
         {"llama-3.2-1b-instruct present chosen choosable remove", "llama-3.2-3b-instruct absent download"}},
        {"too large for a computer with 3 GB: not offered, not downloaded",
         {{{kSmallFile, kSmallBytes}}, {}, 0.0, {}, "", 3 * kGigabyte},
         {"llama-3.2-1b-instruct present chosen choosable remove", "llama-3.2-3b-instruct absent too-large"}},
        {"too large and present: can be removed, not chosen",
         {{{kSmallFile, kSmallBytes}, {kLargeFile, kLargeBytes}}, {}, 0.0, {}, "", 3 * kGigabyte},
         {"llama-3.2-1b-instruct present chosen choosable remove", "llama-3.2-3b-instruct present too-large remove"}},
        {"memory unknown: nothing is too large",
         {{}, {}, 0.0, {}, "", std::nullopt},
         {"llama-3.2-1b-instruct absent download", "llama-3.2-3b-instruct absent download"}},
        {"a failed download can be tried again",
         {{}, {}, 0.0, {{"llama-3.2-1b-instruct", "Could not download summary model"}}, "", 16 * kGigabyte},
         {"llama-3.2-1b-instruct failed download", "llama-3.2-3b-instruct absent download"}},
        {"a failure is forgotten once the model is here",
         {{{kSmallFile, kSmallBytes}}, {}, 0.0, {{"llama-3.2-1b-instruct", "failed before"}}, "", 16 * kGigabyte},
         {"llama-3.2-1b-instruct present chosen choosable remove", "llama-3.2-3b-instruct absent download"}},
        {"an imported model, chosen, after the published ones",
         {{{"mistral-7b.gguf", 4'400'000'000}, {kSmallFile, kSmallBytes}},
          {},
          0.0,
          {},
          "mistral-7b.gguf",
          16 * kGigabyte},
         {"llama-3.2-1b-instruct present choosable remove", "llama-3.2-3b-instruct absent download",
          "mistral-7b.gguf present chosen choosable remove"}},
        {"an imported model too large for this computer",
         {{{"mistral-7b.gguf", 4'400'000'000}}, {}, 0.0, {}, "", 4 * kGigabyte},
         {"llama-3.2-1b-instruct absent download", "llama-3.2-3b-instruct absent download",
          "mistral-7b.gguf present chosen too-large remove"}},
    };
    // SCOPED_TRACE labels any failure with its case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THAT(describe(summaryModelRows(c.listing)), ElementsAreArray(c.rows));
    }
}

TEST(SummaryModelRows, TextsNameThePurposeTheSizesAndWhyARowIsHeldBack) {
    // With 3 GB of memory, the larger published model and the 4.4 GB imported file are too large,
    // while the small model fits.
    SummaryModelListing listing{{{"mistral-7b.gguf", 4'400'000'000}},
                                {},
                                0.0,
                                {{"llama-3.2-1b-instruct", "Could not download summary model llama-3.2-1b-instruct"}},
                                "",
                                3 * kGigabyte};
    const auto rows = summaryModelRows(listing);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "Llama 3.2 1B Instruct");
    EXPECT_EQ(rows[0].purpose, "Default");
    // 807,694,368 bytes rounds to 808 MB, and the parts are joined by a middle dot.
    EXPECT_EQ(rows[0].details, "808 MB download \u00B7 needs about 1.9 GB of memory");
    EXPECT_EQ(rows[0].note, "Could not download summary model llama-3.2-1b-instruct");
    EXPECT_EQ(rows[1].purpose, "Better summaries");
    // 2,019,377,600 bytes prints as 2.0 GB.
    EXPECT_EQ(rows[1].details, "2.0 GB download \u00B7 needs about 3.4 GB of memory");
    // The note states both the memory needed and the machine's 3.0 GB.
    EXPECT_EQ(rows[1].note,
              "Too large for this computer: it needs about 3.4 GB of memory and this computer has 3.0 GB.");
    // An imported title is its file name without the extension, and its size is called a file
    // rather than a download.
    EXPECT_EQ(rows[2].title, "mistral-7b");
    EXPECT_EQ(rows[2].purpose, "Imported");
    EXPECT_EQ(rows[2].details, "4.4 GB file \u00B7 needs about 5.7 GB of memory");
    EXPECT_THAT(rows[2].note, HasSubstr("Too large for this computer"));
}

TEST(SummaryModelRows, RemovalSaysWhatHappensToTheSummariesAndHowToGetTheModelBack) {
    const auto rows =
        summaryModelRows({{{kSmallFile, kSmallBytes}, {"own.gguf", 100'000'000}}, {}, 0.0, {}, "", 16 * kGigabyte});
    ASSERT_EQ(rows.size(), 3u);
    const std::string chosen = summaryModelRemovalQuestion(rows[0]);
    EXPECT_THAT(chosen, HasSubstr("Remove \u201CLlama 3.2 1B Instruct\u201D"));
    EXPECT_THAT(chosen, HasSubstr("another model that is here takes over"));
    EXPECT_THAT(chosen, HasSubstr("download it again"));
    const std::string imported = summaryModelRemovalQuestion(rows[2]);
    EXPECT_THAT(imported, Not(HasSubstr("takes over")));
    EXPECT_THAT(imported, HasSubstr("import its file again"));
}

}  // namespace
}  // namespace quillmere

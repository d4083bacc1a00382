// The "Summary model" group of the General tab on the offscreen platform:
// a download from the test server through its progress to a model that
// writes the summaries (which switches summaries on), removal after a
// confirmation, the choice, a model too large for the computer, a failed and
// a cancelled download.

#include "app/SummaryModelStore.h"
#include "speech/FileDigest.h"
#include "ui/settings/GeneralSettingsTab.h"
#include "ui/settings/SummaryModelsSection.h"

#include "platform/LoopbackHttpServer.h"
#include "ui/QtTestEnvironment.h"
#include "ui/UiTestSupport.h"
#include "ui/ViewServices.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <fstream>

namespace quillmere::testing {
namespace {

using ::testing::HasSubstr;

// kSmallFile is the only file named in the catalogue that makeStore builds, yet the tests expect a
// second row whose file is kLargeFile and whose id is llama-3.2-3b-instruct.
constexpr const char* kSmallFile = "Llama-3.2-1B-Instruct-Q4_K_M.gguf";
constexpr const char* kLargeFile = "Llama-3.2-3B-Instruct-Q4_K_M.gguf";
// The loopback server serves the weights under this path, and the catalogue entry names the same
// path, so a download fetches exactly these bytes.
constexpr const char* kPath = "unsloth/small/Llama-3.2-1B-Instruct-Q4_K_M.gguf";

// Each test builds its own store and tab from this fixture. Background jobs are queued rather than
// run, so a test can look at a row while its download is still under way.
struct SummaryModelsSectionTest : ::testing::Test {
    SummaryModelsSectionTest() {
        server.addFile(kPath, weights);
        std::filesystem::create_directories(models());
        // The reference copy exists only so that sha256OfFile can give the catalogue the digest of
        // the served bytes. A completed download then matches the digest it is checked against.
        writeFile(harness.folder.path() / "reference", weights);
    }

    // The file is opened in binary mode, and an existing file is truncated, so the file holds
    // exactly `bytes`.
    static void writeFile(const std::filesystem::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }

    std::filesystem::path models() const { return harness.folder.path() / "summary-models"; }

    // The default model as the test server publishes it: small, with its own digest.
    std::unique_ptr<SummaryModelStore> makeStore(std::optional<std::uint64_t> memory = 16'000'000'000) {
        // The single catalogue entry publishes the size as weights.size(), which is 300,004 bytes,
        // together with the reference digest and the server path.
        ModelDownloader downloader(models(), server.baseUrl(),
                                   ModelCatalogue({{"llama-3.2-1b-instruct", kSmallFile, weights.size(), "",
                                                    *sha256OfFile(harness.folder.path() / "reference"), kPath}}));
        // The failing-download test expects its note to contain "Could not download summary
        // model", which is why this subject is set here.
        downloader.setModelSubject("summary model");
        // The job runner only appends to `jobs`, so nothing downloads until runJobs is called.
        // `memory` is the computer memory the store measures models against; the default is
        // 16,000,000,000, and the second test passes 3,000,000,000 so the large model no longer
        // fits.
        return std::make_unique<SummaryModelStore>(SummaryModelStore::Services{
            harness.loop, harness.config, models(), SummaryModelStore::downloadWith(std::move(downloader)),
            [this](std::function<void()> job) { jobs.push_back(std::move(job)); }, memory});
    }

    std::unique_ptr<GeneralSettingsTab> makeTab(SummaryModelStore& store) {
        GeneralSettingsTab::Services services = generalServices(harness);
        // The tab treats any file the store lists as "a summary model exists". That is why the
        // summarize checkbox becomes enabled after a download and disabled again after the
        // removal.
        services.hasSummaryModel = [&store] { return !store.files().empty(); };
        services.summaryModels = &store;
        // Each confirmation question is recorded, and the reply is whatever `answer` holds at that
        // moment, so a test chooses the user's reply before it clicks.
        services.confirm = [this](QWidget*, const QString&, const QString& question) {
            questions.push_back(question.toStdString());
            return answer;
        };
        auto tab = std::make_unique<GeneralSettingsTab>(services);
        // The tab is shown because Qt's isVisible is false for every widget under a hidden parent,
        // which would make the visibility checks meaningless.
        tab->show();
        return tab;
    }

    // Jobs run in FIFO order. The loop re-checks for an empty queue after each job, so jobs queued
    // by a running job also run. Pending loop tasks run last, so results posted back to the loop
    // reach the widgets.
    void runJobs() {
        while (!jobs.empty()) {
            // The job is moved out and popped before it runs. The queue no longer holds it while
            // it executes, and anything it queues is picked up by the same loop.
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        harness.loop.runPending();
    }

    // This reads what the config wrote to disk, so a test can check what was persisted and not
    // just the value in memory. nlohmann::json::parse throws if the file holds no valid JSON.
    nlohmann::json settingsFile() const {
        std::ifstream in(harness.config.storageURL());
        return nlohmann::json::parse(in);
    }

    AppHarness harness;
    ::quillmere::testing::LoopbackHttpServer server;
    // The weights are "GGUF" plus 300,000 'w' characters, 300,004 bytes in total.
    const std::string weights = "GGUF" + std::string(300'000, 'w');
    std::deque<std::function<void()>> jobs;
    std::vector<std::string> questions;
    // The default reply is "yes"; the removal test sets it to false to decline once.
    bool answer = true;
};

TEST_F(SummaryModelsSectionTest, DownloadedModelWritesTheSummariesAndRemovingItAsksFirst) {
    auto store = makeStore();
    auto tab = makeTab(*store);
    SummaryModelsSection* section = tab->summaryModels();
    ASSERT_NE(section, nullptr);
    // There are two rows even though this catalogue lists only the small model.
    ASSERT_EQ(section->rows().size(), 2u);
    const auto& small = section->rows()[0];
    EXPECT_EQ(small.choice->text(), "Llama 3.2 1B Instruct");
    EXPECT_EQ(small.purpose->text(), "Default");
    EXPECT_THAT(small.details->text().toStdString(), HasSubstr("needs about 1.9 GB of memory"));
    EXPECT_TRUE(small.download->isVisible());
    EXPECT_FALSE(small.choice->isEnabled()) << "nothing to choose before it is here";
    EXPECT_FALSE(small.remove->isVisible());
    EXPECT_FALSE(tab->summarizeAfterMeetings()->isChecked());
    EXPECT_FALSE(tab->summarizeAfterMeetings()->isEnabled());
    // With no model present, the disabled checkbox's tooltip points to where a model can be
    // downloaded.
    EXPECT_THAT(tab->summarizeAfterMeetings()->toolTip().toStdString(),
                HasSubstr("Settings \u203A General \u203A Summary Model"));

    // The click only queues the download, so until runJobs the row shows its in-progress state at
    // 0%.
    small.download->click();
    EXPECT_FALSE(small.download->isVisible());
    EXPECT_TRUE(small.progress->isVisible());
    EXPECT_TRUE(small.cancel->isVisible());
    EXPECT_EQ(small.percent->text(), "0%");
    EXPECT_FALSE(section->rows()[1].download->isEnabled()) << "one download at a time";

    // Running the queued jobs carries the download through to completion.
    runJobs();
    const auto& done = section->rows()[0];
    EXPECT_FALSE(done.progress->isVisible());
    EXPECT_FALSE(done.cancel->isVisible());
    EXPECT_TRUE(done.choice->isEnabled());
    EXPECT_TRUE(done.choice->isChecked()) << "the only model writes the summaries";
    EXPECT_TRUE(done.remove->isVisible());
    EXPECT_TRUE(section->rows()[1].download->isEnabled());
    // Summaries switch on with the first model, while the user has not said otherwise.
    EXPECT_TRUE(tab->summarizeAfterMeetings()->isEnabled());
    EXPECT_TRUE(tab->summarizeAfterMeetings()->isChecked());
    // The checkbox is on, but no summarizeAfterMeetings key was written. The switch follows the
    // model until the user sets it.
    EXPECT_FALSE(settingsFile().contains("summarizeAfterMeetings"));

    answer = false;
    // Declining the confirmation must leave the downloaded file in place.
    done.remove->click();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_THAT(questions[0], HasSubstr("Remove \u201CLlama 3.2 1B Instruct\u201D"));
    EXPECT_TRUE(std::filesystem::exists(models() / kSmallFile)) << "no means no";

    answer = true;
    // With answer true, the file is deleted and the row returns to its not-downloaded state.
    // hasSummaryModel now reports false, so the summarize checkbox is unchecked and disabled
    // again.
    section->rows()[0].remove->click();
    EXPECT_FALSE(std::filesystem::exists(models() / kSmallFile));
    const auto& removed = section->rows()[0];
    EXPECT_FALSE(removed.choice->isChecked());
    EXPECT_FALSE(removed.choice->isEnabled());
    EXPECT_TRUE(removed.download->isVisible());
    EXPECT_FALSE(tab->summarizeAfterMeetings()->isChecked());
    EXPECT_FALSE(tab->summarizeAfterMeetings()->isEnabled());
}

TEST_F(SummaryModelsSectionTest, ChoosingAModelStoresItAndOneTooLargeIsNotOffered) {
    // The contents are tiny; rows are matched to catalogue models by file name, and size checks
    // use the published size (see the later comment).
    writeFile(models() / kSmallFile, "GGUF small");
    writeFile(models() / kLargeFile, "GGUF large");
    // A file that no catalogue names is listed as "Imported", labelled by its name without the
    // extension.
    writeFile(models() / "own.gguf", "GGUF mine");
    {
        auto store = makeStore();
        auto tab = makeTab(*store);
        const auto& rows = tab->summaryModels()->rows();
        ASSERT_EQ(rows.size(), 3u);
        // With no stored choice, the first row, the default model, is checked.
        EXPECT_TRUE(rows[0].choice->isChecked());
        EXPECT_EQ(rows[2].choice->text(), "own");
        EXPECT_EQ(rows[2].purpose->text(), "Imported");
        rows[2].choice->click();
        // An imported model is stored by its file name, while a catalogue model is stored by its
        // id (next check).
        EXPECT_EQ(harness.config.summaryModel.get(), "own.gguf");
        EXPECT_EQ(settingsFile()["summaryModel"], "own.gguf");
        EXPECT_TRUE(rows[2].choice->isChecked());
        EXPECT_FALSE(rows[0].choice->isChecked());
        rows[1].choice->click();
        EXPECT_EQ(harness.config.summaryModel.get(), "llama-3.2-3b-instruct");
    }
    // The choice is cleared so the second store starts with no model chosen. The first store and
    // tab were destroyed when the block above closed.
    harness.config.summaryModel.set("");
    // A computer with 3 GB: the larger model cannot be chosen and says why.
    // (The file sizes here are tiny; the published size decides.)
    auto store = makeStore(3'000'000'000);
    auto tab = makeTab(*store);
    const auto& large = tab->summaryModels()->rows()[1];
    EXPECT_FALSE(large.choice->isEnabled());
    EXPECT_TRUE(large.note->isVisible());
    EXPECT_THAT(large.note->text().toStdString(), HasSubstr("Too large for this computer"));
    // A model that is too large still has its file on disk, so it can be removed.
    EXPECT_TRUE(large.remove->isVisible()) << "it can still be removed";
}

TEST_F(SummaryModelsSectionTest, FailedDownloadSaysWhyAndCancelledOneGoesBackToDownload) {
    auto store = makeStore();
    auto tab = makeTab(*store);
    SummaryModelsSection* section = tab->summaryModels();
    // Every request to the server is now answered with HTTP 503.
    server.setBehaviour(::quillmere::testing::LoopbackHttpServer::failingWith(503));
    section->rows()[0].download->click();
    runJobs();
    const auto& failed = section->rows()[0];
    EXPECT_TRUE(failed.note->isVisible());
    EXPECT_THAT(failed.note->text().toStdString(), HasSubstr("Could not download summary model"));
    // After a failure the button offers a retry, relabelled "Try Again".
    EXPECT_EQ(failed.download->text(), "Try Again");
    EXPECT_TRUE(failed.download->isEnabled());

    // Resetting the behaviour makes the server serve files normally again.
    server.setBehaviour({});
    failed.download->click();
    EXPECT_FALSE(section->rows()[0].note->isVisible()) << "a new try forgets the old failure";
    // Cancelling before runJobs means the queued download never writes anything, so no model file
    // is left behind.
    section->rows()[0].cancel->click();
    runJobs();
    const auto& cancelled = section->rows()[0];
    EXPECT_TRUE(cancelled.download->isVisible());
    EXPECT_EQ(cancelled.download->text(), "Download");
    EXPECT_FALSE(cancelled.note->isVisible());
    EXPECT_FALSE(cancelled.progress->isVisible());
    EXPECT_FALSE(std::filesystem::exists(models() / kSmallFile));
}

}  // namespace
}  // namespace quillmere::testing

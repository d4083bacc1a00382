// The summary models as Settings manages them: a download in the background
// reported on the main loop, cancelled, failed, never two at once; removing
// a model and who writes the summaries then.

#include "app/SummaryModelStore.h"

#include "platform/LoopbackHttpServer.h"
#include "platform/VirtualMainLoop.h"
#include "settings/MeetingConfiguration.h"
#include "speech/FileDigest.h"
#include "speech/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackHttpServer;
using testing::TempFolder;
using testing::writeBytes;

// The two file names the removal cases put in the models folder. kPath is where the loopback
// server publishes the small model's bytes, and the catalogue entry built in makeStore sends the
// download there.
constexpr const char* kSmallFile = "Llama-3.2-1B-Instruct-Q4_K_M.gguf";
constexpr const char* kLargeFile = "Llama-3.2-3B-Instruct-Q4_K_M.gguf";
constexpr const char* kPath = "owner/small/resolve/main/Llama-3.2-1B-Instruct-Q4_K_M.gguf";

class SummaryModelStoreTest : public ::testing::Test {
protected:
    // The same bytes go to a reference file and to the server, so the sha256 that makeStore
    // computes from the reference matches what the download receives.
    SummaryModelStoreTest() {
        writeBytes(folder / "reference", weights);
        server.addFile(kPath, weights);
    }

    // The catalogue holds a single entry, so the larger model's id is not offered for download
    // here. The executor only queues each job in `jobs`, and the virtual loop holds every post
    // until runPending. The test therefore chooses when the transfer runs and when its reports
    // arrive.
    std::unique_ptr<SummaryModelStore> makeStore() {
        // The default model as the test server publishes it: small, with its own digest.
        ModelDownloader downloader(models(), server.baseUrl(),
                                   ModelCatalogue({{"llama-3.2-1b-instruct", kSmallFile, weights.size(), "",
                                                    *sha256OfFile(folder / "reference"), kPath}}));
        // The failure test expects this subject inside its message: "Could not download summary
        // model <id>".
        downloader.setModelSubject("summary model");
        auto store = std::make_unique<SummaryModelStore>(SummaryModelStore::Services{
            loop, config, models(), SummaryModelStore::downloadWith(std::move(downloader)),
            [this](std::function<void()> job) { jobs.push_back(std::move(job)); }, 16'000'000'000});
        return store;
    }

    // Each job is moved out and popped before it runs, so a job that queues another leaves the
    // deque intact and that job runs in the same pass. The loop runs only once, after all jobs
    // have ended, so every report is delivered after every transfer has finished.
    void runJobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        loop.runPending();
    }

    // The store and the removal cases both use this folder. It is created by the cases themselves,
    // not by the fixture.
    std::filesystem::path models() const { return folder / "summary-models"; }

    std::vector<std::string> fileNames(const SummaryModelStore& store) const {
        std::vector<std::string> names;
        for (const auto& file : store.files()) names.push_back(file.fileName);
        return names;
    }

    TempFolder folder;
    VirtualMainLoop loop;
    // The settings files live in the temp folder. summaryModel is the choice the removal cases set
    // and then check.
    MeetingConfiguration config{
        SettingsLocations{folder / "settings.json", folder / "defaults.json", folder / "out", folder.path()}};
    LoopbackHttpServer server;
    // "GGUF" followed by 400,000 'w' bytes, which is 400,004 bytes in all. This size is given to
    // the catalogue and later compared with the listed file's size.
    const std::string weights = "GGUF" + std::string(400'000, 'w');
    std::deque<std::function<void()>> jobs;
};

TEST_F(SummaryModelStoreTest, DownloadRunsInTheBackgroundAndReportsOnTheLoopUntilTheModelIsListed) {
    auto store = makeStore();
    EXPECT_TRUE(store->files().empty());
    ASSERT_TRUE(store->startDownload("llama-3.2-1b-instruct"));
    ASSERT_TRUE(store->download());
    EXPECT_EQ(store->download()->model, "llama-3.2-1b-instruct");
    // The busy download refuses a second model, and an id missing from the catalogue is refused
    // too. Neither refused start queues a job.
    EXPECT_FALSE(store->startDownload("llama-3.2-3b-instruct")) << "one download at a time";
    EXPECT_FALSE(store->startDownload("no-such-model"));
    ASSERT_EQ(jobs.size(), 1u);

    // The transfer runs off the loop: nothing changes on the loop until its posts run.
    auto job = std::move(jobs.front());
    jobs.pop_front();
    // Running the job by itself changes nothing the store shows: progress stays at 0.0 and no file
    // is listed until the loop runs the job's posts.
    job();
    EXPECT_EQ(store->download()->progress, 0.0);
    EXPECT_TRUE(store->files().empty());

    std::vector<double> seen;
    // The observer is attached only after the transfer has ended, yet it still sees every progress
    // report because they are still pending on the loop. The returned handle is kept in `watch`
    // for the rest of the test.
    auto watch = store->observe([&](const SummaryModelStore::Property& property) {
        if (property == SummaryModelStore::Property::download && store->download())
            seen.push_back(store->download()->progress);
    });
    // This runs the progress posts in order and then the completion, which clears download() and
    // lists the file.
    loop.runPending();
    EXPECT_FALSE(store->download());
    EXPECT_THAT(fileNames(*store), ::testing::ElementsAre(kSmallFile));
    EXPECT_EQ(store->files()[0].bytes, weights.size());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.back(), 0.5);
    EXPECT_TRUE(store->failures().empty());
}

TEST_F(SummaryModelStoreTest, FailedDownloadIsKeptForTheModelUntilItIsTriedAgainAndCancelIsNoFailure) {
    auto store = makeStore();
    // Every request is answered with status 503, so the transfer fails.
    server.setBehaviour(LoopbackHttpServer::failingWith(503));
    ASSERT_TRUE(store->startDownload("llama-3.2-1b-instruct"));
    runJobs();
    EXPECT_FALSE(store->download());
    ASSERT_EQ(store->failures().count("llama-3.2-1b-instruct"), 1u);
    EXPECT_THAT(store->failures().at("llama-3.2-1b-instruct"),
                HasSubstr("Could not download summary model llama-3.2-1b-instruct"));
    EXPECT_TRUE(store->files().empty());

    // Empty behaviour makes the server serve the file normally again.
    server.setBehaviour({});
    ASSERT_TRUE(store->startDownload("llama-3.2-1b-instruct"));
    EXPECT_TRUE(store->failures().empty()) << "trying again clears the old failure";
    // The cancel comes before the job runs. runJobs then lets the transfer see it and end without
    // a file or a failure.
    store->cancelDownload();
    runJobs();
    EXPECT_FALSE(store->download());
    EXPECT_TRUE(store->failures().empty()) << "the user's own cancel is not a failure";
    EXPECT_TRUE(store->files().empty());

    // A later try completes.
    ASSERT_TRUE(store->startDownload("llama-3.2-1b-instruct"));
    runJobs();
    EXPECT_THAT(fileNames(*store), ::testing::ElementsAre(kSmallFile));
}

TEST_F(SummaryModelStoreTest, StoreGoneBeforeItsDownloadEndsCancelsItAndIgnoresWhatIsPostedLate) {
    auto store = makeStore();
    ASSERT_TRUE(store->startDownload("llama-3.2-1b-instruct"));
    // The store is destroyed while its job is still queued. The job runs afterwards and must leave
    // no model file behind.
    store.reset();
    runJobs();  // the transfer sees the cancel; its post finds no store
    EXPECT_FALSE(std::filesystem::exists(models() / kSmallFile));
}

TEST_F(SummaryModelStoreTest, RemovingTheModelThatWritesTheSummariesHandsOverToAnotherThatIsHere) {
    struct Case {
        const char* label;
        std::vector<std::string> files;
        std::string chosen;
        std::string removed;
        std::string chosenAfter;
    };
    const std::vector<Case> cases = {
        {"the chosen larger model: the default takes over",
         {kSmallFile, kLargeFile},
         "llama-3.2-3b-instruct",
         kLargeFile,
         "llama-3.2-1b-instruct"},
        {"the default writing by default: the larger one takes over",
         {kSmallFile, kLargeFile},
         "",
         kSmallFile,
         "llama-3.2-3b-instruct"},
        {"an imported model takes over by its file name", {kSmallFile, "own.gguf"}, "", kSmallFile, "own.gguf"},
        {"a model that does not write the summaries: the choice stands",
         {kSmallFile, kLargeFile},
         "llama-3.2-1b-instruct",
         kLargeFile,
         "llama-3.2-1b-instruct"},
        {"the last model: none", {"own.gguf"}, "own.gguf", "own.gguf", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The folder is rebuilt for each case, so files from earlier cases do not remain listed.
        std::filesystem::remove_all(models());
        std::filesystem::create_directories(models());
        for (const auto& file : c.files) writeBytes(models() / file, "GGUF");
        // A stray .partial file beside the removed model must go together with it.
        writeBytes(models() / (c.removed + ".partial"), "an old part");
        // The choice is set before the store is made, so the store starts from it.
        config.summaryModel.set(c.chosen);
        auto store = makeStore();
        ASSERT_TRUE(store->remove(c.removed).ok());
        EXPECT_FALSE(std::filesystem::exists(models() / c.removed));
        EXPECT_FALSE(std::filesystem::exists(models() / (c.removed + ".partial")));
        EXPECT_EQ(config.summaryModel.get(), c.chosenAfter);
        EXPECT_EQ(store->files().size(), c.files.size() - 1);
    }
}

TEST_F(SummaryModelStoreTest, RemoveTakesOnlyAModelFileOfTheFolder) {
    std::filesystem::create_directories(models());
    writeBytes(models() / kSmallFile, "GGUF");
    writeBytes(folder / "outside.gguf", "GGUF");
    writeBytes(models() / "notes.txt", "mine");
    auto store = makeStore();
    // The names are a path leading out of the folder, a file that is not a model, an absolute path
    // and an empty name. Each one is refused, and the files outside the models folder stay.
    for (const std::string name : {"../outside.gguf", "notes.txt", "/etc/passwd", ""}) {
        EXPECT_FALSE(store->remove(name).ok()) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "outside.gguf"));
    EXPECT_TRUE(std::filesystem::exists(models() / "notes.txt"));
    EXPECT_THAT(fileNames(*store), ::testing::ElementsAre(kSmallFile));
}

}  // namespace
}  // namespace quillmere

// The service on its real threads: transcriptions go on while a download
// blocks, loads replace engines under running transcriptions, and destruction
// cancels a download in progress.

#include "speech/TranscriptionService.h"

#include "platform/Log.h"
#include "platform/PlainMainLoop.h"
#include "speech/FakeSpeechEngine.h"

#include <gtest/gtest.h>

#include <condition_variable>

namespace quillmere {
namespace {

using testing::FakeEngineLoader;

// Holds downloads until released or cancelled.
class DownloadGate {
public:
    void block(const std::atomic<bool>& cancel) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        while (!open_ && !cancel.load()) changed_.wait_for(lock, std::chrono::milliseconds(1));
        --waiting_;
    }
    void waitUntilBlocked() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(TranscriptionServiceConcurrencyTest, TranscriptionsRunWhileADownloadBlocksAndLoadsSwapEngines) {
    ScopedLogCapture logs;
    PlainMainLoop loop;
    auto loader = std::make_shared<FakeEngineLoader>();
    auto service = std::make_unique<TranscriptionService>(loop, loader);

    bool loaded = false;
    service->loadModels("openai_whisper-tiny", "openai_whisper-small", nullptr, [&](auto result) {
        loaded = result.ok();
        loop.quit();
    });
    loop.run();
    ASSERT_TRUE(loaded);

    DownloadGate gate;
    loader->onDownload([&](const std::atomic<bool>& cancel) { gate.block(cancel); });
    std::atomic<int> progressCalls{0};
    std::optional<Result<LoadOutcome, ModelLoadError>> upgrade;
    service->loadModels(
        "openai_whisper-tiny", "openai_whisper-medium", [&](double) { ++progressCalls; },
        [&](auto result) { upgrade.emplace(std::move(result)); });
    gate.waitUntilBlocked();

    // The download holds the loader thread; transcriptions are not held up.
    int pending = 40;
    int succeeded = 0;
    for (int i = 0; i < 40; ++i) {
        service->transcribe(std::vector<float>(1600, 0.1f),
                            i % 2 == 0 ? TranscriptionMode::preview : TranscriptionMode::final, [&](auto result) {
                                if (result.ok()) ++succeeded;
                                if (--pending == 0) loop.quit();
                            });
        if (i == 20) gate.open();  // the load finishes while transcriptions run
    }
    loop.run();
    EXPECT_EQ(succeeded, 40);

    // Wait for the upgrade's completion on the loop.
    while (!upgrade) {
        loop.post([&] { loop.quit(); });
        loop.run();
    }
    ASSERT_TRUE(upgrade->ok());
    EXPECT_GT(progressCalls.load(), 0);
    EXPECT_EQ(service->modelName(), "openai_whisper-medium");
}

TEST(TranscriptionServiceConcurrencyTest, DestroyingTheServiceCancelsABlockedDownload) {
    ScopedLogCapture logs;
    PlainMainLoop loop;
    auto loader = std::make_shared<FakeEngineLoader>();
    DownloadGate gate;  // never opened
    loader->onDownload([&](const std::atomic<bool>& cancel) { gate.block(cancel); });
    auto service = std::make_unique<TranscriptionService>(loop, loader);
    service->loadModels("openai_whisper-tiny", "openai_whisper-small", nullptr, nullptr);
    service->transcribe(std::vector<float>(1600, 0.1f), TranscriptionMode::final, nullptr);
    gate.waitUntilBlocked();
    service.reset();  // returns: the download saw the cancel flag
    SUCCEED();
}

}  // namespace
}  // namespace quillmere

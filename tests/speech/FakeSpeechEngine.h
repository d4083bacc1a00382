#pragma once

// Scripted speech engines and loaders for service tests.

#include "speech/SpeechEngine.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

class FakeSpeechEngine final : public SpeechEngine {
public:
    explicit FakeSpeechEngine(std::string name) : name_(std::move(name)) {}

    // The cancel flag is ignored. The hook is taken under the lock but run without it, because
    // std::mutex is not recursive: a hook that calls setFailure or calls() would otherwise
    // deadlock. The failure is checked after the hook, so a hook that sets a failure changes the
    // outcome of this same call.
    Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float> samples,
                                                                          const DecodingOptions& options,
                                                                          const std::atomic<bool>&) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({samples.size(), options});
            // A moved-from std::function is left in an unspecified state, so it is cleared
            // explicitly. This keeps the hook one-shot.
            hook = std::move(duringTranscription_);
            duringTranscription_ = nullptr;
        }
        if (hook) hook();
        std::lock_guard lock(mutex_);
        // A set failure wins over the results and stays in force for every later call until
        // clearFailure.
        if (failure_) return fail(*failure_);
        return results_;
    }

    struct Call {
        size_t sampleCount;
        DecodingOptions options;
    };

    const std::string& name() const { return name_; }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void setResults(std::vector<RecognizedSegment> results) {
        std::lock_guard lock(mutex_);
        results_ = std::move(results);
    }
    void setFailure(TranscriptionError error) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    void clearFailure() {
        std::lock_guard lock(mutex_);
        failure_.reset();
    }
    // Runs once, inside the next transcription.
    void duringNextTranscription(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        duringTranscription_ = std::move(hook);
    }

private:
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    // A test that never calls setResults still gets one non-empty segment back.
    std::vector<RecognizedSegment> results_{"text of engine"};
    std::optional<TranscriptionError> failure_;
    std::function<void()> duringTranscription_;
};

class FakeEngineLoader final : public SpeechEngineLoader {
public:
    // Unlike the engine's one-shot hook, this hook is copied and runs on every download. It runs
    // before cancellation is checked, so a hook that waits while the test raises the caller's flag
    // makes this call return cancelled. Progress is always reported as 0, 0.5 and 1, even when the
    // result is a failure. The order of precedence is: cancellation, then a failing name, then a
    // storeAt location, then the default path.
    Result<std::filesystem::path, ModelDownloadError> download(const std::string& variantName, const Progress& progress,
                                                               const std::atomic<bool>& cancel) override {
        std::function<void(const std::atomic<bool>&)> hook;
        {
            std::lock_guard lock(mutex_);
            downloads_.push_back(variantName);
            hook = downloadHook_;
        }
        if (hook) hook(cancel);
        if (progress) {
            progress(0.0);
            progress(0.5);
            progress(1.0);
        }
        std::lock_guard lock(mutex_);
        if (cancel.load())
            return fail(ModelDownloadError{ModelDownloadError::Kind::cancelled, variantName, {}, {}, {}});
        if (failingDownloads_.count(variantName) != 0) {
            return fail(ModelDownloadError{ModelDownloadError::Kind::network, variantName, "/models/" + variantName,
                                           "http://127.0.0.1:9/" + variantName, "Couldn't connect to server"});
        }
        // A location set with storeAt replaces the default "/models/<variant>" path, but only when
        // the variant is not set to fail.
        if (auto alias = locations_.find(variantName); alias != locations_.end()) return alias->second;
        return std::filesystem::path("/models/" + variantName);
    }

    // `variantName` downloads to `location` (another variant's file, say).
    void storeAt(const std::string& variantName, std::filesystem::path location) {
        std::lock_guard lock(mutex_);
        locations_[variantName] = std::move(location);
    }

    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) override {
        std::lock_guard lock(mutex_);
        // Creation is keyed by the model's file name, not its variant, so failCreation needs the
        // file name. The name is logged before the failure check, so failed attempts count toward
        // the numbering. For example, creating a.bin, then a failing b.bin, then a.bin again gives
        // engines named "a.bin#1" and "a.bin#3".
        const std::string name = model.filename().string();
        creations_.push_back(name);
        if (failingCreations_.count(name) != 0) {
            return fail(TranscriptionError::transcriptionFailed("Could not load the speech model file " +
                                                                model.string() + ": the file is truncated"));
        }
        auto engine = std::make_shared<FakeSpeechEngine>(name + "#" + std::to_string(creations_.size()));
        // Only a weak_ptr is kept, so a test can see from an expired entry that the service has
        // released the engine.
        engines_.push_back(engine);
        return std::shared_ptr<SpeechEngine>(engine);
    }

    void failDownload(const std::string& name) {
        std::lock_guard lock(mutex_);
        failingDownloads_.insert({name, true});
    }
    void failCreation(const std::string& name) {
        std::lock_guard lock(mutex_);
        failingCreations_.insert({name, true});
    }
    void clearFailures() {
        std::lock_guard lock(mutex_);
        failingDownloads_.clear();
        failingCreations_.clear();
    }
    void onDownload(std::function<void(const std::atomic<bool>&)> hook) {
        std::lock_guard lock(mutex_);
        downloadHook_ = std::move(hook);
    }
    std::vector<std::string> downloads() const {
        std::lock_guard lock(mutex_);
        return downloads_;
    }
    std::vector<std::string> creations() const {
        std::lock_guard lock(mutex_);
        return creations_;
    }
    // Every engine created, oldest first, weakly held: the service owns them.
    std::vector<std::weak_ptr<FakeSpeechEngine>> engines() const {
        std::lock_guard lock(mutex_);
        return engines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> downloads_;
    std::vector<std::string> creations_;
    std::map<std::string, std::filesystem::path> locations_;
    // These maps act as sets: only the key's presence is read, and inserting the same name twice
    // leaves the map unchanged.
    std::map<std::string, bool> failingDownloads_;
    std::map<std::string, bool> failingCreations_;
    std::vector<std::weak_ptr<FakeSpeechEngine>> engines_;
    std::function<void(const std::atomic<bool>&)> downloadHook_;
};

// A serial queue the test runs by hand.
class ManualQueue {
public:
    std::function<void(std::function<void()>)> submitter() {
        // The lambda captures this, so the queue must outlive any holder of the submitter. Jobs
        // are only appended here and never run.
        return [this](std::function<void()> job) {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        };
    }
    // The job is popped under the lock and run outside it, so it may submit further jobs. runAll
    // keeps going until the queue is empty, and its count includes jobs added during the run.
    bool runOne() {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return false;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        return true;
    }
    size_t runAll() {
        size_t count = 0;
        while (runOne()) ++count;
        return count;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace quillmere::testing

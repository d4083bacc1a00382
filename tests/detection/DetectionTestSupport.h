#pragma once

// Fakes for the platform facilities that detection and notifications use, and
// a settings object in a folder of the test's own.

#include "detection/MicrophoneActivity.h"
#include "detection/Workspace.h"
#include "platform/NotificationCenter.h"
#include "settings/MeetingConfiguration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillmere::testing {

// A folder for the test, removed with its contents at the end.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-integration-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Real settings, stored in a temporary folder.
class TestSettings {
public:
    TestSettings() : config_(locations(folder_.path())) {}
    MeetingConfiguration& config() { return config_; }

private:
    static SettingsLocations locations(const std::filesystem::path& dir) {
        return {dir / "settings.json", dir / "defaults.json", dir / "transcripts"};
    }
    TemporaryFolder folder_;
    MeetingConfiguration config_;
};

// A workspace whose applications the test launches and terminates.
class FakeWorkspace final : public Workspace {
public:
    std::vector<RunningApplication> runningApplications() override { return running_; }
    Subscription observeLaunches(Observer observer) override { return launches_.subscribe(std::move(observer)); }
    Subscription observeTerminations(Observer observer) override {
        return terminations_.subscribe(std::move(observer));
    }

    void launch(const std::string& appId) {
        running_.push_back(application(appId));
        launches_.notify(running_.back());
    }
    void terminate(const std::string& appId) {
        const auto found =
            std::find_if(running_.begin(), running_.end(), [&](const auto& app) { return app.appId == appId; });
        ASSERT_NE(found, running_.end()) << appId << " is not running";
        const RunningApplication app = *found;
        running_.erase(found);
        terminations_.notify(app);
    }
    // Already running, without a launch event (before the observer came).
    void alreadyRunning(const std::string& appId) { running_.push_back(application(appId)); }
    // The oldest process of a running application; 0 when it is not running.
    pid_t processOf(const std::string& appId) const {
        for (const auto& app : running_) {
            if (app.appId == appId) return app.processId;
        }
        return 0;
    }
    // A further process of a running application (a helper); returns its pid.
    pid_t addHelperProcess(const std::string& appId) {
        for (auto& app : running_) {
            if (app.appId == appId) {
                app.processIds.push_back(nextPid_);
                return nextPid_++;
            }
        }
        ADD_FAILURE() << appId << " is not running";
        return 0;
    }
    // A process of no known application.
    pid_t otherProcess() { return nextPid_++; }

    size_t launchObservers() const { return launches_.size(); }
    size_t terminationObservers() const { return terminations_.size(); }

private:
    RunningApplication application(const std::string& appId) {
        const pid_t pid = nextPid_++;
        return {appId, pid, {pid}};
    }

    std::vector<RunningApplication> running_;
    ObserverList<RunningApplication> launches_;
    ObserverList<RunningApplication> terminations_;
    pid_t nextPid_ = 1000;
};

// `inUse`: another process records the default input; `streams`: the
// processes with an input stream open; `playing`: the playback streams.
class FakeMicrophone final : public MicrophoneActivity {
public:
    bool isInUseByOtherProcess() override {
        ++reads;
        return inUse;
    }
    std::vector<pid_t> inputStreamProcesses() override { return streams; }
    std::vector<PlaybackStream> playbackStreams() override { return playing; }
    bool inUse = false;
    std::vector<pid_t> streams;
    std::vector<PlaybackStream> playing;
    int reads = 0;
};

// Records what is sent; the test answers for the desktop.
class FakeNotificationCenter final : public NotificationCenter {
public:
    void setCategories(std::vector<NotificationCategory> list) override { categories = std::move(list); }
    void add(NotificationRequest request, AddCompletion done) override {
        requests.push_back(std::move(request));
        completions.push_back(std::move(done));
    }
    void requestSupport(SupportCompletion done) override { supportRequests.push_back(std::move(done)); }
    void setResponseHandler(ResponseHandler handler) override { responseHandler = std::move(handler); }

    void respond(const NotificationResponse& response) {
        ASSERT_TRUE(responseHandler) << "nobody receives responses";
        responseHandler(response);
    }

    std::vector<NotificationCategory> categories;
    std::vector<NotificationRequest> requests;
    std::vector<AddCompletion> completions;
    std::vector<SupportCompletion> supportRequests;
    ResponseHandler responseHandler;
};

}  // namespace quillmere::testing

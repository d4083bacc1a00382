#pragma once

// Notices that a meeting starts or ends in one of the known meeting
// applications and tells the application state through two callbacks; it
// never records anything itself.
//
// Three signals: applications launching and terminating (the workspace), the
// microphone turning busy or free (sampled every 3 s), and, once at start,
// whether a meeting is already running. Every detection passes one gate
// (handleDetection): detection on, the application watched, no recording
// running, not dismissed by the user, not in cooldown.
//
// Main loop only.

#include "integration/MeetingApp.h"
#include "integration/MicrophoneActivity.h"
#include "integration/Workspace.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quillmere {

class MeetingConfiguration;

class MeetingDetectionService {
public:
    static constexpr Duration kPollInterval = std::chrono::seconds(3);
    static constexpr Duration kAutoStopDelay = std::chrono::seconds(5);
    static constexpr Duration kSuppressionCooldown = std::chrono::seconds(60);

    MeetingDetectionService(MainLoop& loop, Workspace& workspace, MicrophoneActivity& microphone);
    ~MeetingDetectionService();
    MeetingDetectionService(const MeetingDetectionService&) = delete;
    MeetingDetectionService& operator=(const MeetingDetectionService&) = delete;

    // Begins watching; does nothing while already started.
    void start();
    // Ends watching. Suppressions, cooldowns, the detected application and the
    // last microphone state are kept.
    void stop();
    bool isStarted() const { return launchObserver_.active(); }

    // The user dismissed a detection of `app`: no detection for it until it quits.
    void suppress(MeetingApp app);

    // The last application a detection was reported for; cleared when it quits.
    std::optional<MeetingApp> detectedApp() const { return detectedApp_; }
    // The application whose detection started the current recording. The
    // application state sets it; the recording coordinator clears it at stop.
    std::optional<MeetingApp> autoStartedByApp() const { return autoStartedByApp_; }
    void setAutoStartedByApp(std::optional<MeetingApp> app);
    enum class Change { detectedApp, autoStartedByApp };
    // Told after every change of detectedApp or autoStartedByApp.
    Subscription observeChanges(std::function<void(const Change&)> observer) {
        return changes_.subscribe(std::move(observer));
    }

    // The pending auto-stop, if one was scheduled (it stays after it fired).
    bool hasAutoStopTask() const { return autoStopTask_.has_value(); }
    // The user keeps recording: the pending auto-stop is cancelled and forgotten.
    void cancelAutoStop();

    const std::set<std::string>& suppressedApps() const { return suppressedApps_; }
    const std::map<std::string, MonotonicClock::time_point>& cooldownUntil() const { return cooldownUntil_; }

    // Set once by the application state after construction. The settings
    // object must outlive the service, or be unset (nullptr) first; without it
    // detection is off.
    void setConfig(MeetingConfiguration* config) { config_ = config; }
    // True while the recording state is anything but idle; false until set.
    std::function<bool()> isRecording;
    std::function<void(MeetingApp)> onMeetingDetected;
    std::function<void(MeetingApp)> onMeetingEnded;

private:
    bool isMicInUseByOtherProcess();
    bool isVoiceTranscriptionAppRunning();
    std::optional<MeetingApp> findRunningWatchedApp();
    bool recording() const { return isRecording && isRecording(); }
    bool detectionEnabled() const;
    bool isWatched(MeetingApp app) const;

    void startPolling();
    void poll();
    void handleAppLaunch(const RunningApplication& application);
    void handleAppTerminate(const RunningApplication& application);
    void handleDetection(MeetingApp app);
    enum class AutoStopReason { appQuit, micReleased };
    void scheduleAutoStop(MeetingApp app, AutoStopReason reason);
    void forgetAutoStop();
    void setDetectedApp(std::optional<MeetingApp> app);

    MainLoop& loop_;
    Workspace& workspace_;
    MicrophoneActivity& microphone_;
    MeetingConfiguration* config_ = nullptr;

    std::optional<MeetingApp> detectedApp_;
    std::optional<MeetingApp> autoStartedByApp_;
    std::set<std::string> suppressedApps_;
    std::map<std::string, MonotonicClock::time_point> cooldownUntil_;
    Subscription launchObserver_;
    Subscription terminateObserver_;
    ScopedTimer pollTimer_;
    std::optional<ScopedTimer> autoStopTask_;
    bool autoStopPending_ = false;  // scheduled and neither fired nor cancelled
    AutoStopReason autoStopReason_ = AutoStopReason::appQuit;
    bool wasMicInUse_ = false;
    ObserverList<Change> changes_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quillmere

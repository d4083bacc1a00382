#pragma once

// Notices that a meeting starts or ends in one of the known meeting
// applications and tells the application state through two callbacks; it
// never records anything itself.
//
// Three signals: applications launching and terminating (the workspace), the
// microphone turning busy or free (sampled every 3 s), and, once at start,
// whether a meeting is already running. A browser is no meeting by running:
// a call in it is one that records the microphone and plays audio at the
// same time (BrowserCall.h), detected when it begins and at start. Every detection passes one gate
// (handleDetection): detection on, the application watched, no recording
// running, not dismissed by the user, not in cooldown.
//
// The end of an automatically started recording comes only from the meeting
// application itself: it quits, or a process of it that had a microphone
// stream open during the recording closes it (the call was hung up). Other
// programs taking or releasing the microphone, and our own capture, never
// end a meeting. A pending auto-stop belongs to its recording: it is dropped
// when that recording's application is cleared or replaced.
//
// Main loop only.

#include "detection/MeetingApp.h"
#include "detection/MeetingEndReason.h"
#include "detection/MicrophoneActivity.h"
#include "detection/Workspace.h"
#include "platform/Lifetime.h"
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
    // The title for a recording of `app`'s meeting: the name its call's
    // audio stream gave when it was detected, else the application's name.
    std::string meetingTitle(MeetingApp app) const;
    // The application whose detection started the current recording. The
    // application state sets it; the recording coordinator clears it at stop.
    // A change drops the pending auto-stop of the previous recording.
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
    std::function<void(MeetingApp, MeetingEndReason)> onMeetingEnded;

private:
    bool isMicInUseByOtherProcess();
    // A dictation application holds a microphone stream of its own; merely
    // running, it silences nothing.
    bool isDictationAppRecording();
    std::optional<MeetingApp> findRunningWatchedApp();
    // Detects the calls that began in browsers since the last look.
    void checkBrowserCalls();
    bool recording() const { return isRecording && isRecording(); }
    bool detectionEnabled() const;
    bool isWatched(MeetingApp app) const;

    void startPolling();
    void poll();
    void handleAppLaunch(const RunningApplication& application);
    void handleAppTerminate(const RunningApplication& application);
    void handleDetection(MeetingApp app);
    // Whether a process of `app` has a microphone stream open.
    bool hasOwnInputStream(MeetingApp app);
    void followMeetingStream();
    void scheduleAutoStop(MeetingApp app, MeetingEndReason reason);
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
    MeetingEndReason autoStopReason_ = MeetingEndReason::appQuit;
    // The auto-started recording's application was seen with a microphone
    // stream of its own; its closing is then the end of the call.
    bool meetingStreamSeen_ = false;
    bool wasMicInUse_ = false;
    std::set<MeetingApp> browsersInCall_;
    std::map<MeetingApp, std::string> callTitles_;
    ObserverList<Change> changes_;
    Lifetime lifetime_;
};

}  // namespace quillmere

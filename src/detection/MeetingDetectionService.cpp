/*
 * Runs meeting detection on the main loop. Launch and termination events from the workspace, and a
 * repeating poll, feed candidate meetings into handleDetection, which checks the settings, a
 * running recording, suppression and cooldown before calling onMeetingDetected. Each poll compares
 * microphone use with the previous sample for native clients, looks for browsers that record and
 * play at once, and then follows the auto-started recording's own input stream. When that stream
 * closes or its application terminates, scheduleAutoStop posts a delayed onMeetingEnded, which a
 * returning stream or a relaunch cancels. Suppressions and cooldowns are keyed by application id
 * and erased when that application terminates.
 */
#include "detection/MeetingDetectionService.h"

#include "detection/BrowserCall.h"
#include "platform/Log.h"
#include "settings/MeetingConfiguration.h"

#include <algorithm>

namespace quillmere {

namespace {

const Logger& detectionLog() {
    static const Logger log("MeetingDetection");
    return log;
}

// Fractional seconds for log lines, e.g. kSuppressionCooldown is logged as 60.
double seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

MeetingDetectionService::MeetingDetectionService(MainLoop& loop, Workspace& workspace, MicrophoneActivity& microphone)
    : loop_(loop), workspace_(workspace), microphone_(microphone) {}

MeetingDetectionService::~MeetingDetectionService() = default;

void MeetingDetectionService::start() {
    // An active launch observer is also the started flag that isStarted reads, so a second start
    // leaves the observers and the timer as they are.
    if (launchObserver_.active()) return;
    // The workspace delivers on the main loop; the guards keep a late event
    // from reaching a destroyed service.
    const Lifetime::Handle lifetime = lifetime_.handle();
    launchObserver_ = workspace_.observeLaunches([this, lifetime](const RunningApplication& application) {
        if (lifetime.alive()) handleAppLaunch(application);
    });
    terminateObserver_ = workspace_.observeTerminations([this, lifetime](const RunningApplication& application) {
        if (lifetime.alive()) handleAppTerminate(application);
    });

    // The microphone is sampled once here so that the first poll reacts only to a change from now
    // on. A meeting already running is reported here because poll reacts only to the microphone
    // turning busy.
    wasMicInUse_ = isMicInUseByOtherProcess();
    if (wasMicInUse_) {
        // Native clients only: findRunningWatchedApp skips browsers, which checkBrowserCalls
        // handles below.
        if (auto app = findRunningWatchedApp()) {
            detectionLog().info("Meeting already in progress on startup: {}", displayName(*app));
            handleDetection(*app);
        }
    }
    // With the set empty, every browser already in a call counts as newly begun and is detected.
    // If detection is off, the set stays empty and the first poll after it is enabled detects
    // those calls instead.
    browsersInCall_.clear();
    if (detectionEnabled()) checkBrowserCalls();
    startPolling();
    detectionLog().info("Meeting detection started (mic currently in use: {})", wasMicInUse_);
}

void MeetingDetectionService::stop() {
    launchObserver_.cancel();
    terminateObserver_.cancel();
    // Suppressions, cooldowns, detectedApp_ and wasMicInUse_ are kept; a later start resamples the
    // microphone anyway.
    pollTimer_.reset();
    forgetAutoStop();
    detectionLog().info("Meeting detection stopped");
}

void MeetingDetectionService::suppress(MeetingApp app) {
    const std::string identifier(rawValue(app));
    suppressedApps_.insert(identifier);
    // handleDetection refuses while either the suppression or the cooldown holds.
    // handleAppTerminate clears both, so the next launch can be detected again.
    cooldownUntil_[identifier] = loop_.now() + kSuppressionCooldown;
    detectionLog().info("Suppressed detection for {} for {:f}s", displayName(app), seconds(kSuppressionCooldown));
}

void MeetingDetectionService::setAutoStartedByApp(std::optional<MeetingApp> app) {
    // An unchanged value returns early, so setting it again neither drops the auto-stop nor
    // notifies observers.
    if (autoStartedByApp_ == app) return;
    // The auto-stop was for the recording the previous application started;
    // it must not reach the next one.
    forgetAutoStop();
    // The new recording's end is taken only from a stream that its own application is seen with
    // after this point.
    meetingStreamSeen_ = false;
    autoStartedByApp_ = app;
    changes_.notify(Change::autoStartedByApp);
}

void MeetingDetectionService::setDetectedApp(std::optional<MeetingApp> app) {
    if (detectedApp_ == app) return;
    detectedApp_ = app;
    changes_.notify(Change::detectedApp);
}

void MeetingDetectionService::cancelAutoStop() { forgetAutoStop(); }

void MeetingDetectionService::forgetAutoStop() {
    autoStopTask_.reset();
    autoStopPending_ = false;
}

bool MeetingDetectionService::isMicInUseByOtherProcess() { return microphone_.isInUseByOtherProcess(); }

// True only when a process id of a running dictation application is among the input streams; a
// dictation application that merely runs does not count.
bool MeetingDetectionService::isDictationAppRecording() {
    const auto& dictation = voiceTranscriptionApps();
    const auto streams = microphone_.inputStreamProcesses();
    if (streams.empty()) return false;
    for (const auto& application : workspace_.runningApplications()) {
        if (dictation.count(application.appId) == 0) continue;
        for (pid_t pid : application.processIds) {
            if (std::find(streams.begin(), streams.end(), pid) != streams.end()) return true;
        }
    }
    return false;
}

// Returns the first running, watched, non-browser application in the workspace's order, matching
// watchedApps by raw id; nullopt without settings.
std::optional<MeetingApp> MeetingDetectionService::findRunningWatchedApp() {
    if (config_ == nullptr) return std::nullopt;
    const auto& watched = config_->watchedApps.get();
    for (const auto& application : workspace_.runningApplications()) {
        if (watched.count(application.appId) == 0) continue;
        const auto app = meetingAppFromRawValue(application.appId);
        if (app && !isBrowser(*app)) return app;
    }
    return std::nullopt;
}

// Only browsers not in browsersInCall_ from the previous sample are reported, and the set is
// replaced at the end. So a continuing call is reported once, and a call that ends and starts
// again is reported again. Example: samples {firefox}, then {firefox, chrome}: only chrome is
// detected the second time. A call skipped for dictation still enters the set and is not reported
// later in that call.
void MeetingDetectionService::checkBrowserCalls() {
    std::set<MeetingApp> inCall;
    std::map<MeetingApp, std::vector<PlaybackStream>> streams;
    const auto recording = microphone_.inputStreamProcesses();
    // With no input stream, no browser can be in a call, so playback streams are not queried.
    if (!recording.empty()) {
        const auto playing = microphone_.playbackStreams();
        for (const auto& application : workspace_.runningApplications()) {
            const auto app = meetingAppFromRawValue(application.appId);
            if (!app || !isBrowser(*app) || !isInCall(application.processIds, recording, playing)) continue;
            inCall.insert(*app);
            streams[*app] = streamsOf(application.processIds, playing);
        }
    }
    for (MeetingApp app : inCall) {
        if (browsersInCall_.count(app) != 0) continue;
        if (isDictationAppRecording()) {
            detectionLog().info("A call in {} began while a dictation application records — skipping detection",
                                displayName(app));
            continue;
        }
        // The title is stored before handleDetection, so a recording started from
        // onMeetingDetected gets it through meetingTitle. Erasing it when there is none keeps an
        // earlier call's title from being reused.
        if (auto title = callTitle(streams[app], displayName(app))) {
            callTitles_[app] = *title;
        } else {
            callTitles_.erase(app);
        }
        detectionLog().info("{} records the microphone and plays audio — meeting detected", displayName(app));
        handleDetection(app);
    }
    browsersInCall_ = std::move(inCall);
}

std::string MeetingDetectionService::meetingTitle(MeetingApp app) const {
    const auto found = callTitles_.find(app);
    if (found != callTitles_.end()) return found->second;
    return std::string(displayName(app));
}

bool MeetingDetectionService::detectionEnabled() const {
    return config_ != nullptr && config_->autoDetectMeetings.get();
}

bool MeetingDetectionService::isWatched(MeetingApp app) const {
    if (config_ == nullptr) return false;
    // Browsers are watched per family through their settings key; native clients by raw id in
    // watchedApps.
    if (isBrowser(app)) return config_->watchesBrowserCalls(browserSettingsKey(app));
    return config_->watchedApps.get().count(std::string(rawValue(app))) != 0;
}

void MeetingDetectionService::startPolling() {
    pollTimer_.reset();
    pollTimer_ = ScopedTimer(loop_, loop_.startRepeating(kPollInterval, [this] { poll(); }));
}

void MeetingDetectionService::poll() {
    if (!detectionEnabled()) return;
    const bool micInUse = isMicInUseByOtherProcess();
    const std::optional<MeetingApp> runningApp = findRunningWatchedApp();

    // Only the edge from free to busy triggers. Example: samples false, true, true detect once, at
    // the second sample, so a skipped or dismissed detection is not repeated every 3 s.
    if (micInUse && !wasMicInUse_) {
        if (isDictationAppRecording()) {
            detectionLog().info("Mic activated by a dictation application — skipping detection");
        } else if (runningApp) {
            detectionLog().info("Mic activated while {} is running — meeting detected", displayName(*runningApp));
            handleDetection(*runningApp);
        }
    }
    // Updated even when dictation caused a skip, so that skip is not retried while the microphone
    // stays busy.
    wasMicInUse_ = micInUse;
    checkBrowserCalls();
    // After the detections, so that a recording they started sees its
    // meeting's stream at once: hanging up before the next sample still ends it.
    followMeetingStream();
}

// Matches the process ids of the workspace's entries for `app` against the processes holding input
// streams.
bool MeetingDetectionService::hasOwnInputStream(MeetingApp app) {
    const auto streams = microphone_.inputStreamProcesses();
    if (streams.empty()) return false;
    for (const auto& application : workspace_.runningApplications()) {
        if (meetingAppFromRawValue(application.appId) != app) continue;
        for (pid_t pid : application.processIds) {
            if (std::find(streams.begin(), streams.end(), pid) != streams.end()) return true;
        }
    }
    return false;
}

// Seeing the application's own stream sets meetingStreamSeen_. A later sample without it schedules
// one callEnded auto-stop and clears the flag. Example: poll sees the stream, the next poll does
// not, so the auto-stop fires 5 s later unless a poll in between sees the stream again.
void MeetingDetectionService::followMeetingStream() {
    if (!autoStartedByApp_ || !recording()) return;
    // The application quit: that ends the meeting, and its streams being gone
    // must not turn the quit into a hang-up with a later stop.
    if (autoStopPending_ && autoStopReason_ == MeetingEndReason::appQuit) return;
    const MeetingApp app = *autoStartedByApp_;
    if (hasOwnInputStream(app)) {
        // A client that reopens its stream (a device switch) is back before
        // the auto-stop fires: the meeting goes on.
        if (autoStopPending_ && autoStopReason_ == MeetingEndReason::callEnded) {
            detectionLog().info("Mic active again — auto-stop cancelled ({})", displayName(app));
            forgetAutoStop();
        }
        meetingStreamSeen_ = true;
        return;
    }
    // Only a stream the client itself had open ends its call: another
    // program letting go of the microphone, or our own capture, says nothing
    // about the meeting.
    if (!meetingStreamSeen_) return;
    meetingStreamSeen_ = false;
    detectionLog().info("Mic deactivated — meeting likely ended ({})", displayName(app));
    scheduleAutoStop(app, MeetingEndReason::callEnded);
}

// FaceTime is detected on launch alone; other clients wait for the microphone. A relaunch of the
// auto-started application cancels a pending auto-stop of either reason.
void MeetingDetectionService::handleAppLaunch(const RunningApplication& application) {
    const auto app = meetingAppFromRawValue(application.appId);
    if (!app) return;
    // Back before the auto-stop fired: the meeting goes on.
    if (autoStartedByApp_ == app) forgetAutoStop();
    if (*app == MeetingApp::facetime) handleDetection(*app);
    detectionLog().info("{} launched", displayName(*app));
}

void MeetingDetectionService::handleAppTerminate(const RunningApplication& application) {
    const auto app = meetingAppFromRawValue(application.appId);
    if (!app) return;
    suppressedApps_.erase(application.appId);
    cooldownUntil_.erase(application.appId);
    // Removed so that a call after a relaunch counts as newly begun.
    browsersInCall_.erase(*app);
    // The title stays for a recording that is still being stopped.
    if (autoStartedByApp_ != app) callTitles_.erase(*app);
    if (detectedApp_ == app) setDetectedApp(std::nullopt);
    if (autoStartedByApp_ == app && recording()) {
        // Its streams went with it: their absence is no second ending (a
        // user who keeps recording after the quit is not stopped by it).
        meetingStreamSeen_ = false;
        scheduleAutoStop(*app, MeetingEndReason::appQuit);
    }
}

// Checks run in this order, and detectedApp_ is set only after all of them pass.
void MeetingDetectionService::handleDetection(MeetingApp app) {
    if (!detectionEnabled() || !isWatched(app)) return;
    const std::string identifier(rawValue(app));
    if (recording()) {
        detectionLog().info("Skipping detection for {} — already recording", displayName(app));
        return;
    }
    if (suppressedApps_.count(identifier) != 0) {
        detectionLog().info("Skipping detection for {} — suppressed", displayName(app));
        return;
    }
    const auto cooldown = cooldownUntil_.find(identifier);
    if (cooldown != cooldownUntil_.end() && loop_.now() < cooldown->second) {
        detectionLog().info("Skipping detection for {} — in cooldown", displayName(app));
        return;
    }
    setDetectedApp(app);
    detectionLog().info("Meeting detected: {}", displayName(app));
    if (onMeetingDetected) onMeetingDetected(app);
}

// The reason is recorded so that followMeetingStream knows an appQuit stop is pending and ignores
// the lost stream. The callback clears autoStopPending_ but leaves autoStopTask_ set, which is why
// hasAutoStopTask stays true after it fires.
void MeetingDetectionService::scheduleAutoStop(MeetingApp app, MeetingEndReason reason) {
    detectionLog().info("Scheduling auto-stop in {:f}s ({})", seconds(kAutoStopDelay), displayName(app));
    autoStopTask_.reset();  // a newer schedule replaces the pending one
    autoStopPending_ = true;
    autoStopReason_ = reason;
    autoStopTask_.emplace(loop_, loop_.postDelayed(kAutoStopDelay, [this, app, reason] {
        autoStopPending_ = false;
        detectionLog().info("Auto-stopping recording ({})", displayName(app));
        if (onMeetingEnded) onMeetingEnded(app, reason);
    }));
}

}  // namespace quillmere

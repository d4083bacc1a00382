#pragma once

// Keeps a recording's two captures going: starts the microphone, then (1.5 s
// later) system audio with a health check that restarts a silent capture up
// to three times; follows changes of the default output (unless the capture
// follows the outputs itself, and then passes on which it records) and of the chosen
// microphone (the default input stands in while it is unplugged); reconnects
// a capture that ended by itself (the audio server restarted, the device went
// away) with a growing delay for as long as the recording runs, the other
// side going on meanwhile; and measures the levels every 100 ms. What the
// user must hear of (a capture that failed or stopped, the default input
// standing in, the stretch of audio an outage cost) and the levels go to the
// listener, which owns the state that shows them.
//
// The missing stretch stays on the recording's time axis: a capture that
// comes back places its first block at the moment it was captured, and the
// buffer fills the gap with silence (ThreadSafeAudioBuffer), so what follows
// keeps its true time.
//
// Its owner drives it through a recording: begin() when the recording starts,
// setPaused() (capture runs on while paused; the health check and the output
// changes wait), stop() when it stops, and end() once its meeting is settled.
// Each begin() starts a new run; what an older run left behind finds it over.
// A capture whose start completes after its run stopped is stopped then,
// unless a recording is under way (being stopped, or a new one).
//
// Main loop only. Continuations arriving after the supervisor is gone do
// nothing. The listener and every service must outlive it.

#include "audio/AudioCapture.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillmere {

class AudioDeviceService;

// A stretch of a recording that no capture heard: from when a capture was
// lost until it (or, for the audio server, the first of the two) was back.
struct CaptureGap {
    enum class Cause {
        audioServerRestarted,  // the connection to the audio server ended: both sides
        microphoneLost,        // the microphone alone (its device went away)
        systemAudioLost,       // system audio alone (the output went away)
    };
    Cause cause = Cause::audioServerRestarted;
    Duration start{};  // since the recording began
    Duration length{};

    // Whole seconds, at least 1.
    std::int64_t seconds() const;
    // The line the transcript gets, e.g. "[audio server restarted — 2 s missing]".
    std::string transcriptText() const;
    // The warning the user sees.
    std::string warningText() const;
};

class CaptureSupervisor {
public:
    static constexpr Duration kLevelInterval = std::chrono::milliseconds(100);
    static constexpr Duration kSystemAudioStartDelay = std::chrono::milliseconds(1500);
    static constexpr Duration kFirstHealthCheckDelay = std::chrono::seconds(5);
    static constexpr Duration kLaterHealthCheckDelay = std::chrono::seconds(3);
    static constexpr Duration kHealthCheckRestartPause = std::chrono::milliseconds(500);
    static constexpr Duration kOutputChangeRestartDelay = std::chrono::milliseconds(1500);
    static constexpr std::int64_t kHealthCheckAttempts = 3;
    static constexpr std::int64_t kHealthCheckWindowSamples = 16'000;
    static constexpr float kHealthCheckMinimumRms = 0.001f;
    // A capture that ended by itself is started again after
    // reconnectDelay(1), then after each failure with twice the delay, up to
    // kReconnectMaxDelay, until it is back or the recording stops.
    static constexpr Duration kReconnectFirstDelay = std::chrono::milliseconds(250);
    static constexpr Duration kReconnectMaxDelay = std::chrono::seconds(2);
    static Duration reconnectDelay(std::int64_t attempt);
    // Shorter outages cost no audio worth a line in the transcript.
    static constexpr Duration kShortestReportedGap = std::chrono::milliseconds(500);

    // What the supervisor reports, on the main loop.
    class Listener {
    public:
        virtual ~Listener() = default;
        // A warning for the user, shown until it is withdrawn (by the same text).
        virtual void captureWarning(const std::string& warning) = 0;
        virtual void captureWarningWithdrawn(const std::string& warning) = 0;
        // System audio could not be started: the recording has the microphone only.
        virtual void systemAudioUnavailable() = 0;
        // System audio runs again after it could not be started.
        virtual void systemAudioAvailable() {}
        // The other side is now recorded from `description` (the output
        // device or devices, as the capture names them).
        virtual void otherSideSourceChanged(const std::string& description) { (void)description; }
        // Both captures were started (each of them running or failed): the
        // recording can be transcribed. Once per run, not after a stop.
        virtual void captureStarted() = 0;
        virtual void levelsMeasured(float micLevel, float systemAudioLevel) = 0;
        // A capture lost for a while is back: the recording misses `gap`.
        virtual void captureGap(const CaptureGap& gap) = 0;
    };

    struct Services {
        MainLoop& loop;
        MicAudioCapture& micCapture;
        SystemAudioCapture& systemAudioCapture;
        Listener& listener;
        // Told when the default output changes; none: the changes are not followed.
        DefaultOutputWatcher* outputWatcher = nullptr;
        // The chosen microphone; none: the default input.
        AudioDeviceService* audioDevices = nullptr;
    };

    explicit CaptureSupervisor(Services services);
    // Removes the output listener and the captures' interruption handlers.
    ~CaptureSupervisor();
    CaptureSupervisor(const CaptureSupervisor&) = delete;
    CaptureSupervisor& operator=(const CaptureSupervisor&) = delete;

    // Empties both captures' buffers, for a recording that starts from nothing.
    void clearBuffers();
    // A recording starts: the output listener now, the captures on the next
    // turn of the loop, the levels every 100 ms.
    void begin();
    void setPaused(bool paused);
    // The recording stops: nothing is restarted from now on, and on the next
    // turn of the loop both captures are stopped; `stopped` runs once both are.
    void stop(std::function<void()> stopped);
    // The recording's meeting is settled: the levels are measured no more.
    void end();

    bool hasOutputListener() const { return outputListenerInstalled_; }

private:
    enum class Phase { idle, running, paused, stopping };

    void after(Duration delay, std::function<void()> job);
    // True while run `run` has not begun to stop.
    bool isCapturing(std::uint64_t run) const;
    // A recording is running or still being stopped.
    bool isUnderWay() const { return phase_ != Phase::idle; }

    void startUp(std::uint64_t run);
    // `restart`: system audio ran before, so a failure is an outage to
    // reconnect from (the audio server may be restarting).
    void startSystemAudio(std::uint64_t run, std::function<void()> then, bool restart = false);
    void startHealthCheck(std::uint64_t run);
    void healthCheckStep(std::uint64_t run, std::uint64_t check, std::int64_t attempt);
    bool healthCheckCancelled(std::uint64_t run, std::uint64_t check) const;
    // One capture's outage: since when it is lost, and why.
    struct Outage {
        bool active = false;
        MonotonicClock::time_point since{};
        bool serverLost = false;
        std::uint64_t id = 0;
    };
    enum class Side { microphone, systemAudio };

    void captureEnded(Side side, const AudioCaptureError& error);
    void reconnect(Side side, std::uint64_t run, std::uint64_t outage, std::int64_t attempt);
    // The side's capture runs again: its outage (if any) is over and reported.
    void captureBack(Side side);
    Outage& outage(Side side) { return side == Side::microphone ? micOutage_ : systemOutage_; }
    // A start of run `run` completed after that run stopped capturing: the
    // capture must not be left running, unless a newer run records.
    void startCompletedLate(Side side, bool ok);
    void installOutputListener();
    void removeOutputListener();
    void outputDeviceChanged();
    void outputsChanged(const std::string& description, const std::string& lost);
    void chosenMicrophoneChanged(std::uint64_t run, bool missing);
    void restartMicrophone(std::uint64_t run, std::optional<AudioDeviceId> deviceID);
    void measureLevels();

    Services services_;
    Phase phase_ = Phase::idle;
    ScopedTimer levelTimer_;
    bool outputListenerInstalled_ = false;
    // The chosen microphone is missing, so the capture runs on the default
    // input until the device is back; the warning that says so.
    bool micOnDefaultInstead_ = false;
    std::string micFallbackWarning_;
    Subscription chosenMicWatch_;

    // Each begin() starts a new run.
    std::uint64_t run_ = 0;
    MonotonicClock::time_point begunAt_{};
    Outage micOutage_;
    Outage systemOutage_;
    std::uint64_t outages_ = 0;
    // The audio server went away: one gap for both sides, from the first loss
    // until the first capture is back.
    std::optional<MonotonicClock::time_point> serverLostSince_;
    // Each health check (and its cancellation) takes a new number.
    std::uint64_t healthCheck_ = 0;

    Lifetime lifetime_;
};

}  // namespace quillmere

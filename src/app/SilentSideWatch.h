#pragma once

// Tells the user when one side of the conversation has gone quiet while the
// other keeps talking: a muted or wrong microphone, or a meeting app playing
// somewhere the recording does not hear. Watches the levels the application
// state already carries (no second audio stream) and turns a side silent for
// a minute into a warning, which goes as soon as that side is heard again or
// the recording ends.
//
// Main loop only.

#include "app/AppState.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"

#include <optional>

namespace quillmere {

// The decision alone, fed levels and the time they were measured.
class SilentSideDetector {
public:
    enum class Side { you, others };

    // A side is silent for this long while the other talks before it counts.
    static constexpr Duration kSilentFor = std::chrono::seconds(60);
    // The other side must have talked this recently for the silence to matter:
    // a pause in the conversation silences both, and that is no fault.
    static constexpr Duration kTalkedWithin = std::chrono::seconds(15);
    // Levels (0..1, as the capture buffers measure them) below `heard` are
    // silence; above `talking` someone speaks.
    static constexpr float kHeard = 0.02f;
    static constexpr float kTalking = 0.05f;

    // Starts watching afresh at `now` (a recording starts or resumes).
    void restart(MonotonicClock::time_point now);
    // The current levels, on every change and now and then while they stay.
    void levels(float mic, float system, MonotonicClock::time_point now);
    // The side that has been silent too long while the other talks, if any.
    std::optional<Side> silentSide(MonotonicClock::time_point now) const;

private:
    struct Track {
        MonotonicClock::time_point lastHeard;
        std::optional<MonotonicClock::time_point> lastTalked;
    };
    static void update(Track& track, float level, MonotonicClock::time_point now);
    static bool silentWhileOtherTalks(const Track& quiet, const Track& other, MonotonicClock::time_point now);

    Track you_;
    Track others_;
};

class SilentSideWatch {
public:
    // How often the levels are looked at while they stay the same.
    static constexpr Duration kCheckInterval = std::chrono::seconds(1);

    static constexpr const char* kYouSilent =
        "Nothing heard from your microphone for a minute while others talk. Check that it is not muted and "
        "that Settings › Audio uses the right one.";
    static constexpr const char* kOthersSilent =
        "Nothing heard from the other side for a minute while you talk. Check that the meeting app plays "
        "through this computer's default output.";

    struct Services {
        MainLoop& loop;
        AppState& state;
    };

    explicit SilentSideWatch(Services services);
    SilentSideWatch(const SilentSideWatch&) = delete;
    SilentSideWatch& operator=(const SilentSideWatch&) = delete;

private:
    void recordingStateChanged();
    void check();
    void show(std::optional<SilentSideDetector::Side> silent);

    Services services_;
    SilentSideDetector detector_;
    std::optional<SilentSideDetector::Side> shown_;
    RecordingState watching_ = RecordingState::idle;
    ScopedTimer timer_;
    Subscription subscription_;
};

}  // namespace quillmere

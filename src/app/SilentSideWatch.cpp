/*
 * Decides from the microphone and system-audio levels whether one side of a call has been silent
 * for a minute while the other kept talking, and shows the matching application warning. The
 * detector keeps, per side, when it was last heard and last talked. While recording, the watch
 * feeds it the current levels on every level change and once a second from a timer, so silence is
 * checked even when no level changes.
 */
#include "app/SilentSideWatch.h"

namespace quillmere {

// --- SilentSideDetector ----------------------------------------------------------------

void SilentSideDetector::restart(MonotonicClock::time_point now) {
    // Setting lastHeard to the restart time means no side can count as silent until kSilentFor has
    // passed since then. Clearing lastTalked means the other side must talk again after the
    // restart.
    you_ = Track{now, std::nullopt};
    others_ = Track{now, std::nullopt};
}

void SilentSideDetector::update(Track& track, float level, MonotonicClock::time_point now) {
    // Talking also counts as heard because kTalking is above kHeard, so a track's lastTalked is
    // never later than its lastHeard.
    if (level >= kHeard) track.lastHeard = now;
    if (level >= kTalking) track.lastTalked = now;
}

void SilentSideDetector::levels(float mic, float system, MonotonicClock::time_point now) {
    update(you_, mic, now);
    update(others_, system, now);
}

bool SilentSideDetector::silentWhileOtherTalks(const Track& quiet, const Track& other, MonotonicClock::time_point now) {
    // Example: the mic was last heard at 0 s and the other side last talked at 50 s. At 62 s all
    // three hold (62 ≥ 60, 50 > 0, 12 ≤ 15), so you are silent. At 66 s that talk is 16 s old and
    // the side is no longer reported.
    return now - quiet.lastHeard >= kSilentFor && other.lastTalked && *other.lastTalked > quiet.lastHeard &&
           now - *other.lastTalked <= kTalkedWithin;
}

std::optional<SilentSideDetector::Side> SilentSideDetector::silentSide(MonotonicClock::time_point now) const {
    // Both silent for a minute cannot both hold "while the other talks".
    if (silentWhileOtherTalks(you_, others_, now)) return Side::you;
    if (silentWhileOtherTalks(others_, you_, now)) return Side::others;
    return std::nullopt;
}

// --- SilentSideWatch -------------------------------------------------------------------

namespace {

const char* warningFor(SilentSideDetector::Side side) {
    return side == SilentSideDetector::Side::you ? SilentSideWatch::kYouSilent : SilentSideWatch::kOthersSilent;
}

}  // namespace

SilentSideWatch::SilentSideWatch(Services services) : services_(services) {
    subscription_ = services_.state.observe([this](const AppState::Property& property) {
        switch (property) {
        case AppState::Property::recordingState: recordingStateChanged(); break;
        case AppState::Property::micLevel:
        case AppState::Property::systemAudioLevel:
            // Paused or finished recordings skip the check, so a warning kept through a pause is
            // not touched by level changes.
            if (watching_ == RecordingState::recording) check();
            break;
        default: break;
        }
    });
    recordingStateChanged();
}

void SilentSideWatch::recordingStateChanged() {
    const RecordingState state = services_.state.recordingState();
    const RecordingState before = watching_;
    watching_ = state;
    if (state == RecordingState::recording) {
        // A repeated notification for a recording already watched keeps the running detector and
        // timer.
        if (before == RecordingState::recording) return;
        // A pause is silence on both sides by choice: the minute starts again.
        detector_.restart(services_.loop.now());
        timer_ = ScopedTimer(services_.loop, services_.loop.startRepeating(kCheckInterval, [this] { check(); }));
        // Right after the restart no side has been silent for kSilentFor, so this check removes
        // any warning kept through a pause.
        check();
        return;
    }
    timer_.reset();
    // Paused keeps a warning that was right until then; a finished recording drops it.
    if (state != RecordingState::paused) show(std::nullopt);
}

void SilentSideWatch::check() {
    const auto now = services_.loop.now();
    detector_.levels(services_.state.micLevel(), services_.state.systemAudioLevel(), now);
    show(detector_.silentSide(now));
}

void SilentSideWatch::show(std::optional<SilentSideDetector::Side> silent) {
    // Only a change of side touches the warnings. The old warning is removed before the new one is
    // added.
    if (silent == shown_) return;
    if (shown_) services_.state.removeWarning(warningFor(*shown_));
    shown_ = silent;
    if (shown_) services_.state.addWarning(warningFor(*shown_));
}

}  // namespace quillmere

/*
 * Runs the settings microphone test as a small state machine. start opens the capture
 * asynchronously; listen arms a repeating level timer and a one-shot end timer; measure tracks the
 * latest and loudest level; finish or yieldToRecording end the test. run_ goes up at each start
 * and each end, so a callback carrying an older number does nothing.
 */
#include "presenters/MicrophoneTest.h"

#include <algorithm>

namespace quillmere {

MicrophoneTest::MicrophoneTest(Services services) : services_(services) {}

MicrophoneTest::~MicrophoneTest() {
    // Only a starting or listening test holds the capture; finish has already asked it to stop.
    if (isRunning()) services_.capture.stop({});
}

void MicrophoneTest::start(std::optional<AudioDeviceId> device) {
    if (isRunning()) cancel();
    const std::uint64_t run = ++run_;
    phase_ = Phase::starting;
    level_ = 0.0f;
    loudest_ = 0.0f;
    error_.clear();
    // Drops earlier samples so they cannot count toward this test's level.
    services_.capture.buffer().clear();
    changed();
    services_.capture.start(device, lifetime_.guard([this, run](Result<void, AudioCaptureError> result) {
        if (run != run_ || phase_ != Phase::starting) {
            // Cancelled while the capture opened: close it again, unless a
            // recording or a newer test holds it now.
            const bool free = !services_.isCaptureFree || services_.isCaptureFree();
            // Stops the capture only if it opened, no recording holds it and no newer test is
            // starting or listening on it.
            if (result.ok() && free && !isRunning()) services_.capture.stop({});
            return;
        }
        if (!result.ok()) {
            error_ = result.error().description();
            phase_ = Phase::failed;
            changed();
            return;
        }
        listen(run);
    }));
}

void MicrophoneTest::listen(std::uint64_t run) {
    phase_ = Phase::listening;
    levelTimer_ = ScopedTimer(services_.loop, services_.loop.startRepeating(kLevelInterval, [this] { measure(); }));
    // After kLength the verdict is heard if any sample reached kHeard (0.02), else silent; the run
    // check ignores a test already ended.
    endTimer_ = ScopedTimer(services_.loop, services_.loop.postDelayed(kLength, [this, run] {
        if (run == run_) finish(loudest_ >= kHeard ? Phase::heard : Phase::silent);
    }));
    changed();
}

void MicrophoneTest::measure() {
    level_ = services_.capture.buffer().currentLevel();
    loudest_ = std::max(loudest_, level_);
    changed();
}

void MicrophoneTest::finish(Phase verdict) {
    levelTimer_.reset();
    endTimer_.reset();
    // Makes a still-pending start callback or end timer of this test do nothing.
    ++run_;
    phase_ = verdict;
    level_ = 0.0f;
    // The handle lets the callback see whether the test still exists; the buffer is cleared only
    // when no test is running and no recording holds the capture.
    services_.capture.stop([this, lifetime = lifetime_.handle()] {
        // What the test heard is not kept anywhere; a recording that started
        // meanwhile owns the buffer, and its audio stays.
        if (!lifetime.alive() || isRunning()) return;
        if (!services_.isCaptureFree || services_.isCaptureFree()) services_.capture.buffer().clear();
    });
    changed();
}

void MicrophoneTest::cancel() {
    if (!isRunning()) return;
    finish(Phase::idle);
}

void MicrophoneTest::yieldToRecording() {
    if (!isRunning()) return;
    levelTimer_.reset();
    endTimer_.reset();
    // Unlike finish, the capture keeps running and its buffer is untouched; only the timers and
    // the run end.
    ++run_;
    phase_ = Phase::idle;
    level_ = 0.0f;
    changed();
}

std::string MicrophoneTest::statusText() const {
    switch (phase_) {
    case Phase::idle: return "Say a few words to check that the microphone hears you.";
    case Phase::starting: return "Opening the microphone…";
    case Phase::listening: return "Speak now…";
    case Phase::heard: return "The microphone hears you.";
    case Phase::silent:
        return "Nothing heard. Check that the microphone is not muted and that the right input is chosen.";
    case Phase::failed: return "The microphone could not be opened: " + error_;
    }
    return {};
}

}  // namespace quillmere

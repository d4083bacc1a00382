#pragma once

// Settings' microphone test: a few seconds' capture from the chosen input
// through the same capture service the recordings use, its level shown as it
// comes, and a verdict: heard, or nothing heard. Nothing is kept: the samples
// are dropped when the test ends.
//
// The capture is the recordings' own, so a test runs only while no recording
// does, and gives way at once (without stopping anything) when one starts.
//
// Main loop only.

#include "audio/AudioCapture.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"

#include <functional>
#include <optional>
#include <string>

namespace quillmere {

class MicrophoneTest {
public:
    static constexpr Duration kLength = std::chrono::seconds(5);
    static constexpr Duration kLevelInterval = std::chrono::milliseconds(100);
    // A level (0..1, as the capture buffer measures it) at or above this is sound.
    static constexpr float kHeard = 0.02f;

    enum class Phase { idle, starting, listening, heard, silent, failed };

    struct Services {
        MainLoop& loop;
        MicAudioCapture& capture;
        // True while no recording holds the capture; none: always.
        std::function<bool()> isCaptureFree;
    };

    explicit MicrophoneTest(Services services);
    ~MicrophoneTest();
    MicrophoneTest(const MicrophoneTest&) = delete;
    MicrophoneTest& operator=(const MicrophoneTest&) = delete;

    // Starts a test of `device` (the default input when none); a test under
    // way starts again.
    void start(std::optional<AudioDeviceId> device);
    // Ends a test early and drops what it heard.
    void cancel();
    // A recording takes the capture over: the test ends without touching it.
    void yieldToRecording();

    Phase phase() const { return phase_; }
    bool isRunning() const { return phase_ == Phase::starting || phase_ == Phase::listening; }
    // The latest level and the loudest so far, 0..1.
    float level() const { return level_; }
    float loudest() const { return loudest_; }
    // Why the capture could not start (failed), for the user.
    const std::string& error() const { return error_; }
    // A sentence that says where the test is.
    std::string statusText() const;

    // Told after every change (phase or level).
    std::function<void()> onChange;

private:
    void listen(std::uint64_t run);
    void measure();
    void finish(Phase verdict);
    void changed() {
        if (onChange) onChange();
    }

    Services services_;
    Phase phase_ = Phase::idle;
    float level_ = 0.0f;
    float loudest_ = 0.0f;
    std::string error_;
    std::uint64_t run_ = 0;
    ScopedTimer levelTimer_;
    ScopedTimer endTimer_;
    Lifetime lifetime_;
};

}  // namespace quillmere

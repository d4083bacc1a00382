#pragma once

// Plays the short chime that tells the user a recording has started, on the
// audio server's default output. The chime is generated here (two rising
// tones, 0.25 s in all), so nothing is shipped or looked up.
//
// It is over before system-audio capture begins (1.5 s after the microphone),
// so our own capture of the default output never records it. Playing happens
// on a thread of its own: play() returns at once and never blocks the main
// loop; a chime asked for while one still plays is dropped.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {

class PulseChimePlayer {
public:
    static constexpr int kSampleRate = 48'000;

    // `server`: a PulseAudio server address; empty for the user's default.
    explicit PulseChimePlayer(std::string server = {});
    // Waits for a chime still playing (at most its length plus the server's latency).
    ~PulseChimePlayer();
    PulseChimePlayer(const PulseChimePlayer&) = delete;
    PulseChimePlayer& operator=(const PulseChimePlayer&) = delete;

    void play();

    // The chime's samples: 32-bit float, mono, kSampleRate.
    static std::vector<float> chimeSamples();

private:
    void playOnce();

    std::string server_;
    std::vector<float> chime_;
    std::mutex mutex_;
    std::thread player_;
    std::atomic<bool> playing_{false};
};

}  // namespace quillmere

/*
 * Makes the start chime as two rising sine tones with faded edges, and plays it over a blocking
 * libpulse simple connection on a thread of its own. playing_ allows one chime at a time, and the
 * destructor joins the last player thread.
 */
#include "audio/PulseChimePlayer.h"

#include "platform/Log.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace quillmere {
namespace {

const Logger& chimeLog() {
    static const Logger log("RecordingCoordinator");
    return log;
}

struct SimpleFree {
    void operator()(pa_simple* simple) const { pa_simple_free(simple); }
};

// For example, at 48 kHz 0.11 s gives 5280 samples and the 12 ms fade gives 576. The first and
// last 576 samples ramp linearly, and the middle plays at 0.25 amplitude.
void appendTone(std::vector<float>& samples, double frequency, double seconds) {
    constexpr double kFadeSeconds = 0.012;
    constexpr double kAmplitude = 0.25;
    const auto count = static_cast<size_t>(seconds * PulseChimePlayer::kSampleRate);
    const auto fade = static_cast<size_t>(kFadeSeconds * PulseChimePlayer::kSampleRate);
    for (size_t i = 0; i < count; ++i) {
        // Soft edges: a tone that starts or stops abruptly clicks.
        const double edge = std::min({1.0, static_cast<double>(i) / static_cast<double>(fade),
                                      static_cast<double>(count - i) / static_cast<double>(fade)});
        const double t = static_cast<double>(i) / PulseChimePlayer::kSampleRate;
        samples.push_back(static_cast<float>(kAmplitude * edge * std::sin(2.0 * std::numbers::pi * frequency * t)));
    }
}

}  // namespace

PulseChimePlayer::PulseChimePlayer(std::string server) : server_(std::move(server)), chime_(chimeSamples()) {}

PulseChimePlayer::~PulseChimePlayer() {
    std::lock_guard lock(mutex_);
    if (player_.joinable()) player_.join();
}

// 5280 samples at 880 Hz, then 6720 at 1318.5 Hz: 12000 samples, 0.25 s in all.
std::vector<float> PulseChimePlayer::chimeSamples() {
    std::vector<float> samples;
    appendTone(samples, 880.0, 0.11);
    appendTone(samples, 1318.5, 0.14);
    return samples;
}

void PulseChimePlayer::play() {
    std::lock_guard lock(mutex_);
    // A request while a chime plays is dropped. playing_ is cleared by the player thread itself,
    // after playOnce() returns.
    if (playing_.exchange(true)) return;
    if (player_.joinable()) player_.join();  // the previous chime, already over
    player_ = std::thread([this] {
        playOnce();
        playing_ = false;
    });
}

void PulseChimePlayer::playOnce() {
    // Float32 native-endian mono at kSampleRate matches chimeSamples(), so chime_ is written as it
    // is.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kSampleRate, 1};
    int error = 0;
    // An empty server_ passes null, which pa_simple_new takes as the default server.
    std::unique_ptr<pa_simple, SimpleFree> stream(pa_simple_new(server_.empty() ? nullptr : server_.c_str(),
                                                                "Quillmere", PA_STREAM_PLAYBACK, nullptr,
                                                                "Recording started", &spec, nullptr, nullptr, &error));
    if (!stream) {
        // A missing sound is no reason to disturb the recording.
        chimeLog().info("Start sound not played: {}", std::string(pa_strerror(error)));
        return;
    }
    // pa_simple_drain blocks until the server has played everything. That is why playing runs on
    // its own thread and why the destructor may wait.
    if (pa_simple_write(stream.get(), chime_.data(), chime_.size() * sizeof(float), &error) < 0 ||
        pa_simple_drain(stream.get(), &error) < 0) {
        chimeLog().info("Start sound not played: {}", std::string(pa_strerror(error)));
    }
}

}  // namespace quillmere

/*
 * frameLevels turns samples into 20 ms dBFS levels, and mayHoldSpeech feeds them in time order to
 * a SpeechGate whose floor starts at the tenth-percentile level. Each frame call first settles the
 * open or closed state against the current floor and only then moves the floor.
 */
#include "samples/SpeechGate.h"

#include "samples/AudioRMS.h"

#include <algorithm>
#include <cmath>

namespace quillmere {

namespace {

constexpr float kSilenceDb = -120.0f;

int framesFor(double seconds) {
    // Never less than one frame; with the defaults, attack takes 3 frames and hang takes 40.
    return std::max(1, static_cast<int>(std::lround(seconds / SpeechGate::kFrameSeconds)));
}

}  // namespace

SpeechGate::SpeechGate(float initialFloorDb, SpeechGateSettings settings)
    : settings_(settings), floorDb_(initialFloorDb) {}

bool SpeechGate::frame(float levelDb) {
    // With the defaults and a floor of −70 dB, the gate opens at −61 and stays open down to −66.
    // The fixed quietest-speech limits take over only below a floor of −71 dB.
    const float openAt = std::max(floorDb_ + settings_.openAboveFloorDb, settings_.quietestSpeechDb);
    const float stayAt =
        std::max(floorDb_ + settings_.closeAboveFloorDb,
                 settings_.quietestSpeechDb - (settings_.openAboveFloorDb - settings_.closeAboveFloorDb));
    if (open_) {
        framesBelow_ = levelDb >= stayAt ? 0 : framesBelow_ + 1;
        if (framesBelow_ >= framesFor(settings_.hangSeconds)) {
            open_ = false;
            framesAbove_ = 0;
        }
    } else {
        framesAbove_ = levelDb >= openAt ? framesAbove_ + 1 : 0;
        if (framesAbove_ >= framesFor(settings_.attackSeconds)) {
            open_ = true;
            framesBelow_ = 0;
        }
    }
    // The floor follows a quieter frame at once and a louder one slowly.
    const auto rise = static_cast<float>(settings_.floorRiseDbPerSecond * kFrameSeconds);
    // With the defaults the floor rises at most 0.06 dB a frame, and never past the frame's own
    // level.
    floorDb_ = levelDb < floorDb_ ? levelDb : std::min(levelDb, floorDb_ + rise);
    return open_;
}

std::vector<float> frameLevels(std::span<const float> samples) {
    std::vector<float> levels;
    levels.reserve((samples.size() + SpeechGate::kFrameSamples - 1) / SpeechGate::kFrameSamples);
    for (size_t from = 0; from < samples.size(); from += SpeechGate::kFrameSamples) {
        const float rms = audioRMS(samples.subspan(from, std::min(SpeechGate::kFrameSamples, samples.size() - from)));
        levels.push_back(rms > 0.0f ? std::max(kSilenceDb, 20.0f * std::log10(rms)) : kSilenceDb);
    }
    return levels;
}

bool mayHoldSpeech(std::span<const float> samples, const SpeechGateSettings& settings) {
    const std::vector<float> levels = frameLevels(samples);
    if (levels.empty()) return false;
    std::vector<float> sorted = levels;
    // Index size / 10 is found on a copy, because the gate must see the levels in time order. For
    // example, 50 frames start the floor at the sixth quietest.
    const auto tenth = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 10);
    std::nth_element(sorted.begin(), tenth, sorted.end());
    SpeechGate gate(*tenth, settings);
    return std::ranges::any_of(levels, [&gate](float level) { return gate.frame(level); });
}

}  // namespace quillmere

#pragma once

// Whether a stretch of audio may hold speech, by its energy alone, so that
// silence and steady noise are never handed to the recognizer.
//
// The gate follows the audio in 20 ms frames. It tracks the noise floor (it
// drops at once to a quieter frame and creeps up slowly, so a steady hum or
// fan becomes the floor while the short gaps between words keep pulling it
// back down under speech). It opens when the level stays clearly above the
// floor for a few frames, and closes only after the level has stayed close to
// the floor for a while: the two thresholds and the hang time are its
// hysteresis, so a pause between words does not close it and a single click
// does not open it. Only the level relative to the floor counts, down to a
// fixed quietest level, so quiet speech in a quiet room opens it as loud
// speech does.

#include <cstddef>
#include <span>
#include <vector>

namespace quillmere {

struct SpeechGateSettings {
    float openAboveFloorDb = 9.0f;    // a frame this far above the floor may open the gate
    float closeAboveFloorDb = 4.0f;   // while open, a frame this far above it keeps it open
    float quietestSpeechDb = -62.0f;  // dBFS; nothing quieter opens the gate
    double attackSeconds = 0.06;      // how long the level must stay up to open
    double hangSeconds = 0.8;         // how long it must stay down to close
    double floorRiseDbPerSecond = 3.0;
};

class SpeechGate {
public:
    static constexpr size_t kFrameSamples = 320;  // 20 ms at 16 kHz
    static constexpr double kFrameSeconds = 0.02;

    explicit SpeechGate(float initialFloorDb, SpeechGateSettings settings = {});

    // Feeds the next frame's level (dBFS); returns whether the gate is open
    // after it.
    bool frame(float levelDb);
    bool isOpen() const { return open_; }
    float floorDb() const { return floorDb_; }

private:
    SpeechGateSettings settings_;
    float floorDb_;
    bool open_ = false;
    int framesAbove_ = 0;  // consecutive frames above the opening threshold
    int framesBelow_ = 0;  // consecutive frames near the floor while open
};

// The level in dBFS of each 20 ms frame of `samples` (the last frame may be
// shorter); digital silence is -120.
std::vector<float> frameLevels(std::span<const float> samples);

// Whether the gate opens anywhere in `samples`, its floor starting at the
// level of the quietest tenth of their frames (so speech right at the start
// counts as well as speech after a pause).
bool mayHoldSpeech(std::span<const float> samples, const SpeechGateSettings& settings = {});

}  // namespace quillmere

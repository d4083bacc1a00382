#pragma once

// How fast each speech model runs on this computer, and what follows from
// it: which model writes the live transcript, which one the finished
// meeting's text, and which model a new installation starts with.
//
// Speeds are real-time factors: seconds of processing per second of audio
// (0.25 means a minute of audio takes 15 s). They are measured per model
// file, so a replaced file of the same name is measured again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// A model file as measured: its name and size. The key is what the
// measurements are stored under.
struct ModelFileIdentity {
    std::string fileName;  // e.g. "ggml-small.en.bin"
    std::uint64_t size = 0;

    std::string key() const { return fileName + ":" + std::to_string(size); }
    bool operator==(const ModelFileIdentity&) const = default;
};

// The slowest real-time factor at which a model still keeps up live. A live
// chunk of 30 s advances by 25 s, so the chunk passes decode 1.2 s of audio
// per second recorded; the previews take up to a fifth of a core besides;
// and the call itself, the capture and the desktop run beside the
// recognizer. At 0.5 the recognizer is busy about 0.6 + 0.2 of the time on
// its core, which leaves room for a busy moment without a backlog that keeps
// growing.
inline constexpr double kLiveRealTimeFactorLimit = 0.5;

// Whether a model measured at `realTimeFactor` keeps up with a recording.
constexpr bool keepsUpLive(double realTimeFactor) { return realTimeFactor <= kLiveRealTimeFactorLimit; }

// "about 0.4× real time": for the settings, next to the model's name.
std::string speedDescription(double realTimeFactor);

// How accurate a model file's model is, from its size class: tiny 0, base 1,
// small 2, medium 3, large 4. Quantized files rank with their size class.
// Unknown names rank -1.
int accuracyRank(std::string_view fileName);
// The same from the number of encoder layers a model file's header states.
int accuracyRankOfLayers(int audioLayers);

// A model on this computer, as the decisions see it.
struct ModelCandidate {
    std::string name;                      // what the transcription service loads
    int accuracy = 0;                      // accuracyRank of its file
    std::optional<double> realTimeFactor;  // none until measured

    bool operator==(const ModelCandidate&) const = default;
};

// Which model transcribes during a recording and which one writes the
// finished meeting.
struct LiveModelPlan {
    std::string liveModel;
    std::string finalModel;
    // The live model is not the chosen one: once the recording stops, the
    // chosen model transcribes it again and its text replaces the live text.
    bool improveAfterRecording = false;

    bool operator==(const LiveModelPlan&) const = default;
};

// The chosen model records live when it keeps up, or when nothing says it
// does not (not measured yet) or no model is faster. Otherwise the fastest
// model present records live (the measured ones by their speed; an
// unmeasured one only when none other is measured, the least accurate
// first, as smaller models run faster) and the chosen one writes the final
// text afterwards.
LiveModelPlan planLiveModels(const ModelCandidate& chosen, const std::vector<ModelCandidate>& present);

// The model a new installation starts with: the most accurate measured one
// that keeps up live (the faster of equals), else the fastest measured one.
// None while nothing is measured.
std::optional<std::string> defaultModelForNewInstall(const std::vector<ModelCandidate>& present);

// A new installation's default model, once the measurements settle it:
// `configured` (the built-in default) while it keeps up; once it is measured
// too slow, or a less accurate model is (a more accurate one runs slower
// still), the most accurate measured model that keeps up. None while the
// measurements do not settle it yet.
std::optional<std::string> settledDefaultModel(const ModelCandidate& configured,
                                               const std::vector<ModelCandidate>& present);

}  // namespace quillmere

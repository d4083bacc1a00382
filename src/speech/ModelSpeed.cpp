/*
 * Turns measured real-time factors into choices of model. speedDescription gives the settings
 * text, and the two rank functions give an accuracy class from a file name or from a header's
 * layer count. planLiveModels, defaultModelForNewInstall and settledDefaultModel compare
 * ModelCandidate values through keepsUpLive and the fasterThan order. settledDefaultModel hands
 * over to defaultModelForNewInstall once the configured model is known to be too slow.
 */
#include "speech/ModelSpeed.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

namespace quillmere {

std::string speedDescription(double realTimeFactor) {
    char number[32];
    if (!std::isfinite(realTimeFactor) || realTimeFactor <= 0.0) return "speed unknown";
    // Each cut-off sits where the next format would round up: 9.94 prints "9.9" with "%.1f", while
    // 9.95 would print "10.0" and so takes "%.0f", giving "10".
    if (realTimeFactor < 0.095) {
        // Two significant digits: "about 0.05× real time".
        std::snprintf(number, sizeof number, "%.2g", realTimeFactor);
    } else if (realTimeFactor < 9.95) {
        std::snprintf(number, sizeof number, "%.1f", realTimeFactor);
    } else {
        std::snprintf(number, sizeof number, "%.0f", realTimeFactor);
    }
    return std::string("about ") + number + "\u00d7 real time";
}

int accuracyRank(std::string_view fileName) {
    if (fileName.starts_with("ggml-")) fileName.remove_prefix(5);
    static constexpr std::array<std::pair<std::string_view, int>, 5> kClasses{
        {{"tiny", 0}, {"base", 1}, {"small", 2}, {"medium", 3}, {"large", 4}}};
    for (const auto& [prefix, rank] : kClasses) {
        if (!fileName.starts_with(prefix)) continue;
        const auto rest = fileName.substr(prefix.size());
        // The size word must end there or be followed by '.' or '-': "small.en" ranks 2,
        // "large-v3" ranks 4 and "tiny.en-q5_1" ranks 0, while "smaller" ranks -1.
        if (rest.empty() || rest[0] == '.' || rest[0] == '-') return rank;
    }
    return -1;
}

int accuracyRankOfLayers(int audioLayers) {
    if (audioLayers <= 0) return -1;
    // A depth ranks with the first bound it does not exceed, so 12 layers rank 2, 13 to 24 rank 3
    // and 32 rank 4.
    if (audioLayers <= 4) return 0;
    if (audioLayers <= 6) return 1;
    if (audioLayers <= 12) return 2;
    if (audioLayers <= 24) return 3;
    return 4;
}

namespace {

// Whether `a` runs live before `b`: measured before unmeasured; among the
// measured the faster (the more accurate of equals); among the unmeasured
// the less accurate.
bool fasterThan(const ModelCandidate& a, const ModelCandidate& b) {
    if (a.realTimeFactor.has_value() != b.realTimeFactor.has_value()) return a.realTimeFactor.has_value();
    if (a.realTimeFactor) {
        if (*a.realTimeFactor != *b.realTimeFactor) return *a.realTimeFactor < *b.realTimeFactor;
        return a.accuracy > b.accuracy;
    }
    return a.accuracy < b.accuracy;
}

}  // namespace

LiveModelPlan planLiveModels(const ModelCandidate& chosen, const std::vector<ModelCandidate>& present) {
    LiveModelPlan plan{chosen.name, chosen.name, false};
    // When the chosen model is unmeasured or fast enough, it writes both texts and nothing is
    // transcribed again.
    if (!chosen.realTimeFactor || keepsUpLive(*chosen.realTimeFactor)) return plan;

    const ModelCandidate* fastest = nullptr;
    for (const auto& candidate : present) {
        if (candidate.name == chosen.name) continue;
        // fasterThan puts a measured model before any unmeasured one, so an unmeasured model is
        // picked only when no other model is measured.
        if (fastest == nullptr || fasterThan(candidate, *fastest)) fastest = &candidate;
    }
    if (fastest == nullptr) return plan;
    // A model measured slower than the chosen one, or an unmeasured one that
    // is not smaller, would be no faster.
    if (fastest->realTimeFactor ? *fastest->realTimeFactor >= *chosen.realTimeFactor
                                : fastest->accuracy >= chosen.accuracy) {
        return plan;
    }
    // For example, a chosen model at 0.8 and another at 0.3: the other records live and the chosen
    // one transcribes again afterwards. Had the fastest other model been at 0.9, the chosen one
    // would have kept both roles.
    plan.liveModel = fastest->name;
    plan.improveAfterRecording = true;
    return plan;
}

std::optional<std::string> defaultModelForNewInstall(const std::vector<ModelCandidate>& present) {
    const ModelCandidate* best = nullptr;
    const ModelCandidate* fastest = nullptr;
    for (const auto& candidate : present) {
        if (!candidate.realTimeFactor) continue;
        if (fastest == nullptr || fasterThan(candidate, *fastest)) fastest = &candidate;
        if (!keepsUpLive(*candidate.realTimeFactor)) continue;
        // Among models that keep up, higher accuracy wins, then the lower factor, and on a full
        // tie the earlier one in `present` stays; fastest covers every measured model, so a list
        // where none keeps up still yields one.
        if (best == nullptr || candidate.accuracy > best->accuracy ||
            (candidate.accuracy == best->accuracy && *candidate.realTimeFactor < *best->realTimeFactor)) {
            best = &candidate;
        }
    }
    if (best != nullptr) return best->name;
    if (fastest != nullptr) return fastest->name;
    return std::nullopt;
}

std::optional<std::string> settledDefaultModel(const ModelCandidate& configured,
                                               const std::vector<ModelCandidate>& present) {
    std::optional<double> measured = configured.realTimeFactor;
    for (const auto& candidate : present) {
        // A measurement of the configured name in `present` replaces the candidate's own factor;
        // the last one found counts.
        if (candidate.name == configured.name && candidate.realTimeFactor) measured = candidate.realTimeFactor;
    }
    if (measured) {
        if (keepsUpLive(*measured)) return configured.name;
        return defaultModelForNewInstall(present);
    }
    // The configured model is not measured (not on disk yet, say): a less
    // accurate model measured too slow settles it without waiting.
    const int configuredAccuracy = configured.accuracy;
    // For example, a configured model of accuracy 3 that is unmeasured, and a present accuracy-2
    // model measured at 0.7: the larger one would run slower still, so the choice goes to
    // defaultModelForNewInstall now.
    for (const auto& candidate : present) {
        if (candidate.realTimeFactor && !keepsUpLive(*candidate.realTimeFactor) &&
            candidate.accuracy < configuredAccuracy) {
            return defaultModelForNewInstall(present);
        }
    }
    // Nothing slower is known yet, so the measurements do not settle the choice.
    return std::nullopt;
}

}  // namespace quillmere

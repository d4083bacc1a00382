/*
 * Keeps a map from model-file key to measured real-time factor under one user-defaults key. Values
 * that are not positive, finite numbers are rejected on write and ignored on read.
 */
#include "settings/ModelSpeedStore.h"

#include "settings/UserDefaults.h"

#include <cmath>

namespace quillmere {

namespace {

// Rejects NaN, infinity, zero and negatives.
bool isFactor(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

std::optional<double> ModelSpeedStore::realTimeFactor(const std::string& fileKey) const {
    const auto speeds = defaults_.object(kKey);
    if (!speeds) return std::nullopt;
    const auto found = speeds->find(fileKey);
    if (found == speeds->end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!isFactor(value)) return std::nullopt;
    return value;
}

bool ModelSpeedStore::record(const std::string& fileKey, double realTimeFactor) {
    if (!isFactor(realTimeFactor)) return false;
    // Reads the whole map, changes one entry and writes it all back, so the other models'
    // measurements are kept.
    auto speeds = defaults_.object(kKey).value_or(nlohmann::json::object());
    speeds[fileKey] = realTimeFactor;
    return defaults_.set(kKey, std::move(speeds));
}

bool ModelSpeedStore::clear() { return defaults_.remove({kKey}); }

}  // namespace quillmere

#pragma once

// The speed of each model file measured on this computer, kept in the user
// defaults so that it is measured once, not at every start. Keyed by the
// model file's name and size: a file replaced by another of the same name
// is measured again.

#include <optional>
#include <string>

namespace quillmere {

class UserDefaults;

class ModelSpeedStore {
public:
    static constexpr const char* kKey = "modelSpeeds";

    // `defaults` must outlive the store.
    explicit ModelSpeedStore(UserDefaults& defaults) : defaults_(defaults) {}

    // The real-time factor stored under `fileKey`; none when nothing (or
    // something that is not a positive number) is stored.
    std::optional<double> realTimeFactor(const std::string& fileKey) const;
    // Stores a measurement; false (logged) when the file could not be written
    // or the factor is not a positive number.
    bool record(const std::string& fileKey, double realTimeFactor);
    // Forgets every measurement (the next start measures again).
    bool clear();

private:
    UserDefaults& defaults_;
};

}  // namespace quillmere

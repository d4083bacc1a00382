#pragma once

// A small persistent key-value store for preferences outside the settings file
// (the onboarding step) and for the settings of releases that kept them here.
// One JSON object in a file; every change is written at once, atomically.
// A file that cannot be parsed is moved aside on first use, never overwritten.
// Main thread only.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);

    bool contains(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;     // only string values
    std::optional<bool> boolean(const std::string& key) const;           // only true/false
    std::optional<std::int64_t> integer(const std::string& key) const;   // only integers
    std::optional<nlohmann::json> object(const std::string& key) const;  // only JSON objects

    // Both return false (and log) when the file cannot be written; the value
    // in memory changes either way.
    bool set(const std::string& key, nlohmann::json value);
    bool remove(std::initializer_list<std::string_view> keys);

    const std::filesystem::path& file() const { return file_; }

private:
    bool write();

    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace quillmere

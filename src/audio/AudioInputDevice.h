#pragma once

// An input device as the rest of the application sees it. On PulseAudio: a
// source that is not the monitor of a sink; `uid` is the source name (stable
// across reconnections and server restarts), `id` its index (valid while the
// source exists), `name` its description.

#include <cstdint>
#include <functional>
#include <string>

namespace quillmere {

using AudioDeviceId = std::uint32_t;

struct AudioInputDevice {
    AudioDeviceId id = 0;
    std::string uid;
    std::string name;

    bool operator==(const AudioInputDevice& other) const = default;
};

}  // namespace quillmere

template <>
struct std::hash<quillmere::AudioInputDevice> {
    size_t operator()(const quillmere::AudioInputDevice& device) const noexcept {
        size_t h = std::hash<std::uint32_t>()(device.id);
        h = h * 31 + std::hash<std::string>()(device.uid);
        return h * 31 + std::hash<std::string>()(device.name);
    }
};

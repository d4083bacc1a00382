#pragma once

// Which audio source dominated a stretch of audio: the user's microphone or
// what other applications played.

#include <optional>
#include <string_view>

namespace quillmere {

enum class AudioChannel { mic, system };

constexpr std::string_view rawValue(AudioChannel channel) { return channel == AudioChannel::mic ? "mic" : "system"; }

// Exact match only: "Mic" is not a channel.
constexpr std::optional<AudioChannel> audioChannelFromRawValue(std::string_view raw) {
    if (raw == "mic") return AudioChannel::mic;
    if (raw == "system") return AudioChannel::system;
    return std::nullopt;
}

}  // namespace quillmere

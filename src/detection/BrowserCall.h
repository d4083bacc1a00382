#pragma once

// What the audio streams of a browser say about a call in one of its pages.
// A browser is in a call while it records the microphone and plays audio at
// the same time: music alone plays, a voice memo alone records. The title
// comes from the playing streams' own names when one names the call; a
// browser's history and tabs are never read.

#include "detection/MicrophoneActivity.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Whether `pids` (one application's processes) record and play at once.
bool isInCall(const std::vector<pid_t>& pids, const std::vector<pid_t>& recording,
              const std::vector<PlaybackStream>& playing);

// The streams of `playing` that belong to `pids`.
std::vector<PlaybackStream> streamsOf(const std::vector<pid_t>& pids, const std::vector<PlaybackStream>& playing);

// The name of the call among a browser's playback streams, streams with the
// role of a call ("phone", "communication") first; nullopt when every name is
// one a browser gives any stream ("Playback", "AudioStream", its own name).
// Control characters are dropped, white space collapsed, and the name kept
// to `maximumLength` bytes without cutting a character.
std::optional<std::string> callTitle(const std::vector<PlaybackStream>& streams, std::string_view browserName,
                                     size_t maximumLength = 80);

}  // namespace quillmere

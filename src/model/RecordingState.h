#pragma once

#include <string_view>

namespace quillmere {

// The phase of the one recording that can run at a time. A stop passes through
// exporting, then processing, then idle.
enum class RecordingState { idle, recording, paused, processing, exporting };

// Processing or exporting: the previous meeting is still being finished.
constexpr bool isFinishingMeeting(RecordingState state) {
    return state == RecordingState::processing || state == RecordingState::exporting;
}

constexpr std::string_view toString(RecordingState state) {
    switch (state) {
    case RecordingState::idle: return "idle";
    case RecordingState::recording: return "recording";
    case RecordingState::paused: return "paused";
    case RecordingState::processing: return "processing";
    case RecordingState::exporting: return "exporting";
    }
    return "idle";
}

// The live indicator of the chunk loop.
enum class LiveTranscriptionState { listening, speechDetected, previewing };

}  // namespace quillmere

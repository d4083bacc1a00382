#pragma once

// The audio server's answer to "does another process record from the default
// input, and who plays", for meeting detection. Header only, so quillmere_integration does
// not link the audio library: whoever creates the monitor links it anyway.

#include "audio/AudioCapture.h"
#include "detection/MicrophoneActivity.h"

namespace quillmere {

class InputUseMicrophoneActivity final : public MicrophoneActivity {
public:
    explicit InputUseMicrophoneActivity(const InputUseMonitor& monitor) : monitor_(monitor) {}
    bool isInUseByOtherProcess() override { return monitor_.isDefaultInputInUseByOtherProcess(); }
    std::vector<pid_t> inputStreamProcesses() override { return monitor_.inputStreamProcesses(); }
    std::vector<PlaybackStream> playbackStreams() override {
        std::vector<PlaybackStream> streams;
        for (auto& stream : monitor_.playbackStreams()) {
            streams.push_back({stream.processId, std::move(stream.mediaName), std::move(stream.mediaRole),
                               std::move(stream.applicationName)});
        }
        return streams;
    }

private:
    const InputUseMonitor& monitor_;
};

}  // namespace quillmere

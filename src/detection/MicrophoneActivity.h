#pragma once

// Who records from the microphone, for meeting detection. The audio
// capture's server monitor answers it (InputUseMicrophoneActivity.h); tests
// use a fake.

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillmere {

// One stream that plays to an output, as the audio server describes it.
// The names come from the playing application and are not to be trusted.
struct PlaybackStream {
    pid_t processId = 0;
    std::string mediaName;        // "media.name", e.g. "Playback" or a call's name
    std::string mediaRole;        // "media.role", e.g. "phone", "communication", "music"
    std::string applicationName;  // "application.name"

    bool operator==(const PlaybackStream&) const = default;
};

class MicrophoneActivity {
public:
    virtual ~MicrophoneActivity() = default;
    // True while a process other than this one records from the default
    // input. Our own recording does not count, so detection keeps working
    // while we record. Cheap: called on the main loop every few seconds.
    virtual bool isInUseByOtherProcess() = 0;
    // The processes other than this one with a recording stream open on any
    // input (not on the monitor of an output), paused streams included. A
    // meeting client holds one for as long as its call runs, muted or not.
    virtual std::vector<pid_t> inputStreamProcesses() = 0;
    // The streams of processes other than this one that play to any output;
    // corked (paused) streams are left out: they play nothing.
    virtual std::vector<PlaybackStream> playbackStreams() = 0;
};

}  // namespace quillmere

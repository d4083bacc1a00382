#pragma once

// Who records from the microphone, for meeting detection. The audio
// capture's server monitor answers it (InputUseMicrophoneActivity.h); tests
// use a fake.

#include <sys/types.h>

#include <vector>

namespace quillmere {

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
};

}  // namespace quillmere

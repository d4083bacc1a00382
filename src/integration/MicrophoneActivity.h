#pragma once

// Whether another process records from the default input, for meeting
// detection. The audio capture's server monitor answers it
// (InputUseMicrophoneActivity.h); tests use a fake.

namespace quillmere {

class MicrophoneActivity {
public:
    virtual ~MicrophoneActivity() = default;
    // True while a process other than this one records from the default
    // input. Our own recording does not count, so detection keeps working
    // while we record. Cheap: called on the main loop every few seconds.
    virtual bool isInUseByOtherProcess() = 0;
};

}  // namespace quillmere

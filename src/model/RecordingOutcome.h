#pragma once

#include "model/Uuid.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere {

// How a finished recording ended: what the status answer reports once a stop
// has settled, so that a caller can tell a saved meeting from one that only
// lives in the recovery copy.
struct RecordingOutcome {
    enum class Kind {
        saved,     // its transcript file was written
        notSaved,  // the file could not be written
        empty,     // nothing was said or noted: no file
    };
    Uuid meetingId;  // the recording's meeting (Meeting::id while it ran)
    Kind kind = Kind::empty;
    std::optional<std::filesystem::path> file;  // saved: the transcript
    std::string error;                          // notSaved: why
    // notSaved: the meeting was kept in the autosave and the next start writes it.
    bool keptForRecovery = false;
};

}  // namespace quillmere

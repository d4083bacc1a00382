#pragma once

// What `quillmere stop` reports. The application answers the stop at once and
// writes the meeting's file afterwards, so the command follows the status
// answer until the recording it stopped has an outcome, and only then says
// whether the meeting was saved.

#include "platform/Result.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace quillmere {

struct StopWait {
    // One status answer (GET /api/v1/status), or why there is none.
    std::function<Result<nlohmann::json, std::string>()> status;
    // Waits between two status answers (a real sleep; tests count instead).
    std::function<void(std::chrono::milliseconds)> sleep;
    std::chrono::milliseconds interval{200};
    // How long the file may take; the whole-transcript pass of a long meeting
    // runs first.
    std::chrono::milliseconds patience{std::chrono::minutes(3)};
};

// The status's "lastRecording" of the stopped meeting `meetingId` (as the stop
// answer named it; empty: whichever recording finished last), or why it could
// not be learned: the application went away, it settled another recording,
// or patience ran out.
Result<nlohmann::json, std::string> waitForStopOutcome(const StopWait& wait, std::string_view meetingId);

// Prints the outcome and returns the exit status: 0 when the meeting was saved
// or had nothing to save, 1 when it was not saved.
int reportStopOutcome(const nlohmann::json& outcome, std::ostream& out, std::ostream& err);

}  // namespace quillmere

/*
 * Polls the application's status until the stopped recording has an outcome, then turns that
 * outcome into a message and an exit code. waitForStopOutcome gets each status answer and each
 * pause through the StopWait callbacks, so it does no I/O of its own. It measures elapsed time by
 * adding the interval after each sleep rather than by reading a clock.
 */
#include "cli/StopOutcome.h"

#include <ostream>

namespace quillmere {

namespace {

std::string stringMember(const nlohmann::json& object, const char* key) {
    // Also checks is_object, so a status or outcome that is not an object reads every member as
    // empty.
    if (!object.is_object()) return {};
    auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return {};
    return member->get<std::string>();
}

// Only these two states mean the file is still being written; any other state means the app has
// settled.
bool isFinishing(std::string_view state) { return state == "exporting" || state == "processing"; }

}  // namespace

Result<nlohmann::json, std::string> waitForStopOutcome(const StopWait& wait, std::string_view meetingId) {
    std::chrono::milliseconds waited{0};
    while (true) {
        auto status = wait.status();
        if (!status) return fail("the app did not say whether the meeting was saved: " + status.error());
        const std::string state = stringMember(*status, "recordingState");
        const auto last = status->find("lastRecording");
        const bool hasOutcome = last != status->end() && last->is_object();
        // An outcome with the matching meetingId is returned at once, even while the app still
        // reports a finishing state.
        if (hasOutcome && !meetingId.empty() && stringMember(*last, "meetingId") == meetingId) return *last;
        if (!isFinishing(state)) {
            // With no id to match, any last recording counts once the app has settled.
            if (meetingId.empty() && hasOutcome) return *last;
            // Settled, but not as the recording we stopped: the app was restarted meanwhile.
            return fail(std::string("the app no longer knows the stopped recording; see `quillmere status`"));
        }
        // With the defaults of 200 ms and 3 minutes, waited reaches 180000 ms after 900 sleeps, so
        // the wait gives up on the 901st status answer that still shows a finishing state.
        if (waited >= wait.patience) {
            return fail("the meeting is still being saved after " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
                        " s; see `quillmere status`");
        }
        wait.sleep(wait.interval);
        waited += wait.interval;
    }
}

int reportStopOutcome(const nlohmann::json& outcome, std::ostream& out, std::ostream& err) {
    const std::string kind = stringMember(outcome, "outcome");
    if (kind == "saved") {
        const std::string file = stringMember(outcome, "file");
        out << "Recording stopped" << (file.empty() ? "" : " — saved to " + file) << "\n";
        return 0;
    }
    if (kind == "empty") {
        out << "Recording stopped — nothing was said or noted, so no transcript was written\n";
        return 0;
    }
    const std::string error = stringMember(outcome, "error");
    // keptForRecovery counts as false when absent, and any outcome other than saved or empty,
    // including a missing one, is reported with exit code 1.
    const bool kept = outcome.is_object() && outcome.value("keptForRecovery", false);
    err << "quillmere: Recording stopped, but the transcript was not saved — "
        << (kept ? "kept for recovery (it is written at the app's next start)"
                 : "and it could not be kept for recovery either")
        << (error.empty() ? "" : ": " + error) << "\n";
    return 1;
}

}  // namespace quillmere

#pragma once

// The application state in virtual time (the app tests' harness) with the
// meetings and states the interface tests need.

#include "app/AppTestHarness.h"

#include <chrono>
#include <string>
#include <vector>

namespace quillmere::testing {

inline Meeting meetingAt(std::string title, WallClock::time_point start, std::chrono::seconds length,
                         std::vector<std::string> attendees = {}, std::vector<std::string> tags = {kMeetingTag}) {
    Meeting meeting;
    meeting.title = std::move(title);
    meeting.startTime = start;
    meeting.endTime = start + length;
    meeting.attendees = std::move(attendees);
    meeting.tags = std::move(tags);
    return meeting;
}

// Puts the state into `state` the way the coordinator would leave it.
inline void enterState(AppHarness& harness, RecordingState state) {
    if (state == RecordingState::idle) {
        harness.app.setRecordingState(RecordingState::idle);
        return;
    }
    Meeting meeting;
    meeting.title = "Design review";
    meeting.startTime = harness.loop.wallNow();
    harness.app.setCurrentMeeting(meeting);
    harness.app.setFormattedElapsedTime("12:34");
    harness.app.setRecordingState(state);
}

}  // namespace quillmere::testing

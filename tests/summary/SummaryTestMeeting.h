#pragma once

// A meeting as a user would have one: a conversation with short turns, a
// notes section the user wrote (with a heading of their own), and the file
// the application writes for it.

#include "model/Meeting.h"
#include "transcripts/TranscriptMarkdown.h"

#include <chrono>
#include <string>

namespace quillmere::testing {

inline TranscriptSegment spoken(double timestamp, SpeakerLabel speaker, std::string text) {
    TranscriptSegment segment;
    segment.timestamp = timestamp;
    segment.channel = speaker.isYou() ? AudioChannel::mic : AudioChannel::system;
    segment.speaker = std::move(speaker);
    segment.text = std::move(text);
    return segment;
}

inline Meeting summaryTestMeeting() {
    Meeting meeting;
    meeting.title = "Launch sync";
    meeting.startTime = std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + std::chrono::hours(14);
    meeting.endTime = meeting.startTime + std::chrono::minutes(12);
    meeting.segments = {
        spoken(4, SpeakerLabel::you(), "Okay, let's start. The launch date is the first thing on the list."),
        spoken(11, SpeakerLabel::named("Anna"), "Marketing isn't ready, the campaign assets slipped a week."),
        spoken(19, SpeakerLabel::you(), "Then I think we move it. End of next month?"),
        spoken(23, SpeakerLabel::named("Anna"), "Yes. Let's decide that: the launch moves to the end of next month."),
        spoken(95, SpeakerLabel::named("Ben"), "I'll tell the support team by Friday so they can plan shifts."),
        spoken(130, SpeakerLabel::you(), "Good. And I'll send the notes to everyone after this call."),
        spoken(701, SpeakerLabel::others(), "Thanks, bye."),
    };
    meeting.notes = "Ask Anna about the budget.\n\n## Action items\n- my own list, not the model's";
    return meeting;
}

}  // namespace quillmere::testing

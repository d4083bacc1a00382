#pragma once

#include "model/TranscriptSegment.h"
#include "model/Uuid.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

using DateTime = std::chrono::system_clock::time_point;

inline constexpr const char* kMeetingTag = "meeting";

// One meeting, being recorded or read back from its transcript file. `id` is
// drawn anew for every in-memory record, so two reads of one file differ; match
// meetings by `outputPath` where identity across reads matters. No equality on
// purpose.
struct Meeting {
    Uuid id = Uuid::random();
    std::string title;
    DateTime startTime{};
    std::optional<DateTime> endTime;
    std::vector<std::string> attendees;
    std::optional<std::string> calendarName;
    std::optional<std::string> meetingApp;
    // The output device(s) the other side was recorded from, e.g. "Headset"
    // ("other_side:" in the front matter); none in files of older releases.
    std::optional<std::string> otherSideSource;
    std::vector<TranscriptSegment> segments;
    std::string notes;
    std::vector<std::string> tags{kMeetingTag};
    std::optional<std::filesystem::path> outputPath;
    // The kept audio's file name, in the transcript's folder ("audio:" in the front matter).
    std::optional<std::string> audioFile;
    // The language spoken, a code such as "de" ("language:" in the front
    // matter); none in files of older releases.
    std::optional<std::string> language;
    // The transcript is an English translation of what was said in
    // `language` ("translated_to: en" in the front matter).
    bool translatedToEnglish = false;
};

}  // namespace quillmere

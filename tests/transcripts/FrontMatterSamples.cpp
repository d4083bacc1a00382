// Writes transcript files for a range of titles, attendees and durations as a
// JSON array of {"markdown", "expected"}; check_front_matter_yaml.py reads
// each front matter with a real YAML parser and compares.

#include "model/DurationText.h"
#include "transcripts/TranscriptMarkdown.h"

#include <nlohmann/json.hpp>

#include <iostream>

using namespace quillmere;
using nlohmann::json;

namespace {

// Builds one sample: the file text from buildMarkdown and the values a YAML parser should read
// back. The date is fixed because every meeting here starts at base's start time. The duration is
// the formatted number of seconds between start and end, or "--:--" when the meeting has no end.
// Optional keys are added only when set or non-empty, so the expected map holds no key the front
// matter would leave out.
json sample(const Meeting& meeting) {
    json expected{{"title", meeting.title},
                  {"date", "2025-01-15T14:30:00Z"},
                  {"duration",
                   meeting.endTime
                       ? formattedDuration(std::chrono::duration<double>(*meeting.endTime - meeting.startTime).count())
                       : "--:--"}};
    if (!meeting.tags.empty()) expected["tags"] = meeting.tags;
    if (!meeting.attendees.empty()) expected["attendees"] = meeting.attendees;
    if (meeting.calendarName) expected["calendar"] = *meeting.calendarName;
    if (meeting.meetingApp) expected["meeting_app"] = *meeting.meetingApp;
    return json{{"markdown", buildMarkdown(meeting)}, {"expected", expected}};
}

}  // namespace

int main() {
    Meeting base;
    // 1736951400 seconds since the epoch is the instant in the trailing comment and in sample's
    // fixed date.
    base.startTime = DateTime(std::chrono::seconds(1736951400));  // 2025-01-15T14:30:00Z

    // Besides punctuation, the empty title and titles that YAML could read as booleans, null or
    // numbers check that each title still comes back as the same string.
    const std::vector<std::string> titles = {
        // Ordinary titles.
        "Weekly Sync",
        "Q3: Planning & Review #2",
        "Caf\u00e9 \u2615 \u2014 1:1 with Anna",
        "It's done",
        "100% done",
        "[Draft] plan",
        "@team sync",
        "- leading hyphen",
        "yes",
        "null",
        "123",
        "*starred*",
        "Meeting",
        "",
        // Titles that need the escaped form.
        "Say \"hi\"",
        "Ends with quote\"",
        "C:\\new\\tables",
        "Plan\nReview",
        "CR\r\nLF",
        "Budget --- final",
        "Project title: Alpha",
        "\ttab",
        "  padded  ",
        "Line\u2028separator",
        "Bell\x07",
    };
    // The first list is empty, so no attendees key is expected. The third list gathers names that
    // begin with or contain YAML indicator characters, or that read as scalars of other types.
    const std::vector<std::vector<std::string>> attendeeLists = {
        {},
        {"Anna Schmidt", "O'Brien, Pat", "Jos\u00e9 Garc\u00eda", "Li Wei (guest)"},
        {"Dr. Who: Guest", "#1 fan",     "Yes",   "No",         "on",         "~",
         "- dash",         "[x]",        "{y}",   "*star",      "&anchor",    "!bang",
         "'quoted'",       "\"quoted\"", "42",    "3.14",       "2025-01-15", "  padded ",
         "ends:",          "a --- b",    "",      "@handle",    "%percent",   "a # comment",
         "|pipe",          ">fold",      "`tick", "multi\nline"},
    };
    // -1 means the meeting gets no end time, so its duration is "--:--". 3599 and 3600 straddle
    // the hour boundary, and 36000 * 3 is 30 hours, past one day.
    const std::vector<int> durations = {-1, 0, 425, 3599, 3600, 3907, 36000 * 3};

    json samples = json::array();
    for (const auto& title : titles) {
        Meeting meeting = base;
        meeting.title = title;
        samples.push_back(sample(meeting));
    }
    for (size_t i = 0; i < attendeeLists.size(); ++i) {
        Meeting meeting = base;
        meeting.title = "Attendees " + std::to_string(i);
        meeting.attendees = attendeeLists[i];
        samples.push_back(sample(meeting));
    }
    for (int seconds : durations) {
        Meeting meeting = base;
        meeting.title = "Duration";
        // Only non-negative entries set endTime; the optional stays empty otherwise.
        if (seconds >= 0) meeting.endTime = meeting.startTime + std::chrono::seconds(seconds);
        samples.push_back(sample(meeting));
    }
    // The first extras sample combines a quoted calendar name, an app and tags that need quoting
    // in a flow list. The second uses plain values and empties the tags, so its expected map must
    // lack the tags key.
    Meeting extras = base;
    extras.title = "Calendar and app";
    extras.calendarName = "Work: \"Team\" calendar";
    extras.meetingApp = "Zoom";
    extras.tags = {"meeting", "a, b", "[x]", "yes"};
    samples.push_back(sample(extras));
    extras.calendarName = "Plain";
    extras.meetingApp = "Microsoft Teams";
    extras.tags = {};
    samples.push_back(sample(extras));

    // The whole output is one compact JSON line on stdout, for the Python checker to read.
    std::cout << samples.dump() << "\n";
    return 0;
}

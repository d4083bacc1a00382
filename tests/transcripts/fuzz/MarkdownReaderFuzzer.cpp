// libFuzzer target for the transcript readers and in-place edits: arbitrary
// bytes must never crash or hang them. The same bytes also become a meeting
// whose file must read back with the same metadata.

#include "platform/Utf8Text.h"
#include "transcripts/TranscriptMarkdown.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quillmere;

namespace {

const std::filesystem::path kFile = "/fuzz/Fuzzed \u2014 2025-01-15 1430.md";
const DateTime kNow = DateTime(std::chrono::seconds(1'900'000'000));

void check(bool condition) {
    if (!condition) std::abort();
}

void readAsAFile(std::string_view bytes) {
    auto metadata = parseMetadataBytes(bytes.substr(0, kMetadataPrefixBytes), kFile, kNow);
    if (!isValidUtf8(bytes)) return;
    (void)sectionText(bytes, "## Notes");
    (void)sectionText(bytes, "## AI Summary");
    if (metadata) {
        Meeting whole = parseMeetingText(bytes, *metadata);
        for (const auto& segment : whole.segments) check(!segment.text.empty() && isValidUtf8(segment.text));
        check(isValidUtf8(whole.notes));
    }
    // Whatever the file held, the notes section then reads as the edit.
    const std::string edited = replacingNotesSection(bytes, "edited\nnotes");
    check(sectionText(edited, "## Notes") == "edited\nnotes");
    if (auto renamed = replacingTitleLine(bytes, "Renamed --- \"title\"\nline")) check(isValidUtf8(*renamed));
}

// Splits the input at 0x1F into a title, calendar, app, attendees, segment texts and notes.
void roundTrip(std::string_view bytes) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t end = bytes.find('\x1F', start);
        fields.emplace_back(bytes.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };

    Meeting meeting;
    meeting.title = field(0);
    meeting.startTime = DateTime(std::chrono::seconds(1'736'951'400));
    if (fields.size() > 1) meeting.calendarName = field(1);
    if (fields.size() > 2) meeting.meetingApp = field(2);
    if (fields.size() > 3) {
        meeting.endTime = meeting.startTime + std::chrono::seconds(static_cast<unsigned char>(field(3).size()) * 37);
    }
    for (size_t i = 4; i < fields.size() && i < 8; ++i) meeting.attendees.push_back(field(i));
    for (size_t i = 8; i + 1 < fields.size(); ++i) {
        TranscriptSegment segment;
        segment.timestamp = static_cast<double>(i * 61);
        segment.text = field(i);
        meeting.segments.push_back(segment);
    }
    if (fields.size() > 9) meeting.notes = fields.back();

    const std::string text = buildMarkdown(meeting);
    check(isValidUtf8(text));
    auto read = parseMetadataText(text, kFile, kNow);
    check(read.has_value());
    check(read->title == toValidUtf8(meeting.title));
    check(read->startTime == meeting.startTime);
    check(read->endTime == meeting.endTime);
    if (meeting.calendarName) check(read->calendarName == toValidUtf8(*meeting.calendarName));
    if (meeting.meetingApp) check(read->meetingApp == toValidUtf8(*meeting.meetingApp));
    std::vector<std::string> attendees;
    for (const auto& attendee : meeting.attendees) {
        if (!attendee.empty()) attendees.push_back(toValidUtf8(attendee));
    }
    check(read->attendees == attendees);
    // The body still parses (its content may legitimately differ: text lines
    // that look like headings are headings).
    (void)parseMeetingText(text, *read);
    if (auto renamed = replacingTitleLine(text, meeting.title)) {
        check(parseMetadataText(*renamed, kFile, kNow)->title == toValidUtf8(meeting.title));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    readAsAFile(bytes);
    roundTrip(bytes);
    return 0;
}

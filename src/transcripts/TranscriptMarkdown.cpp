#include "transcripts/TranscriptMarkdown.h"

#include "model/DateTimeText.h"
#include "model/DurationText.h"
#include "platform/Utf8Text.h"
#include "transcripts/FrontMatterValue.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quillmere {

namespace {

constexpr std::string_view kFence = "---";
constexpr std::string_view kNotesHeading = "## Notes";
constexpr std::string_view kTranscriptHeading = "## Transcript";
// Written by the on-device summaries (replacingSummarySection) or by other tools.
constexpr std::string_view kSummaryHeading = "## AI Summary";
// writeFileAtomically writes "." + name + ".tmp-XXXXXX" next to the target.
constexpr size_t kTemporaryNameOverhead = 12;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string removingAll(std::string_view text, std::string_view needle) {
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t found = text.find(needle, pos);
        if (found == std::string_view::npos) break;
        out.append(text.substr(pos, found - pos));
        pos = found + needle.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string_view trimQuotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// A value line: our tagged form when present, else every occurrence of the
// key removed, blanks trimmed and double quotes trimmed from both ends.
std::string cleanedValue(std::string_view line, std::string_view key) {
    if (auto decoded = decodeTaggedFrontMatterValue(trimSpacesAndTabs(line.substr(key.size())))) return *decoded;
    const std::string removed = removingAll(line, key);
    return std::string(trimQuotes(trimSpacesAndTabs(removed)));
}

std::vector<std::string_view> splitLines(std::string_view text, bool keepEmpty) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (keepEmpty || !line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// Windows editors save "\r\n"; the readers see plain line feeds so that no
// value, heading or fence keeps a carriage return.
std::string_view withLineFeeds(std::string_view text, std::string& storage) {
    if (text.find("\r\n") == std::string_view::npos) return text;
    storage.clear();
    storage.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        storage += text[i];
    }
    return storage;
}

std::string_view trimBlanksAndCarriageReturn(std::string_view line) {
    line = trimSpacesAndTabs(line);
    while (!line.empty() && line.back() == '\r') line = trimSpacesAndTabs(line.substr(0, line.size() - 1));
    return line;
}

struct FrontMatterBounds {
    size_t end = 0;        // where the closing fence starts
    size_t bodyStart = 0;  // just after the closing fence
};

// The text must start with "---". The front matter ends at the next line that
// is "---" by itself, so a value holding "---" (a title such as "A --- B" in
// files from before values were escaped) cannot end it early. Without such a
// line the next "---" anywhere ends it, as it always did.
std::optional<FrontMatterBounds> locateFrontMatter(std::string_view text) {
    if (!startsWith(text, kFence)) return std::nullopt;
    for (size_t lineEnd = text.find('\n'); lineEnd != std::string_view::npos;) {
        const size_t lineStart = lineEnd + 1;
        lineEnd = text.find('\n', lineStart);
        const std::string_view line =
            text.substr(lineStart, lineEnd == std::string_view::npos ? lineEnd : lineEnd - lineStart);
        if (trimBlanksAndCarriageReturn(line) == kFence) {
            return FrontMatterBounds{lineStart, lineEnd == std::string_view::npos ? text.size() : lineEnd + 1};
        }
    }
    const size_t second = text.find(kFence, kFence.size());
    if (second == std::string_view::npos) return std::nullopt;
    return FrontMatterBounds{second, second + kFence.size()};
}

// The headings that divide the body into the sections this system knows. A
// section runs until the heading of another one, so headings the user writes
// inside the notes ("## Action items") stay part of the notes.
enum class Section { transcript, notes, summary };

std::optional<Section> knownSection(std::string_view trimmedLine) {
    // A last line may end in a lone carriage return (a CRLF file cut short).
    while (!trimmedLine.empty() && trimmedLine.back() == '\r')
        trimmedLine = trimSpacesAndTabs(trimmedLine.substr(0, trimmedLine.size() - 1));
    if (trimmedLine == kTranscriptHeading) return Section::transcript;
    if (trimmedLine == kNotesHeading) return Section::notes;
    if (trimmedLine == kSummaryHeading) return Section::summary;
    return std::nullopt;
}

// One line of a text: [start, end) is its content without the line feed and
// a carriage return before it; `next` is where the following line starts. The
// last line may end in a carriage return alone (a CRLF file cut after it):
// that is its line end too, `crlf` without `hasLineFeed`.
struct LineSpan {
    size_t start = 0;
    size_t end = 0;
    size_t next = 0;
    bool hasLineFeed = false;
    bool crlf = false;
};

// What completes the line end of a last line without a line feed, in the
// file's line ends: the missing line feed after a lone carriage return.
std::string_view completingLineEnd(const LineSpan& line, std::string_view lineEnd) {
    if (line.hasLineFeed) return {};
    return line.crlf ? std::string_view("\n") : lineEnd;
}

std::vector<LineSpan> lineSpans(std::string_view text) {
    std::vector<LineSpan> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t feed = text.find('\n', start);
        LineSpan line;
        line.start = start;
        line.hasLineFeed = feed != std::string_view::npos;
        line.end = line.hasLineFeed ? feed : text.size();
        line.next = line.hasLineFeed ? feed + 1 : text.size() + 1;
        if (line.end > line.start && text[line.end - 1] == '\r') {
            --line.end;
            line.crlf = true;
        }
        lines.push_back(line);
        start = line.next;
    }
    return lines;
}

// A notes line that would read as a section heading once a backslash or more
// are taken from its front: where those backslashes start, and how many there are.
struct HeadingLikeLine {
    size_t backslashes = 0;
    size_t at = 0;
};
std::optional<HeadingLikeLine> headingLikeLine(std::string_view line) {
    HeadingLikeLine found;
    found.at = line.find_first_not_of(" \t");
    if (found.at == std::string_view::npos) return std::nullopt;
    size_t pos = found.at;
    while (pos < line.size() && line[pos] == '\\') ++pos;
    found.backslashes = pos - found.at;
    if (!knownSection(trimSpacesAndTabs(line.substr(pos)))) return std::nullopt;
    return found;
}

// A spoken line that would read as our own markup in the transcript section
// (any "## " heading, which ends a passage, or a speaker's "**Name**"
// header) once a backslash or more are taken from its front.
std::optional<HeadingLikeLine> markupLikeSpokenLine(std::string_view line) {
    HeadingLikeLine found;
    found.at = line.find_first_not_of(" \t");
    if (found.at == std::string_view::npos) return std::nullopt;
    size_t pos = found.at;
    while (pos < line.size() && line[pos] == '\\') ++pos;
    found.backslashes = pos - found.at;
    const std::string_view rest = trimSpacesAndTabs(line.substr(pos));
    if (rest != "##" && !startsWith(rest, "## ") && !startsWith(rest, "**")) return std::nullopt;
    return found;
}

// Applies `edit` to every line of `text` (split at line feeds, which stay)
// that `find` picks.
template <class Find, class Edit>
std::string editingLines(std::string_view text, Find find, Edit edit) {
    std::string out;
    out.reserve(text.size() + 16);
    size_t start = 0;
    while (true) {
        const size_t feed = text.find('\n', start);
        std::string line(text.substr(start, feed == std::string_view::npos ? feed : feed - start));
        if (auto found = find(line)) edit(line, *found);
        out += line;
        if (feed == std::string_view::npos) break;
        out += '\n';
        start = feed + 1;
    }
    return out;
}

// DateTime holds nanoseconds in 64 bits (years 1678 to 2261); dates outside
// that cannot be represented and count as unreadable.
std::optional<DateTime> parseFrontMatterDate(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    auto year = parseInteger(text.substr(0, 4));
    if (!year || *year < 1678 || *year > 2261) return std::nullopt;
    return parseISO8601(text);
}

std::optional<DateTime> addingSeconds(DateTime start, std::int64_t seconds) {
    constexpr std::int64_t kNanos = 1'000'000'000;
    std::int64_t delta = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(seconds, kNanos, &delta)) return std::nullopt;
    const std::int64_t base = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    if (__builtin_add_overflow(base, delta, &sum)) return std::nullopt;
    return DateTime(std::chrono::duration_cast<DateTime::duration>(std::chrono::nanoseconds(sum)));
}

// "h:m:s" or "m:s" after the start time; anything else (such as "--:--") none.
std::optional<DateTime> endTimeFromDuration(DateTime start, std::string_view duration) {
    std::vector<std::int64_t> values;
    size_t begin = 0;
    while (begin <= duration.size()) {
        size_t colon = duration.find(':', begin);
        if (colon == std::string_view::npos) colon = duration.size();
        const std::string_view piece = duration.substr(begin, colon - begin);
        if (!piece.empty()) {
            auto value = parseInteger(piece);
            if (!value) return std::nullopt;
            values.push_back(*value);
        }
        begin = colon + 1;
    }
    std::int64_t total = 0;
    bool overflow = false;
    auto accumulate = [&](std::int64_t value, std::int64_t scale) {
        std::int64_t product = 0;
        overflow = overflow || __builtin_mul_overflow(value, scale, &product) ||
                   __builtin_add_overflow(total, product, &total);
    };
    if (values.size() == 3) {
        accumulate(values[0], 3600);
        accumulate(values[1], 60);
        accumulate(values[2], 1);
    } else if (values.size() == 2) {
        accumulate(values[0], 60);
        accumulate(values[1], 1);
    } else {
        return std::nullopt;
    }
    if (overflow) return std::nullopt;
    return addingSeconds(start, total);
}

SpeakerLabel speakerFromHeader(std::string_view text) {
    if (text == "You") return SpeakerLabel::you();
    if (text == "Others") return SpeakerLabel::others();
    constexpr std::string_view kSpeakerPrefix = "Speaker ";
    if (startsWith(text, kSpeakerPrefix)) {
        if (auto number = parseInteger(text.substr(kSpeakerPrefix.size()))) return SpeakerLabel::unknown(*number);
    }
    return SpeakerLabel::named(std::string(text));
}

double timestampFromHeader(std::string_view text) {
    std::vector<std::int64_t> values;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t colon = text.find(':', begin);
        if (colon == std::string_view::npos) colon = text.size();
        if (auto value = parseInteger(text.substr(begin, colon - begin))) values.push_back(*value);
        begin = colon + 1;
    }
    // At most two digits per field, so nothing here can overflow.
    if (values.size() == 2) return static_cast<double>(values[0] * 60 + values[1]);
    if (values.size() == 3) return static_cast<double>(values[0] * 3600 + values[1] * 60 + values[2]);
    return 0;
}

const icu::RegexPattern& segmentHeaderPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(^\*\*(.+?)\*\*\s+\[(\d{1,2}:\d{2}(?::\d{2})?)\]:?\s*(.*)$)"), 0, parseError,
            status));
        if (U_FAILURE(status)) std::abort();  // a compiled-in pattern that does not compile is a programming error
        return compiled;
    }();
    return *pattern;
}

std::string groupText(icu::RegexMatcher& matcher, int group) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = matcher.group(group, status);
    std::string out;
    if (U_SUCCESS(status)) text.toUTF8String(out);
    return out;
}

std::string truncatedAtCharacterBoundary(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !characters) {
        if (utext != nullptr) utext_close(utext);
        // Fall back to a code point boundary.
        size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        return text.substr(0, cut);
    }
    characters->setText(utext, status);
    // Start from a code point boundary: ICU pins an index inside a UTF-8
    // sequence to its start, and preceding() would then skip one more character.
    size_t start = maxBytes;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto limit = static_cast<int32_t>(start);
    int32_t cut = characters->isBoundary(limit) ? limit : characters->preceding(limit);
    utext_close(utext);
    if (cut == icu::BreakIterator::DONE || cut < 0) cut = 0;
    return text.substr(0, static_cast<size_t>(cut));
}

}  // namespace

namespace {

// The transcript section's lines under its heading: a header line where the speaker changes.
void appendTranscriptLines(const std::vector<TranscriptSegment>& segments, std::vector<std::string>& lines) {
    if (segments.empty()) {
        lines.emplace_back(kNoSegmentsLine);
        return;
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        if (i == 0 || segment.speaker != segments[i - 1].speaker) {
            if (i > 0) lines.emplace_back();
            lines.push_back("**" + segment.speaker.displayName() + "** [" +
                            formattedDuration(segment.timestamp, /*zeroPadMinutes=*/true) + "]");
        }
        lines.push_back(escapedSpokenText(segment.text));
    }
}

}  // namespace

std::string sanitizeFilename(std::string_view title) {
    std::string name;
    name.reserve(title.size());
    for (char c : title) {
        constexpr std::string_view kReplaced("/\\:*?\"<>|\0", 10);
        name += kReplaced.find(c) == std::string_view::npos ? c : '-';
    }
    std::string_view trimmed = trimSpacesAndTabs(name);
    while (!trimmed.empty() && (trimmed.front() == '.' || trimmed.front() == ' ' || trimmed.front() == '\t')) {
        trimmed.remove_prefix(1);
    }
    return std::string(trimmed);
}

std::string transcriptFileName(std::string_view title, DateTime start, const DateFormatters& formatters,
                               size_t maxNameBytes, unsigned number) {
    std::string name = sanitizeFilename(toValidUtf8(title));
    std::string suffix = " \u2014 " + formatters.fileTimestamp(start);
    if (number > 1) suffix += " (" + std::to_string(number) + ")";
    suffix += ".md";
    const size_t reserved = suffix.size() + kTemporaryNameOverhead;
    const size_t budget = maxNameBytes > reserved ? maxNameBytes - reserved : 0;
    if (name.size() > budget) name = std::string(trimSpacesAndTabs(truncatedAtCharacterBoundary(name, budget)));
    return name + suffix;
}

namespace {

// A language code as it is ("language: de"), as readers of YAML expect it;
// quoted when it is anything else, or a word YAML 1.1 reads as a boolean
// (Norwegian's "no").
std::string languageValue(const std::string& code) {
    const bool plain = code.size() >= 2 && code.size() <= 3 &&
                       std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
                       code != "no" && code != "on" && code != "yes" && code != "off";
    return plain ? code : quotedFrontMatterValue(toValidUtf8(code), "language:");
}

}  // namespace

std::string buildMarkdown(const Meeting& meeting) {
    std::vector<std::string> lines;
    lines.reserve(meeting.segments.size() * 2 + 24);
    lines.emplace_back(kFence);
    lines.push_back("title: " + quotedFrontMatterValue(toValidUtf8(meeting.title), "title:"));
    lines.push_back("date: " + formatISO8601(meeting.startTime));
    const std::string duration =
        meeting.endTime ? formattedDuration(std::chrono::duration<double>(*meeting.endTime - meeting.startTime).count())
                        : std::string("--:--");
    lines.push_back("duration: \"" + duration + "\"");
    if (!meeting.attendees.empty()) {
        lines.emplace_back("attendees:");
        for (const auto& attendee : meeting.attendees) {
            lines.push_back("  - " + attendeeFrontMatterValue(toValidUtf8(attendee)));
        }
    }
    if (meeting.calendarName) {
        lines.push_back("calendar: " + quotedFrontMatterValue(toValidUtf8(*meeting.calendarName), "calendar:"));
    }
    if (meeting.meetingApp) {
        lines.push_back("meeting_app: " + quotedFrontMatterValue(toValidUtf8(*meeting.meetingApp), "meeting_app:"));
    }
    if (meeting.otherSideSource && !meeting.otherSideSource->empty()) {
        lines.push_back("other_side: " + quotedFrontMatterValue(toValidUtf8(*meeting.otherSideSource), "other_side:"));
    }
    if (!meeting.tags.empty()) {
        std::string tags = "tags: [";
        for (size_t i = 0; i < meeting.tags.size(); ++i) {
            if (i > 0) tags += ", ";
            tags += tagFrontMatterValue(toValidUtf8(meeting.tags[i]));
        }
        lines.push_back(tags + "]");
    }
    if (meeting.audioFile)
        lines.push_back("audio: " + quotedFrontMatterValue(toValidUtf8(*meeting.audioFile), "audio:"));
    if (meeting.language && !meeting.language->empty())
        lines.push_back("language: " + languageValue(*meeting.language));
    if (meeting.translatedToEnglish) lines.emplace_back("translated_to: en");
    lines.emplace_back(kFence);
    lines.emplace_back();
    lines.emplace_back(kTranscriptHeading);
    lines.emplace_back();
    appendTranscriptLines(meeting.segments, lines);
    lines.emplace_back();
    if (!meeting.notes.empty()) {
        lines.emplace_back(kNotesHeading);
        lines.emplace_back();
        lines.push_back(escapedNotes(meeting.notes));
        lines.emplace_back();
    }

    std::string text;
    size_t size = 0;
    for (const auto& line : lines) size += line.size() + 1;
    text.reserve(size);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return toValidUtf8(text);
}

namespace {

// What a front matter held beyond the meeting read from it.
struct FrontMatterFields {
    bool anyOfOurs = false;  // any field a meeting file has
    bool date = false;       // a readable date
};

std::optional<Meeting> readFrontMatter(std::string_view text, const std::filesystem::path& file, DateTime now,
                                       FrontMatterFields& found) {
    std::string normalized;
    text = withLineFeeds(text, normalized);
    const auto bounds = locateFrontMatter(text);
    if (!bounds) return std::nullopt;
    const std::string_view frontMatter = text.substr(kFence.size(), bounds->end - kFence.size());

    Meeting meeting;
    meeting.title = file.stem().string();
    meeting.startTime = now;
    meeting.outputPath = file;
    std::optional<std::string> duration;
    bool attendeeMode = false;
    for (std::string_view rawLine : splitLines(frontMatter, /*keepEmpty=*/false)) {
        const std::string_view line = trimSpacesAndTabs(rawLine);
        if (startsWith(line, "title:")) {
            found.anyOfOurs = true;
            meeting.title = cleanedValue(line, "title:");
            attendeeMode = false;
        } else if (startsWith(line, "date:")) {
            const std::string value(trimSpacesAndTabs(removingAll(line, "date:")));
            if (auto date = parseFrontMatterDate(value)) {
                meeting.startTime = *date;
                found.date = true;
            }
            found.anyOfOurs = true;
            attendeeMode = false;
        } else if (startsWith(line, "duration:")) {
            duration = cleanedValue(line, "duration:");
            found.anyOfOurs = true;
            attendeeMode = false;
        } else if (startsWith(line, "meeting_app:")) {
            meeting.meetingApp = cleanedValue(line, "meeting_app:");
            found.anyOfOurs = true;
            attendeeMode = false;
        } else if (startsWith(line, "other_side:")) {
            std::string source = cleanedValue(line, "other_side:");
            if (!source.empty()) meeting.otherSideSource = std::move(source);
            attendeeMode = false;
        } else if (startsWith(line, "calendar:")) {
            meeting.calendarName = cleanedValue(line, "calendar:");
            found.anyOfOurs = true;
            attendeeMode = false;
        } else if (startsWith(line, "audio:")) {
            meeting.audioFile = cleanedValue(line, "audio:");
            found.anyOfOurs = true;
            attendeeMode = false;
        } else if (startsWith(line, "language:")) {
            std::string language = cleanedValue(line, "language:");
            if (!language.empty()) meeting.language = std::move(language);
            attendeeMode = false;
        } else if (startsWith(line, "translated_to:")) {
            meeting.translatedToEnglish = cleanedValue(line, "translated_to:") == "en";
            attendeeMode = false;
        } else if (startsWith(line, "attendees:")) {
            found.anyOfOurs = true;
            attendeeMode = true;
        } else if (startsWith(line, "tags:")) {
            found.anyOfOurs = true;
            attendeeMode = false;
        } else if (attendeeMode && startsWith(line, "- ")) {
            const std::string_view rest = trimSpacesAndTabs(line.substr(2));
            std::string name = decodeTaggedFrontMatterValue(rest).value_or(std::string(rest));
            if (!name.empty()) meeting.attendees.push_back(std::move(name));
        } else {
            attendeeMode = false;
        }
    }
    if (duration) meeting.endTime = endTimeFromDuration(meeting.startTime, *duration);
    return meeting;
}

// The first bytes of a file as UTF-8: a character cut by the read limit is
// dropped; nullopt for any other invalid byte.
std::optional<std::string_view> utf8Prefix(std::string_view prefix) {
    const Utf8Check check = checkUtf8(prefix);
    if (!check.valid) {
        if (!check.truncatedAtEnd || prefix.size() < kMetadataPrefixBytes) return std::nullopt;
        prefix = prefix.substr(0, check.validPrefix);
    }
    return prefix;
}

}  // namespace

std::optional<Meeting> parseMetadataText(std::string_view text, const std::filesystem::path& file, DateTime now) {
    FrontMatterFields found;
    return readFrontMatter(text, file, now, found);
}

std::optional<Meeting> parseListedMetadataBytes(std::string_view prefix, const std::filesystem::path& file,
                                                DateTime modified) {
    const auto text = utf8Prefix(prefix);
    if (!text) return std::nullopt;
    FrontMatterFields found;
    auto meeting = readFrontMatter(*text, file, modified, found);
    if (!meeting || !found.anyOfOurs) return std::nullopt;
    return meeting;
}

std::optional<Meeting> parseMetadataBytes(std::string_view prefix, const std::filesystem::path& file, DateTime now) {
    const auto text = utf8Prefix(prefix);
    if (!text) return std::nullopt;
    return parseMetadataText(*text, file, now);
}

namespace {

struct ReadSegments {
    std::vector<TranscriptSegment> segments;
    std::string notes;
    // The line of the body (0 first) each segment's header is on.
    std::vector<size_t> headerLines;
};

ReadSegments readSegments(std::string_view body) {
    ReadSegments read;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(segmentHeaderPattern().matcher(status));
    if (U_FAILURE(status)) return read;

    Section section = Section::transcript;
    std::optional<SpeakerLabel> speaker;
    double timestamp = 0;
    size_t headerLine = 0;
    AudioChannel channel = AudioChannel::mic;
    std::vector<std::string> pending;

    // Every header starts with "**"; the check spares the regex most lines.
    // The matcher refers to its input rather than copying it.
    icu::UnicodeString currentLine;
    auto isSegmentHeader = [&](std::string_view line) {
        if (!startsWith(line, "**")) return false;
        currentLine = icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
        matcher->reset(currentLine);
        UErrorCode findStatus = U_ZERO_ERROR;
        return static_cast<bool>(matcher->find(0, findStatus)) && U_SUCCESS(findStatus);
    };

    // A segment's lines stay lines: a formatted list must survive a resume.
    auto flush = [&] {
        if (!speaker || pending.empty()) return;
        std::string joined;
        for (size_t i = 0; i < pending.size(); ++i) {
            if (i > 0) joined += '\n';
            joined += pending[i];
        }
        const std::string_view trimmed = trimSpacesAndTabs(joined);
        if (trimmed.empty()) return;
        TranscriptSegment segment;
        segment.timestamp = timestamp;
        segment.speaker = *speaker;
        segment.text = unescapedSpokenText(trimmed);
        segment.channel = channel;
        segment.isPreview = false;
        read.segments.push_back(std::move(segment));
        read.headerLines.push_back(headerLine);
        pending.clear();
    };

    size_t lineNumber = 0;
    for (std::string_view line : splitLines(body, /*keepEmpty=*/true)) {
        const size_t number = lineNumber++;
        const std::string_view t = trimSpacesAndTabs(line);
        const std::optional<Section> heading = knownSection(t);
        if (heading && *heading != section) {
            flush();
            section = *heading;
        } else if (section == Section::notes) {
            read.notes.append(line);
            read.notes += '\n';
        } else if (section == Section::summary) {
            // Another tool's summary is not what anybody said.
            continue;
        } else if (heading) {
            continue;  // "## Transcript" once more
        } else if (startsWith(t, "## ")) {
            flush();
        } else if (t.empty() || t == kNoSegmentsLine) {
            continue;
        } else if (isSegmentHeader(t)) {
            flush();
            const std::string speakerText = groupText(*matcher, 1);
            speaker = speakerFromHeader(speakerText);
            timestamp = timestampFromHeader(groupText(*matcher, 2));
            headerLine = number;
            channel = speaker->isYou() ? AudioChannel::mic : AudioChannel::system;
            pending.clear();
            std::string first = groupText(*matcher, 3);
            if (!first.empty()) pending.push_back(std::move(first));
        } else if (speaker) {
            // The indentation of a nested list item is kept.
            std::string_view kept = line;
            while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
            pending.emplace_back(kept);
        }
    }
    flush();
    return read;
}

}  // namespace

Meeting parseMeetingText(std::string_view text, Meeting meeting) {
    std::string normalized;
    text = withLineFeeds(text, normalized);
    const auto bounds = locateFrontMatter(text);
    if (!bounds) return meeting;
    ReadSegments read = readSegments(text.substr(bounds->bodyStart));
    meeting.segments = std::move(read.segments);
    meeting.notes = unescapedNotes(trimWhitespaceAndNewlines(read.notes));
    return meeting;
}

std::vector<size_t> segmentHeaderLines(std::string_view body) {
    std::string normalized;
    return readSegments(withLineFeeds(body, normalized)).headerLines;
}

std::vector<SegmentStart> segmentStarts(std::string_view body) {
    std::string normalized;
    const ReadSegments read = readSegments(withLineFeeds(body, normalized));
    std::vector<SegmentStart> starts;
    starts.reserve(read.headerLines.size());
    for (size_t i = 0; i < read.headerLines.size() && i < read.segments.size(); ++i) {
        starts.push_back({read.headerLines[i], read.segments[i].timestamp});
    }
    return starts;
}

std::optional<size_t> transcriptBodyStart(std::string_view text) {
    const auto bounds = locateFrontMatter(text);
    if (!bounds) return std::nullopt;
    return bounds->bodyStart;
}

std::string sectionText(std::string_view text, std::string_view heading) {
    const std::optional<Section> own = knownSection(heading);
    std::optional<size_t> start;
    size_t end = text.size();
    for (const LineSpan& line : lineSpans(text)) {
        const std::string_view content = trimSpacesAndTabs(text.substr(line.start, line.end - line.start));
        if (!start) {
            // A known heading is read as the readers read it (a stray carriage return kept).
            const bool found = own ? knownSection(content) == own : content == heading;
            if (found) start = std::min(line.next, text.size());
            continue;
        }
        const std::optional<Section> other = knownSection(content);
        if (other && other != own) {
            end = line.start;
            break;
        }
    }
    if (!start) return {};
    std::string normalized;
    const std::string_view section =
        trimWhitespaceAndNewlines(withLineFeeds(text.substr(*start, end - *start), normalized));
    if (own == Section::notes) return unescapedNotes(section);
    return std::string(section);
}

MeetingFileContent meetingFileContent(std::string_view text) {
    MeetingFileContent content;
    std::string normalized;
    const std::string_view whole = withLineFeeds(text, normalized);
    const std::string_view body = whole.substr(transcriptBodyStart(whole).value_or(0));
    content.body = std::string(trimWhitespaceAndNewlines(body));

    // The lines outside the notes and summary sections.
    std::string transcript;
    transcript.reserve(body.size());
    bool kept = true;
    for (std::string_view line : splitLines(body, /*keepEmpty=*/true)) {
        if (const std::optional<Section> section = knownSection(trimSpacesAndTabs(line))) {
            kept = *section == Section::transcript;
        }
        if (kept) transcript.append(line).append("\n");
    }
    content.transcript = std::string(trimWhitespaceAndNewlines(transcript));
    content.notes = sectionText(whole, kNotesHeading);
    content.summary = sectionText(whole, kSummaryHeading);
    return content;
}

namespace {

// The file text with the section under `heading` holding `content` (escaped
// as notes are, so that no line of it reads as a heading), or that section
// added at the end when there is none.
std::string replacingSection(std::string_view text, Section own, std::string_view heading, std::string_view content) {
    // The file's own line ends, so that an edit does not mix them.
    const std::vector<LineSpan> lines = lineSpans(text);
    auto contentOf = [&](const LineSpan& line) {
        return trimSpacesAndTabs(text.substr(line.start, line.end - line.start));
    };
    const LineSpan* headingLine = nullptr;
    const LineSpan* nextSection = nullptr;
    for (const LineSpan& line : lines) {
        const std::optional<Section> section = knownSection(contentOf(line));
        if (headingLine == nullptr) {
            if (section == own) headingLine = &line;
        } else if (section && section != own) {
            nextSection = &line;
            break;
        }
    }
    const bool crlf = headingLine != nullptr ? headingLine->crlf
                                             : (!lines.empty() && lines.front().hasLineFeed && lines.front().crlf);
    const std::string_view lineEnd = crlf ? "\r\n" : "\n";
    std::string validContent;
    for (char c : escapedNotes(toValidUtf8(content))) {
        if (c == '\n') {
            if (!validContent.empty() && validContent.back() == '\r') validContent.pop_back();
            validContent += lineEnd;
        } else {
            validContent += c;
        }
    }

    std::string out(text);
    if (headingLine != nullptr) {
        std::string replacement;
        replacement += completingLineEnd(*headingLine, lineEnd);
        if (!validContent.empty()) replacement.append(lineEnd).append(validContent).append(lineEnd);
        const size_t start = std::min(headingLine->next, text.size());
        size_t end = text.size();
        if (nextSection != nullptr) {
            // Up to the line break before the next section's heading, which stays.
            const bool crlfBefore = nextSection->start >= 2 && text[nextSection->start - 2] == '\r';
            const size_t breakBefore = nextSection->start - (crlfBefore ? 2 : 1);
            end = std::max(start, breakBefore);
        }
        out.replace(start, end - start, replacement);
    } else if (!validContent.empty()) {
        out.append(lineEnd).append(heading).append(lineEnd).append(lineEnd).append(validContent).append(lineEnd);
    }
    return out;
}

}  // namespace

std::string replacingNotesSection(std::string_view text, std::string_view notes) {
    return replacingSection(text, Section::notes, kNotesHeading, notes);
}

std::string replacingSummarySection(std::string_view text, std::string_view summary) {
    return replacingSection(text, Section::summary, kSummaryHeading, summary);
}

std::optional<std::string> replacingTitleLine(std::string_view text, std::string_view title) {
    std::vector<std::string_view> lines = splitLines(text, /*keepEmpty=*/true);
    const std::string newLine = "title: " + quotedFrontMatterValue(toValidUtf8(title), "title:");
    bool replaced = false;
    std::string out;
    out.reserve(text.size() + newLine.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        if (!replaced && startsWith(lines[i], "title:")) {
            out += newLine;
            replaced = true;
        } else {
            out.append(lines[i]);
        }
    }
    if (!replaced) return std::nullopt;
    return out;
}

std::optional<std::string> replacingTranscriptSection(std::string_view text,
                                                      const std::vector<TranscriptSegment>& segments) {
    const auto bounds = locateFrontMatter(text);
    if (!bounds) return std::nullopt;
    const std::vector<LineSpan> lines = lineSpans(text);
    const LineSpan* headingLine = nullptr;
    const LineSpan* nextSection = nullptr;
    for (const LineSpan& line : lines) {
        if (line.start < bounds->bodyStart) continue;
        const std::optional<Section> section =
            knownSection(trimSpacesAndTabs(text.substr(line.start, line.end - line.start)));
        if (headingLine == nullptr) {
            if (section == Section::transcript) headingLine = &line;
        } else if (section && section != Section::transcript) {
            nextSection = &line;
            break;
        }
    }
    if (headingLine == nullptr) return std::nullopt;
    const std::string_view lineEnd = headingLine->crlf ? "\r\n" : "\n";
    std::vector<std::string> newLines;
    appendTranscriptLines(segments, newLines);
    std::string replacement;
    replacement += completingLineEnd(*headingLine, lineEnd);
    replacement += lineEnd;
    for (const std::string& line : newLines) replacement.append(toValidUtf8(line)).append(lineEnd);
    if (nextSection != nullptr) replacement += lineEnd;
    const size_t start = std::min(headingLine->next, text.size());
    const size_t end = nextSection != nullptr ? nextSection->start : text.size();
    std::string out(text);
    out.replace(start, end - start, replacement);
    return out;
}

namespace {

// The file text with the front matter's line for `key` ("audio:") holding
// `value` (already in front matter form), added before the closing fence when
// there is none; with no value, the line is taken out. nullopt without front matter.
std::optional<std::string> replacingFrontMatterLine(std::string_view text, std::string_view key,
                                                    const std::optional<std::string>& value) {
    const auto bounds = locateFrontMatter(text);
    if (!bounds) return std::nullopt;
    const bool crlf = bounds->end >= 2 && text[bounds->end - 2] == '\r';
    const std::string newLine = value ? std::string(key) + " " + *value + (crlf ? "\r\n" : "\n") : std::string();
    std::string out(text);
    for (const LineSpan& line : lineSpans(text.substr(0, bounds->end))) {
        if (line.start == 0) continue;  // the opening fence
        if (startsWith(text.substr(line.start, line.end - line.start), key)) {
            out.replace(line.start, line.next - line.start, newLine);
            return out;
        }
    }
    out.insert(bounds->end, newLine);
    return out;
}

}  // namespace

std::optional<std::string> replacingAudioLine(std::string_view text, std::string_view audioFile) {
    return replacingFrontMatterLine(text, "audio:", quotedFrontMatterValue(toValidUtf8(audioFile), "audio:"));
}

std::optional<std::string> replacingLanguageLines(std::string_view text, std::string_view language,
                                                  bool translatedToEnglish) {
    auto withLanguage = replacingFrontMatterLine(
        text, "language:", language.empty() ? std::nullopt : std::optional(languageValue(std::string(language))));
    if (!withLanguage) return std::nullopt;
    return replacingFrontMatterLine(
        *withLanguage, "translated_to:", translatedToEnglish ? std::optional<std::string>("en") : std::nullopt);
}

namespace {

void addBackslash(std::string& line, const HeadingLikeLine& found) { line.insert(found.at, 1, '\\'); }

void dropBackslash(std::string& line, const HeadingLikeLine& found) {
    if (found.backslashes > 0) line.erase(found.at, 1);
}

}  // namespace

std::string escapedNotes(std::string_view notes) { return editingLines(notes, headingLikeLine, addBackslash); }

std::string unescapedNotes(std::string_view notes) { return editingLines(notes, headingLikeLine, dropBackslash); }

std::string escapedSpokenText(std::string_view text) { return editingLines(text, markupLikeSpokenLine, addBackslash); }

std::string unescapedSpokenText(std::string_view text) {
    return editingLines(text, markupLikeSpokenLine, dropBackslash);
}

}  // namespace quillmere

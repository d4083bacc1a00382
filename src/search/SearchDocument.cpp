/*
 * Builds the search document of one file. The bytes are first made valid UTF-8. The front matter
 * gives the title, date and attendees, and the tags line is split here. The parsed meeting gives
 * one transcript entry per segment, its notes, and the "## AI Summary" section as plain text. Text
 * without readable metadata becomes a plain note, titled by the file's stem and dated `now`. The
 * file also maps SearchField to and from the names stored in the index.
 */
#include "search/SearchDocument.h"

#include "platform/Utf8Text.h"
#include "search/MarkdownText.h"
#include "transcripts/FrontMatterValue.h"
#include "transcripts/TranscriptMarkdown.h"

#include <array>
#include <utility>

namespace quillmere {
namespace {

// One table serves both toString and searchFieldFromString, so the names written to the index and
// the names read back always agree.
constexpr std::array<std::pair<SearchField, std::string_view>, 6> kFieldNames{{
    {SearchField::title, "title"},
    {SearchField::attendees, "attendees"},
    {SearchField::tags, "tags"},
    {SearchField::notes, "notes"},
    {SearchField::summary, "summary"},
    {SearchField::transcript, "transcript"},
}};

SearchEntry plainEntry(SearchField field, std::string text) {
    SearchEntry entry;
    entry.field = field;
    entry.text = std::move(text);
    return entry;
}

// Empty values are skipped, so no ", , " appears. A list of only empty values gives "", which
// callers take to mean no entry.
std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const auto& value : values) {
        if (value.empty()) continue;
        if (!text.empty()) text += ", ";
        text += value;
    }
    return text;
}

// A tagged value is decoded first. Otherwise one pair of matching outer quotes, double or single,
// is removed, and what they held is returned as it stands: "'a, b'" becomes "a, b".
std::string unquoted(std::string_view value) {
    value = trimSpacesAndTabs(value);
    if (auto decoded = decodeTaggedFrontMatterValue(value)) return *decoded;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// The "tags: [a, b]" line of the front matter, which the metadata reader
// leaves alone. A tag that holds a comma is written tagged and quoted; the
// split keeps quoted text whole.
std::vector<std::string> frontMatterTags(std::string_view text) {
    // The front matter is the text before the body start. When there is no body start, there are
    // no tags.
    const auto bodyStart = transcriptBodyStart(text);
    if (!bodyStart) return {};
    const std::string_view frontMatter = text.substr(0, *bodyStart);
    size_t lineStart = 0;
    while (lineStart < frontMatter.size()) {
        size_t lineEnd = frontMatter.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = frontMatter.size();
        std::string_view line = trimSpacesAndTabs(frontMatter.substr(lineStart, lineEnd - lineStart));
        // A trailing carriage return is trimmed, so CRLF files match as well.
        if (!line.empty() && line.back() == '\r') line = trimSpacesAndTabs(line.substr(0, line.size() - 1));
        lineStart = lineEnd + 1;
        // Only the first line starting with "tags:" counts. If its value is not in brackets, the
        // result is no tags, whatever later lines hold.
        if (line.substr(0, 5) != "tags:") continue;
        line = trimSpacesAndTabs(line.substr(5));
        if (line.empty() || line.front() != '[' || line.back() != ']') return {};
        line = line.substr(1, line.size() - 2);
        std::vector<std::string> tags;
        size_t start = 0;
        bool quoted = false;
        // The loop runs one step past the end, so the last tag, which has no comma after it, is
        // cut too. Inside quotes, a backslash skips the next character, so an escaped quote does
        // not end the quoting. Commas split only outside quotes: `a, "b, c"` splits into `a` and
        // `"b, c"` before unquoting.
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] == '\\' && quoted) {
                ++i;
            } else if (i < line.size() && line[i] == '"') {
                quoted = !quoted;
            } else if (i == line.size() || (line[i] == ',' && !quoted)) {
                std::string tag = unquoted(line.substr(start, i - start));
                // Empty tags and kMeetingTag are left out of the list.
                if (!tag.empty() && tag != kMeetingTag) tags.push_back(std::move(tag));
                start = i + 1;
            }
        }
        return tags;
    }
    return {};
}

}  // namespace

std::string_view toString(SearchField field) {
    for (const auto& [value, name] : kFieldNames) {
        if (value == field) return name;
    }
    // Reached only by a value outside the six in the table, which then reads as "title".
    return "title";
}

std::optional<SearchField> searchFieldFromString(std::string_view name) {
    for (const auto& [value, known] : kFieldNames) {
        if (known == name) return value;
    }
    return std::nullopt;
}

SearchDocument searchDocument(std::string_view bytes, const std::filesystem::path& file, DateTime now) {
    // Everything below reads the repaired text, so titles and entries are valid UTF-8.
    const std::string text = toValidUtf8(bytes);
    SearchDocument document;
    auto metadata = parseMetadataText(text, file, now);
    // With no metadata the file is a plain note. Its whole trimmed text becomes one notes entry; a
    // blank file gives only its title entry.
    if (!metadata) {
        document.title = toValidUtf8(file.stem().string());
        document.date = now;
        document.entries.push_back(plainEntry(SearchField::title, document.title));
        const std::string_view body = trimWhitespaceAndNewlines(text);
        if (!body.empty()) document.entries.push_back(plainEntry(SearchField::notes, markdownAsText(body)));
        return document;
    }
    document.title = toValidUtf8(metadata->title);
    document.date = metadata->startTime;
    document.entries.push_back(plainEntry(SearchField::title, document.title));
    if (std::string attendees = joined(metadata->attendees); !attendees.empty()) {
        document.entries.push_back(plainEntry(SearchField::attendees, std::move(attendees)));
    }
    // Tags are read straight from the front matter text, not from the parsed metadata.
    if (std::string tags = joined(frontMatterTags(text)); !tags.empty()) {
        document.entries.push_back(plainEntry(SearchField::tags, std::move(tags)));
    }
    // The metadata is moved into the meeting parse and is not used after this line.
    const Meeting meeting = parseMeetingText(text, std::move(*metadata));
    // index counts every segment from 0 in order and becomes SearchEntry::segment. Segment text is
    // stored as it is, not passed through markdownAsText.
    int index = 0;
    for (const auto& segment : meeting.segments) {
        SearchEntry entry = plainEntry(SearchField::transcript, segment.text);
        entry.segment = index++;
        entry.time = segment.timestamp;
        entry.speaker = segment.speaker.displayName();
        document.entries.push_back(std::move(entry));
    }
    // Notes and summaries are Markdown; their snippets read as text.
    if (!meeting.notes.empty())
        document.entries.push_back(plainEntry(SearchField::notes, markdownAsText(meeting.notes)));
    // The summary is taken from its section of the text, not from the parsed meeting. An empty
    // result adds no entry.
    if (std::string summary = sectionText(text, "## AI Summary"); !summary.empty()) {
        document.entries.push_back(plainEntry(SearchField::summary, markdownAsText(summary)));
    }
    return document;
}

}  // namespace quillmere

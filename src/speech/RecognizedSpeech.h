#pragma once

// What the recognizer heard in one array of samples: its segments in order,
// each with where it lies in that array, and its words with their own times
// when the recognizer gives them. The chunk loop uses the times to attribute
// each word to whoever was speaking then, and to tell the words a chunk
// shares with the previous one by time rather than by text alone.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere {

// A span of the transcribed samples, in seconds from the first sample.
struct TimeSpan {
    double start = 0.0;
    double end = 0.0;

    bool operator==(const TimeSpan&) const = default;
};

struct RecognizedWord {
    std::string text;  // punctuation attached, no surrounding spaces
    TimeSpan span;

    bool operator==(const RecognizedWord&) const = default;
};

struct RecognizedSegment {
    RecognizedSegment() = default;
    // A segment without times, as an engine that gives none reports it.
    RecognizedSegment(std::string segmentText) : text(std::move(segmentText)) {}  // NOLINT: implicit on purpose
    RecognizedSegment(const char* segmentText) : text(segmentText) {}             // NOLINT: implicit on purpose
    RecognizedSegment(std::string segmentText, TimeSpan segmentSpan, std::vector<RecognizedWord> segmentWords = {})
        : text(std::move(segmentText)), span(segmentSpan), words(std::move(segmentWords)) {}

    std::string text;
    std::optional<TimeSpan> span;       // none when the engine gives no times
    std::vector<RecognizedWord> words;  // empty when the engine gives no word times
    // The language code it was decoded in ("de"); empty when the engine does not say.
    std::string language;

    bool operator==(const RecognizedSegment&) const = default;
};

// A cleaned transcription: annotations such as "[BLANK_AUDIO]" removed from
// every segment and word, segments left without text dropped.
struct Transcript {
    std::vector<RecognizedSegment> segments;
    // The language the pass was decoded in (its first segment's); empty when
    // it found nothing or the engine does not say.
    std::string language;

    bool empty() const { return segments.empty(); }
    // The segments' texts joined with single spaces.
    std::string text() const;
};

}  // namespace quillmere

#include "transcription/ChunkOverlap.h"

#include "platform/Utf8Text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

namespace {

// A word as the overlap comparison sees it: lower case, without the
// punctuation around it ("Possible." and "possible" are the same word here).
std::string comparisonKey(std::string_view word) {
    constexpr std::string_view kEdges = ".,;:!?\"'()[]";
    while (!word.empty() && kEdges.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
    while (!word.empty() && kEdges.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    std::string key;
    icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(key);
    return key;
}

struct Alignment {
    int distance = 0;  // substitutions, insertions and deletions
    int matches = 0;
};

// Aligns all of `previous` with each prefix of `next` (up to `maxLength`
// words); element k is the best alignment with the first k words.
std::vector<Alignment> alignWithPrefixes(std::span<const std::string> previous, std::span<const std::string> next,
                                         size_t maxLength) {
    const size_t columns = std::min(next.size(), maxLength) + 1;
    auto better = [](const Alignment& a, const Alignment& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.matches > b.matches);
    };
    std::vector<Alignment> row(columns);
    for (size_t k = 0; k < columns; ++k) row[k] = {static_cast<int>(k), 0};
    for (size_t a = 1; a <= previous.size(); ++a) {
        std::vector<Alignment> current(columns);
        current[0] = {static_cast<int>(a), 0};
        for (size_t k = 1; k < columns; ++k) {
            const bool same = previous[a - 1] == next[k - 1];
            Alignment diagonal{row[k - 1].distance + (same ? 0 : 1), row[k - 1].matches + (same ? 1 : 0)};
            Alignment dropPrevious{row[k].distance + 1, row[k].matches};
            Alignment dropNext{current[k - 1].distance + 1, current[k - 1].matches};
            Alignment best = diagonal;
            if (better(dropPrevious, best)) best = dropPrevious;
            if (better(dropNext, best)) best = dropNext;
            current[k] = best;
        }
        row = std::move(current);
    }
    return row;
}

}  // namespace

DeduplicationResult deduplicateChunkOverlap(std::string_view previousSuffix, std::string_view newText) {
    DeduplicationResult plain = deduplicateOverlap(previousSuffix, newText);
    if (previousSuffix.empty()) return plain;

    std::vector<std::string> previous;
    for (auto word : splitOnSpaces(previousSuffix)) previous.push_back(comparisonKey(word));
    const auto newWords = splitOnSpaces(newText);
    if (previous.empty() || newWords.empty()) return plain;
    // deduplicateOverlap's own cap: never most of the new text.
    const auto cap = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(newWords.size()) * 0.8));
    // No alignment reaches further than the previous words, the skipped ones
    // and three extra.
    std::vector<std::string> next;
    for (size_t k = 0; k < newWords.size() && k < previous.size() + 5; ++k) next.push_back(comparisonKey(newWords[k]));

    // The later chunk's text starts where the overlap starts, so its first
    // words should repeat the earlier text up to that text's end, give or take
    // a word the recognizer heard differently. The words at the cut are the
    // least reliable: up to two at the earlier text's end and two at the new
    // text's start may be left out of the comparison.
    struct Candidate {
        size_t removed = 0;
        int score = 0;  // matches minus differences
    };
    std::optional<Candidate> best;
    for (size_t skipped = 0; skipped <= 2 && skipped < next.size(); ++skipped) {
        const std::span<const std::string> rest(next.begin() + static_cast<long>(skipped), next.end());
        for (size_t dropped = 0; dropped <= 2 && dropped < previous.size(); ++dropped) {
            const size_t end = previous.size() - dropped;
            for (size_t from = 0; from + 3 <= end; ++from) {
                const std::span<const std::string> tail(previous.begin() + static_cast<long>(from),
                                                        previous.begin() + static_cast<long>(end));
                const auto alignments = alignWithPrefixes(tail, rest, tail.size() + 3);
                for (size_t k = 1; k < alignments.size(); ++k) {
                    const Alignment& alignment = alignments[k];
                    const bool close =
                        alignment.matches >= 3 && alignment.distance <= static_cast<int>(tail.size() / 4);
                    if (!close || skipped + k > cap) continue;
                    const Candidate candidate{skipped + k, alignment.matches - alignment.distance};
                    if (!best || candidate.score > best->score ||
                        (candidate.score == best->score && candidate.removed > best->removed)) {
                        best = candidate;
                    }
                }
            }
        }
    }
    if (!best || static_cast<std::int64_t>(best->removed) <= plain.wordsRemoved) return plain;
    std::string text;
    for (size_t k = best->removed; k < newWords.size(); ++k) {
        if (!text.empty()) text.push_back(' ');
        text.append(newWords[k]);
    }
    return {std::move(text), static_cast<std::int64_t>(best->removed)};
}

namespace {

// Where the later pass is looked at for a text match: this close in time to
// the delivered words' end.
constexpr double kSeamWindowSeconds = 2.0;
// A match of two words only counts this close; from three words on, anywhere
// in the window.
constexpr double kShortMatchSeconds = 0.75;

double midpoint(const RecognizedWord& word) { return (word.span.start + word.span.end) / 2.0; }

}  // namespace

size_t overlappingWordCount(std::span<const RecognizedWord> delivered, std::span<const RecognizedWord> next) {
    if (delivered.empty() || next.empty()) return 0;
    const double deliveredEnd = delivered.back().span.end;

    size_t byTime = 0;
    while (byTime < next.size() && midpoint(next[byTime]) <= deliveredEnd) ++byTime;

    std::vector<std::string> previous;
    for (const auto& word : delivered) previous.push_back(comparisonKey(word.text));
    std::vector<std::string> later;
    for (const auto& word : next) later.push_back(comparisonKey(word.text));

    struct Cut {
        size_t count = 0;
        int score = 0;
        double distance = 0.0;
    };
    std::optional<Cut> best;
    for (size_t cut = 1; cut <= next.size(); ++cut) {
        const double boundary =
            cut < next.size() ? (next[cut - 1].span.end + next[cut].span.start) / 2.0 : next[cut - 1].span.end;
        const double distance = std::abs(boundary - deliveredEnd);
        if (distance > kSeamWindowSeconds) continue;
        // Backwards from the cut and from the delivered end (less up to two
        // garbled words there), pair by pair; the first pair must agree.
        for (size_t garbled = 0; garbled <= 2 && garbled < previous.size(); ++garbled) {
            int matches = 0;
            int differences = 0;
            for (size_t i = 0; i < cut && i + garbled < previous.size(); ++i) {
                if (later[cut - 1 - i] == previous[previous.size() - 1 - garbled - i] && !later[cut - 1 - i].empty()) {
                    ++matches;
                } else if (i == 0 || (differences + 1) * 4 > matches + differences + 1) {
                    break;
                } else {
                    ++differences;
                }
            }
            const bool enough = matches >= 3 || (matches >= 2 && distance <= kShortMatchSeconds);
            if (!enough) continue;
            const Cut candidate{cut, matches - differences - static_cast<int>(garbled), distance};
            if (!best || candidate.score > best->score ||
                (candidate.score == best->score && candidate.distance < best->distance)) {
                best = candidate;
            }
        }
    }
    return best ? best->count : byTime;
}

}  // namespace quillmere

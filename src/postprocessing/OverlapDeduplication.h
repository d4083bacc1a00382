#pragma once

// Consecutive chunks overlap by a few seconds of audio, so a new chunk's text
// usually starts with words that ended the previous one. deduplicateOverlap
// strips the longest run of leading words of the new text that also occurs,
// word for word, somewhere in the previous chunk's last words.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere {

struct DeduplicationResult {
    std::string text;  // the new text without the repeated words, or unchanged
    std::int64_t wordsRemoved = 0;

    bool operator==(const DeduplicationResult&) const = default;
};

// Words are the pieces between single spaces (U+0020), empty pieces dropped;
// punctuation and line breaks belong to the words they touch. Words are equal
// when their lower-case forms are. Runs shorter than three words count as
// coincidence, and at most 80 % of the new words (at least one) are removed.
// When words are removed the rest comes back joined with single spaces; when
// none are, the text comes back byte for byte (repair of broken UTF-8 is the
// pipeline's job, which always runs next). Pure; logs under "Dedup".
DeduplicationResult deduplicateOverlap(std::string_view previousSuffix, std::string_view newText);

}  // namespace quillmere

#include "postprocessing/OverlapDeduplication.h"

#include "platform/Log.h"
#include "platform/Utf8Text.h"
#include "postprocessing/UnicodeText.h"

#include <unicode/locid.h>

#include <algorithm>
#include <vector>

namespace quillmere {

namespace {

std::string lowerCase(std::string_view text) {
    icu::UnicodeString unicode = fromUtf8(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUtf8(unicode);
}

}  // namespace

DeduplicationResult deduplicateOverlap(std::string_view previousSuffix, std::string_view newText) {
    if (previousSuffix.empty()) return {std::string(newText), 0};

    // The whole suffix is lower-cased before it is split, each new word on its own.
    const std::string previousLower = lowerCase(previousSuffix);
    const std::vector<std::string_view> previous = splitOnSpaces(previousLower);
    const std::vector<std::string_view> words = splitOnSpaces(newText);
    std::vector<std::string> wordsLower;
    wordsLower.reserve(words.size());
    for (std::string_view word : words) wordsLower.push_back(lowerCase(word));

    const size_t p = previous.size();
    const size_t n = words.size();
    size_t best = 0;
    for (size_t i = 0; i < p && best < n; ++i) {
        size_t run = 0;
        while (i + run < p && run < n && previous[i + run] == wordsLower[run]) ++run;
        best = std::max(best, run);
    }

    // One or two words in common are coincidence.
    if (best < 3) return {std::string(newText), 0};

    const auto cap = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(n) * 0.8));
    if (best > cap) {
        static const Logger log("Dedup");
        log.error("Dedup safety cap: would strip {}/{} words, capping to {}", best, n, cap);
        best = cap;
    }

    std::string text;
    for (size_t k = best; k < n; ++k) {
        if (k > best) text.push_back(' ');
        text.append(words[k]);
    }
    return {std::move(text), static_cast<std::int64_t>(best)};
}

}  // namespace quillmere

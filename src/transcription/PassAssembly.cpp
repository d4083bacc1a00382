/*
 * Builds a pass's transcript text from recognized words in stages: removeOverlap drops the leading
 * words the seam already holds and the trailing words a later chunk reads again, then splits the
 * rest into per-side blocks. clean runs each block through the caller's cleaner, and keepFinal or
 * previewSegment turn the blocks into segments. The seam, the last words kept, is the only state.
 * keepFinal and keepPreview replace it, so the next removeOverlap depends on which of them ran
 * last. For previews, settledWords picks the words that no longer change, seamOf gives a seam made
 * of them, and joinSettled puts them back in front of a new pass.
 */
#include "transcription/PassAssembly.h"

#include "platform/Utf8Text.h"

#include "transcription/ChunkOverlap.h"
#include "transcription/SpeakerAttribution.h"

#include <algorithm>
#include <cctype>

namespace quillmere {

// For "a b c d e" and count 2, first is 3 and the result is "d e". A count at or above the word
// count returns every word, and a count of 0 returns an empty string.
std::string lastWords(std::string_view text, size_t count) {
    const auto words = splitOnSpaces(text);
    const size_t first = words.size() > count ? words.size() - count : 0;
    std::string out;
    for (size_t i = first; i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

namespace {

// A double quote at the end that opens nothing before it: what the
// recognizer adds where a window ends.
void dropUnmatchedClosingQuote(std::string& text) {
    // Only a quote at the very end is considered, and only when the text's quotes are odd in
    // number: in `say "hi"` the two quotes pair and stay, in `hello"` the lone one goes.
    if (text.empty() || text.back() != '"') return;
    if (std::count(text.begin(), text.end(), '"') % 2 == 1) text.pop_back();
}

// A sentence's words in lower case without punctuation, for comparing.
std::string comparable(std::string_view sentence) {
    std::string out;
    for (const char c : sentence) {
        // Bytes at or above 0x80 are kept so that non-ASCII letters survive as whole UTF-8
        // sequences; the unsigned value is passed because std::isalnum and std::tolower are
        // undefined for negative char values other than EOF.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || byte >= 0x80 || c == ' ') out += static_cast<char>(std::tolower(byte));
    }
    return out;
}

// Drops each sentence that repeats the one just before it, as a recognizer
// caught in a loop over a short window says it.
std::string withoutRepeatedSentences(const std::string& text) {
    std::string out;
    std::string previous;
    size_t start = 0;
    // A sentence ends at '.', '?' or '!' followed by a space or the end of the text, so "3.5" does
    // not split it; the space after the mark begins the next sentence, hence the trimming. "Okay.
    // Okay. Fine." gives keys "okay", "okay", "fine" and the output "Okay. Fine.".
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size()) {
            const char c = text[end++];
            if ((c == '.' || c == '?' || c == '!') && (end == text.size() || text[end] == ' ')) break;
        }
        const std::string_view sentence = std::string_view(text).substr(start, end - start);
        std::string key = comparable(sentence);
        while (!key.empty() && key.front() == ' ') key.erase(0, 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        // Sentences without letters or digits are always kept; each sentence is compared only with
        // the one just before it, so a run of three repeats collapses to one.
        if (key.empty() || key != previous) out += sentence;
        previous = std::move(key);
        start = end;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
}

}  // namespace

std::optional<double> PassAssembly::readTurnAgainFrom(double passStart, double onset, double firstWord) {
    // Both must hold: the first word came at least kLateStartSeconds after the onset, and the
    // onset lies at least kReadFromOnsetSeconds into the pass. With passStart 100, onset 105 and
    // firstWord 106.4, the gaps are 1.4 and 5, so the result is 104.5.
    if (firstWord - onset < kLateStartSeconds || onset - passStart < kReadFromOnsetSeconds) return std::nullopt;
    return onset - kTurnLeadInSeconds;
}

PassAssembly::Text PassAssembly::removeOverlap(const Transcript& transcript, const Source& source, HoldBack holdBack,
                                               const Seam& seam) const {
    Text text;
    auto words = chunkWords(transcript);
    if (!words) {
        // Without times: by text alone, and the whole pass goes to the side
        // that dominated its audio.
        auto deduplicated = deduplicateChunkOverlap(seam.suffix, transcript.text());
        // The block starts at the pass's start, since no word time is known.
        text.wordsRemoved = deduplicated.wordsRemoved;
        if (!deduplicated.text.empty()) {
            text.blocks.push_back({source.dominant, source.startSeconds, std::move(deduplicated.text)});
        }
        return text;
    }
    text.timed = true;
    attributeSpeakers(*words, transcript, source.micEnergy, source.systemEnergy, source.dominant);
    // Silent words go before timed is built, so words and timed stay parallel index for index; the
    // loops below read channels from one and recording-time spans from the other.
    std::erase_if(*words, [](const ChunkWord& word) { return word.fromSilence; });
    std::vector<RecognizedWord> timed;
    timed.reserve(words->size());
    for (const auto& word : *words) {
        timed.push_back({word.text, {source.startSeconds + word.span.start, source.startSeconds + word.span.end}});
    }
    size_t removed = 0;
    // The seam's timed words take precedence. Its text is used only when it has no times, matched
    // against this pass's words joined with spaces. removed counts the leading words dropped.
    if (!seam.words.empty()) {
        removed = overlappingWordCount(seam.words, timed);
    } else if (!seam.suffix.empty()) {
        std::string joined;
        for (const auto& word : timed) joined += (joined.empty() ? "" : " ") + word.text;
        removed = static_cast<size_t>(deduplicateChunkOverlap(seam.suffix, joined).wordsRemoved);
    }
    // The words at the end of a chunk are the least reliable: the cut
    // garbles them. When a later chunk reads them again with what follows,
    // they are left to it.
    size_t kept = timed.size();
    if (holdBack != HoldBack::none) {
        // With endSeconds 30, limit starts at 28 and readAgainFrom is 25.5, so a turn starting in
        // [25.5, 28) is cut off whole.
        double limit = source.endSeconds - kHoldBackSeconds;
        const double readAgainFrom = source.endSeconds - kReadAgainSeconds + kTurnLeadInSeconds;
        // Starts at 1 or later, because a turn is found by comparing a word's side with the word
        // before it; words removed as overlap are never examined, and only the first qualifying
        // turn moves the limit.
        for (size_t i = std::max<size_t>(removed, 1); i < kept; ++i) {
            const ChunkWord& word = (*words)[i];
            if (word.channel == (*words)[i - 1].channel) continue;
            // The turn began where its side's audio did, when its first
            // words are missing or timed late.
            const double onset = source.startSeconds + turnOnset(word.channel, (*words)[i - 1].span.start,
                                                                 word.span.start, source.micEnergy, source.systemEnergy)
                                                           .value_or(word.span.start);
            // Taking the earlier of first word and onset puts the cut before the turn's audio even
            // when its words were lost or timed late.
            const double turnStart = std::min(timed[i].span.start, onset);
            if (turnStart >= readAgainFrom && turnStart < limit) {
                limit = turnStart;
                break;
            }
            // A turn outside [readAgainFrom, limit) matters only with HoldBack::fromOnset, and
            // then only when readTurnAgainFrom finds it lost its start.
            if (holdBack != HoldBack::fromOnset) continue;
            if (const auto from = readTurnAgainFrom(source.startSeconds, onset, timed[i].span.start)) {
                limit = onset;
                text.readAgainFromSeconds = from;
                break;
            }
        }
        while (kept > removed && timed[kept - 1].span.end > limit) --kept;
        text.heldBack = true;
    }
    text.wordsRemoved = static_cast<std::int64_t>(removed);
    for (size_t i = removed; i < kept; ++i) {
        const ChunkWord& word = (*words)[i];
        if (text.blocks.empty() || text.blocks.back().channel != word.channel) {
            // The word before, as this pass read it: the text kept before
            // may end where its own window was cut.
            // After a long pause it does not go on, whatever its last mark.
            bool begins = true;
            if (i > 0) {
                // The word at i-1 may be one removed as overlap: this pass's own reading of it
                // decides. A gap of 2.5 s before the word makes the block begin a sentence
                // whatever the word before.
                begins = endsSentence(timed[i - 1].text) ||
                         timed[i].span.start - timed[i - 1].span.end > kSentencePauseSeconds;
            } else if (!seam.suffix.empty()) {
                // For the pass's first word, the seam stands in. If the seam is empty, the block
                // begins a sentence.
                begins =
                    endsSentence(lastWords(seam.suffix, 1)) ||
                    (!seam.words.empty() && timed[i].span.start - seam.words.back().span.end > kSentencePauseSeconds);
            }
            text.blocks.push_back({word.channel, timed[i].span.start, {}, begins});
        } else {
            text.blocks.back().text += ' ';
        }
        text.blocks.back().text += word.text;
        text.spoken.words.push_back(timed[i]);
        text.spoken.channels.push_back(word.channel);
    }
    return text;
}

std::vector<TranscriptSegment> PassAssembly::keepFinal(const Uuid& id, const Text& cleaned) {
    // The seam comes from the cleaned text even when cleaning left no blocks; then no segments are
    // returned.
    seam_ = seamAfter(cleaned);
    std::vector<TranscriptSegment> segments;
    for (size_t i = 0; i < cleaned.blocks.size(); ++i) {
        const Block& block = cleaned.blocks[i];
        segments.push_back(segment(i == 0 ? id : Uuid::random(), block.startSeconds, block.channel, block.text, false));
    }
    return segments;
}

void PassAssembly::keepPreview(const std::optional<Seam>& previewSeam) {
    if (previewSeam) {
        seam_ = *previewSeam;
    } else if (seam_.words.empty()) {
        seam_ = {};
    }
}

PassAssembly::Text PassAssembly::clean(Text text, const CleanText& cleanText) {
    std::vector<Block> blocks;
    for (auto& block : text.blocks) {
        // Only block texts change; spoken keeps the words as recognized, so the seam's timed words
        // and its cleaned suffix can differ.
        block.text = cleanText(block.text, block.beginsSentence);
        dropUnmatchedClosingQuote(block.text);
        if (block.text.empty()) continue;
        // A merged block keeps the first block's start and beginsSentence: mic "Yes", system "uh"
        // cleaned to "", mic "sure" become one mic block "Yes sure".
        if (!blocks.empty() && blocks.back().channel == block.channel) {
            blocks.back().text += ' ' + block.text;
        } else {
            blocks.push_back(std::move(block));
        }
    }
    text.blocks = std::move(blocks);
    return text;
}

PassAssembly::Seam PassAssembly::seamAfter(const Text& cleaned) {
    Seam seam;
    seam.suffix = lastWords(joinedText(cleaned), kSuffixWords);
    const auto& words = cleaned.spoken.words;
    const size_t first = words.size() > kSuffixWords ? words.size() - kSuffixWords : 0;
    // With 25 spoken words, first is 5 and words 5 to 24 are kept; without times words stays
    // empty.
    seam.words.assign(words.begin() + static_cast<long>(first), words.end());
    return seam;
}

PassAssembly::Seam PassAssembly::seamOf(const SpokenWords& spoken) {
    Seam seam;
    const size_t first = spoken.words.size() > kSuffixWords ? spoken.words.size() - kSuffixWords : 0;
    seam.words.assign(spoken.words.begin() + static_cast<long>(first), spoken.words.end());
    // The suffix is built from the words as recognized, not from cleaned text.
    for (const auto& word : seam.words) seam.suffix += (seam.suffix.empty() ? "" : " ") + word.text;
    return seam;
}

TranscriptSegment PassAssembly::previewSegment(const Uuid& id, const Text& cleaned,
                                               std::optional<AudioChannel> shownSide) {
    // The final pass splits it by side.
    std::size_t micWords = 0;
    std::size_t systemWords = 0;
    for (const auto& block : cleaned.blocks) {
        // Each block counts its spaces plus one, so "a b c" counts 3. A tie goes to the system
        // side, since the mic needs strictly more words.
        const auto words = static_cast<std::size_t>(std::count(block.text.begin(), block.text.end(), ' ') + 1);
        (block.channel == AudioChannel::mic ? micWords : systemWords) += words;
    }
    const AudioChannel channel = shownSide.value_or(micWords > systemWords ? AudioChannel::mic : AudioChannel::system);
    return segment(id, cleaned.blocks.front().startSeconds, channel, withoutRepeatedSentences(joinedText(cleaned)),
                   true);
}

TranscriptSegment PassAssembly::segment(const Uuid& id, double startSeconds, AudioChannel channel, std::string text,
                                        bool isPreview) {
    TranscriptSegment segment;
    segment.id = id;
    segment.timestamp = startSeconds;
    segment.speaker = channel == AudioChannel::mic ? SpeakerLabel::you() : SpeakerLabel::others();
    segment.text = std::move(text);
    segment.channel = channel;
    segment.isPreview = isPreview;
    return segment;
}

std::string PassAssembly::joinedText(const Text& text) {
    std::string joined;
    for (const auto& block : text.blocks) {
        if (!joined.empty()) joined += ' ';
        joined += block.text;
    }
    return joined;
}

PassAssembly::SpokenWords PassAssembly::settledWords(const SpokenWords& shown, double shownEndSeconds) {
    SpokenWords settled;
    const double settledUntil = shownEndSeconds - kPreviewSettleSeconds;
    // The prefix stops at the first word ending after settledUntil, even if a later word ends
    // earlier. With shownEndSeconds 20, words ending by 17.0 settle.
    for (size_t i = 0; i < shown.words.size() && shown.words[i].span.end <= settledUntil; ++i) {
        settled.words.push_back(shown.words[i]);
        settled.channels.push_back(shown.channels[i]);
    }
    return settled;
}

PassAssembly::Text PassAssembly::joinSettled(const SpokenWords& settled, Text text) {
    Text joined;
    // The result counts as timed even when text had none, because the settled words carry their
    // times.
    joined.timed = true;
    joined.wordsRemoved = text.wordsRemoved;
    joined.spoken = settled;
    if (text.timed) {
        joined.spoken.words.insert(joined.spoken.words.end(), text.spoken.words.begin(), text.spoken.words.end());
        joined.spoken.channels.insert(joined.spoken.channels.end(), text.spoken.channels.begin(),
                                      text.spoken.channels.end());
    }
    // Blocks are rebuilt from the words, so a timed text's own block texts are replaced. Its first
    // block's beginsSentence is used only when nothing settled precedes it.
    for (size_t i = 0; i < joined.spoken.words.size(); ++i) {
        const AudioChannel channel = joined.spoken.channels[i];
        if (joined.blocks.empty() || joined.blocks.back().channel != channel) {
            // No pause rule applies here: a block begins a sentence only at the very start or when
            // the word before ends one.
            const bool begins = i > 0 ? endsSentence(joined.spoken.words[i - 1].text)
                                : settled.words.empty() && !text.blocks.empty() ? text.blocks.front().beginsSentence
                                                                                : true;
            joined.blocks.push_back({channel, joined.spoken.words[i].span.start, {}, begins});
        } else {
            joined.blocks.back().text += ' ';
        }
        joined.blocks.back().text += joined.spoken.words[i].text;
    }
    // A recognizer without times: its blocks follow the settled words as they are.
    if (!text.timed) {
        for (auto& block : text.blocks) joined.blocks.push_back(std::move(block));
    }
    return joined;
}

}  // namespace quillmere

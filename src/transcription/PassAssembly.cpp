#include "transcription/PassAssembly.h"

#include "platform/Utf8Text.h"

#include "transcription/ChunkOverlap.h"
#include "transcription/SpeakerAttribution.h"

#include <algorithm>

namespace quillmere {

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

PassAssembly::Text PassAssembly::removeOverlap(const Transcript& transcript, const Source& source,
                                               bool holdBack) const {
    Text text;
    auto words = chunkWords(transcript);
    if (!words) {
        // Without times: by text alone, and the whole pass goes to the side
        // that dominated its audio.
        auto deduplicated = deduplicateChunkOverlap(seam_.suffix, transcript.text());
        text.wordsRemoved = deduplicated.wordsRemoved;
        if (!deduplicated.text.empty()) {
            text.blocks.push_back({source.dominant, source.startSeconds, std::move(deduplicated.text)});
        }
        return text;
    }
    text.timed = true;
    attributeSpeakers(*words, transcript, source.micEnergy, source.systemEnergy, source.dominant);
    std::vector<RecognizedWord> timed;
    timed.reserve(words->size());
    for (const auto& word : *words) {
        timed.push_back({word.text, {source.startSeconds + word.span.start, source.startSeconds + word.span.end}});
    }
    size_t removed = 0;
    if (!seam_.words.empty()) {
        removed = overlappingWordCount(seam_.words, timed);
    } else if (!seam_.suffix.empty()) {
        std::string joined;
        for (const auto& word : timed) joined += (joined.empty() ? "" : " ") + word.text;
        removed = static_cast<size_t>(deduplicateChunkOverlap(seam_.suffix, joined).wordsRemoved);
    }
    // The words at the end of a chunk are the least reliable: the cut
    // garbles them. When a later chunk reads them again with what follows,
    // they are left to it.
    size_t kept = timed.size();
    if (holdBack) {
        const double limit = source.endSeconds - kHoldBackSeconds;
        while (kept > removed && timed[kept - 1].span.end > limit) --kept;
        text.heldBack = true;
    }
    text.wordsRemoved = static_cast<std::int64_t>(removed);
    for (size_t i = removed; i < kept; ++i) {
        const ChunkWord& word = (*words)[i];
        if (text.blocks.empty() || text.blocks.back().channel != word.channel) {
            text.blocks.push_back({word.channel, timed[i].span.start, {}});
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

PassAssembly::Text PassAssembly::clean(Text text, const std::function<std::string(std::string_view)>& cleanText) {
    std::vector<Block> blocks;
    for (auto& block : text.blocks) {
        block.text = cleanText(block.text);
        if (block.text.empty()) continue;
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
    seam.words.assign(words.begin() + static_cast<long>(first), words.end());
    return seam;
}

TranscriptSegment PassAssembly::previewSegment(const Uuid& id, const Text& cleaned) {
    // The final pass splits it by side.
    std::size_t micWords = 0;
    std::size_t systemWords = 0;
    for (const auto& block : cleaned.blocks) {
        const auto words = static_cast<std::size_t>(std::count(block.text.begin(), block.text.end(), ' ') + 1);
        (block.channel == AudioChannel::mic ? micWords : systemWords) += words;
    }
    const AudioChannel channel = micWords > systemWords ? AudioChannel::mic : AudioChannel::system;
    return segment(id, cleaned.blocks.front().startSeconds, channel, joinedText(cleaned), true);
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
    for (size_t i = 0; i < shown.words.size() && shown.words[i].span.end <= settledUntil; ++i) {
        settled.words.push_back(shown.words[i]);
        settled.channels.push_back(shown.channels[i]);
    }
    return settled;
}

PassAssembly::Text PassAssembly::joinSettled(const SpokenWords& settled, Text text) {
    Text joined;
    joined.timed = true;
    joined.wordsRemoved = text.wordsRemoved;
    joined.spoken = settled;
    if (text.timed) {
        joined.spoken.words.insert(joined.spoken.words.end(), text.spoken.words.begin(), text.spoken.words.end());
        joined.spoken.channels.insert(joined.spoken.channels.end(), text.spoken.channels.begin(),
                                      text.spoken.channels.end());
    }
    for (size_t i = 0; i < joined.spoken.words.size(); ++i) {
        const AudioChannel channel = joined.spoken.channels[i];
        if (joined.blocks.empty() || joined.blocks.back().channel != channel) {
            joined.blocks.push_back({channel, joined.spoken.words[i].span.start, {}});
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

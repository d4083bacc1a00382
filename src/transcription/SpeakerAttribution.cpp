#include "transcription/SpeakerAttribution.h"

#include "platform/Utf8Text.h"
#include "samples/AudioMixingService.h"

#include <algorithm>

namespace quillmere {

namespace {

// Below this RMS a channel is silent over a span.
constexpr float kSilentRMS = 0.005f;
// A word's evidence is clear when the other side is silent or this many times quieter.
constexpr float kClearRatio = 3.0f;
// Words are judged over at least this much audio around their middle: the
// recognizer's word times are rough and a short word holds few frames.
constexpr double kShortestWordSpan = 0.3;
// What splits a segment: at least this many words over at least this long.
constexpr size_t kSplitWords = 2;
constexpr double kSplitSeconds = 0.5;
constexpr double kEdgeSplitSeconds = 0.25;

struct Evidence {
    std::optional<AudioChannel> side;  // none when both sides are silent
    bool clear = false;
    bool otherSilent = false;  // the side that did not win was silent
};

Evidence judge(float micRMS, float systemRMS) {
    if (!(micRMS >= kSilentRMS) && !(systemRMS >= kSilentRMS)) return {};
    const AudioChannel side = AudioMixingService::dominantChannelForRMS(micRMS, systemRMS);
    const float own = side == AudioChannel::mic ? micRMS : systemRMS;
    const float other = side == AudioChannel::mic ? systemRMS : micRMS;
    return {side, !(other >= kSilentRMS) || own >= kClearRatio * other, !(other >= kSilentRMS)};
}

Evidence judgeSpan(const TimeSpan& span, const ChannelEnergy& mic, const ChannelEnergy& system) {
    double start = span.start;
    double end = span.end;
    if (end - start < kShortestWordSpan) {
        const double middle = (start + end) / 2.0;
        start = std::max(0.0, middle - kShortestWordSpan / 2.0);
        end = start + kShortestWordSpan;
    }
    return judge(mic.rms(start, end), system.rms(start, end));
}

AudioChannel other(AudioChannel channel) {
    return channel == AudioChannel::mic ? AudioChannel::system : AudioChannel::mic;
}

}  // namespace

std::optional<std::vector<ChunkWord>> chunkWords(const Transcript& transcript) {
    std::vector<ChunkWord> words;
    for (size_t index = 0; index < transcript.segments.size(); ++index) {
        const auto& segment = transcript.segments[index];
        if (!segment.span) return std::nullopt;
        if (!segment.words.empty()) {
            for (const auto& word : segment.words) words.push_back({word.text, word.span, index, AudioChannel::system});
            continue;
        }
        const auto pieces = splitOnSpaces(segment.text);
        const double step =
            (segment.span->end - segment.span->start) / static_cast<double>(std::max<size_t>(1, pieces.size()));
        for (size_t i = 0; i < pieces.size(); ++i) {
            const double start = segment.span->start + step * static_cast<double>(i);
            words.push_back({std::string(pieces[i]), {start, start + step}, index, AudioChannel::system});
        }
    }
    return words;
}

void attributeSpeakers(std::vector<ChunkWord>& words, const Transcript& transcript, const ChannelEnergy& mic,
                       const ChannelEnergy& system, AudioChannel fallback) {
    std::optional<AudioChannel> previousSide;
    size_t first = 0;
    while (first < words.size()) {
        const size_t segment = words[first].segment;
        size_t end = first;
        while (end < words.size() && words[end].segment == segment) ++end;

        std::vector<Evidence> evidence;
        size_t clearMic = 0;
        size_t clearSystem = 0;
        for (size_t i = first; i < end; ++i) {
            evidence.push_back(judgeSpan(words[i].span, mic, system));
            if (evidence.back().clear) (*evidence.back().side == AudioChannel::mic ? clearMic : clearSystem)++;
        }

        std::optional<AudioChannel> side;
        if (const auto& span = transcript.segments[segment].span) side = judgeSpan(*span, mic, system).side;
        if (!side && clearMic != clearSystem) side = clearMic > clearSystem ? AudioChannel::mic : AudioChannel::system;
        if (!side) side = previousSide.value_or(fallback);

        for (size_t i = first; i < end; ++i) words[i].channel = *side;
        // Split off what the other side clearly said.
        size_t run = first;
        while (run < end) {
            auto clearlyOther = [&](size_t i) {
                const Evidence& e = evidence[i - first];
                return e.clear && e.side == other(*side);
            };
            if (!clearlyOther(run)) {
                ++run;
                continue;
            }
            size_t runEnd = run;
            while (runEnd < end && clearlyOther(runEnd)) ++runEnd;
            // At the segment's edge a single word will do when the segment's
            // own side is silent over it: the turn that overlapped the
            // segment's speaker goes on after them (or had begun before).
            const bool atEdge = run == first || runEnd == end;
            bool ownSilent = true;
            for (size_t i = run; i < runEnd; ++i) ownSilent = ownSilent && evidence[i - first].otherSilent;
            const double seconds = words[runEnd - 1].span.end - words[run].span.start;
            if ((runEnd - run >= kSplitWords && seconds >= kSplitSeconds) ||
                (atEdge && ownSilent && seconds >= kEdgeSplitSeconds)) {
                for (size_t i = run; i < runEnd; ++i) words[i].channel = other(*side);
            }
            run = runEnd;
        }
        previousSide = words[end - 1].channel;
        first = end;
    }
}

}  // namespace quillmere

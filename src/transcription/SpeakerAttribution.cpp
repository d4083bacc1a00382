#include "transcription/SpeakerAttribution.h"

#include "platform/Utf8Text.h"
#include "samples/AudioMixingService.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace quillmere {

namespace {

// Below this RMS a channel is silent over a span.
constexpr float kSilentRMS = 0.005f;
// A word's evidence is clear when the other side is silent or this many times quieter.
constexpr float kClearRatio = 3.0f;
// Words are judged over at least this much audio around their middle: the
// recognizer's word times are rough and a short word holds few frames.
constexpr double kShortestWordSpan = 0.3;
// A word timed this long was stretched over the pause after it (the
// recognizer runs a word on to where the next one starts): it is judged
// around its start, where it was said.
constexpr double kStretchedWordSeconds = 0.8;
// What splits a segment: at least this many words over at least this long.
constexpr size_t kSplitWords = 2;
constexpr double kSplitSeconds = 0.5;
// Speech dips at least this much (in RMS, over 50 ms windows) between words
// and syllables; steady noise and held notes do not.
constexpr float kSpeechDipRatio = 3.0f;
constexpr double kEnvelopeWindow = 0.05;
// Music under a sustained bass line dips between beats too, but shallowly,
// with a large share of its energy below 100 Hz, where a voice has almost
// none (measured on 3 s stretches: recorded speech dips 37-45 times and puts
// 0.1-0.3 % of its energy there, the same speech over music at a third of
// its level 15-17 times and 3 %; a drum kit with a bass line and chords dips
// 4-5 times with 36-38 % there). Both must hold before a stretch is taken
// for music, so neither a hum under speech nor a staccato song alone decides.
constexpr float kMusicDipRatio = 8.0f;
constexpr float kMusicLowBandShare = 0.15f;
// How far around a segment's span speech is looked for before its words
// count as made up from silence: the recognizer's times may be that far off.
constexpr double kSpeechSearchSeconds = 1.0;
// At most this many words of a sentence go back across a change of side.
constexpr size_t kDriftWords = 3;
// A side's audio going on past its last word by this much holds a word that
// went elsewhere; less is the recognizer's timing.
constexpr double kUnexplainedSeconds = 0.25;
// Who leads is judged over windows this long, a frame apart.
constexpr double kLeadWindow = 0.1;
constexpr double kFrameSeconds = 0.01;
// Both sides heard together at least this long around a change is overlap.
constexpr double kOverlapSeconds = 0.2;
// A side's onset: it leads where it did not this much earlier.
constexpr double kRiseSeconds = 0.05;
// A change of side moves at most this many words toward the onset, and only
// when that brings it this much closer.
constexpr size_t kShiftWords = 2;
constexpr double kShiftGain = 0.1;
// Around a change of side, overlap is looked for this far either way.
constexpr double kWidenSeconds = 0.5;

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

Evidence judgeWord(const TimeSpan& span, const ChannelEnergy& mic, const ChannelEnergy& system) {
    if (span.end - span.start > kStretchedWordSeconds) {
        return judgeSpan({span.start, span.start}, mic, system);
    }
    return judgeSpan(span, mic, system);
}

AudioChannel other(AudioChannel channel) {
    return channel == AudioChannel::mic ? AudioChannel::system : AudioChannel::mic;
}

bool fromSilence(const TimeSpan& span, const ChannelEnergy& mic, const ChannelEnergy& system) {
    // Nothing measured: no evidence either way.
    if (!(mic.durationSeconds() > 0.0) && !(system.durationSeconds() > 0.0)) return false;
    const double start = span.start - kSpeechSearchSeconds;
    const double end = span.end + kSpeechSearchSeconds;
    return !holdsSpeech(mic, start, end) && !holdsSpeech(system, start, end);
}

// The two channels' energy around the changes of side.
class Turns {
public:
    Turns(const ChannelEnergy& mic, const ChannelEnergy& system) : mic_(mic), system_(system) {}

    // `side` is audible and dominant over the window from `at`.
    bool leads(AudioChannel side, double at) const {
        const float micRMS = mic_.rms(at, at + kLeadWindow);
        const float systemRMS = system_.rms(at, at + kLeadWindow);
        const float own = side == AudioChannel::mic ? micRMS : systemRMS;
        return own >= kSilentRMS && AudioMixingService::dominantChannelForRMS(micRMS, systemRMS) == side;
    }
    // Where `side` first leads within [from, to): the first frame it is
    // audible in that starts a window it leads.
    std::optional<double> onset(AudioChannel side, double from, double to) const {
        for (double at = std::max(0.0, from); at + kLeadWindow <= to + kFrameSeconds / 2; at += kFrameSeconds) {
            if (audible(side, at) && leads(side, at)) return at;
        }
        return std::nullopt;
    }
    // Where the last stretch `side` leads within [from, to) ends: after the
    // last frame it is audible in that ends a window it leads.
    std::optional<double> offset(AudioChannel side, double from, double to) const {
        for (double end = to; end - kLeadWindow >= std::max(0.0, from) - kFrameSeconds / 2; end -= kFrameSeconds) {
            if (audible(side, end - kFrameSeconds) && leads(side, end - kLeadWindow)) return end;
        }
        return std::nullopt;
    }
    // Where the last stretch `side` leads that begins within [from, to)
    // begins. A side that leads from the pass's first moment began before
    // it: that is no onset.
    std::optional<double> lastOnset(AudioChannel side, double from, double to) const {
        for (double at = to - kLeadWindow; at >= std::max(kRiseSeconds, from); at -= kFrameSeconds) {
            if (audible(side, at) && leads(side, at) && !leads(side, at - kRiseSeconds)) return at;
        }
        return std::nullopt;
    }
    // `side` is audible in the frame from `at`.
    bool audible(AudioChannel side, double at) const {
        return (side == AudioChannel::mic ? mic_ : system_).rms(at, at + kFrameSeconds) >= kSilentRMS;
    }
    // The side that begins to lead first within [from, to): one that led
    // over the window just before a frame does not begin there.
    std::optional<AudioChannel> nextToBegin(double from, double to) const {
        for (double at = std::max(0.0, from); at + kLeadWindow <= to + kFrameSeconds / 2; at += kFrameSeconds) {
            for (const AudioChannel side : {AudioChannel::mic, AudioChannel::system}) {
                if (audible(side, at) && leads(side, at) && !(at >= kLeadWindow && leads(side, at - kLeadWindow))) {
                    return side;
                }
            }
        }
        return std::nullopt;
    }
    // How long both sides are heard together within [from, to).
    double overlap(double from, double to) const {
        double seconds = 0.0;
        for (double at = std::max(0.0, from); at + kLeadWindow <= to; at += kFrameSeconds) {
            const float micRMS = mic_.rms(at, at + kLeadWindow);
            const float systemRMS = system_.rms(at, at + kLeadWindow);
            const float quieter = std::min(micRMS, systemRMS);
            if (quieter >= kSilentRMS && kClearRatio * quieter >= std::max(micRMS, systemRMS)) seconds += kFrameSeconds;
        }
        return seconds;
    }

private:
    const ChannelEnergy& mic_;
    const ChannelEnergy& system_;
};

// Moves words across a change of side where the energy shows their times
// drifted over it (see the header). `words` holds the words with speech.
// Moves a change of side (between words[i - 1] and words[i]) to the word
// that starts closest to where the energy says the next side began, by up
// to kShiftWords either way. No word that ends a sentence goes across, but
// the last of those going back to the side before (it ends that side's
// sentence); nothing moves where both sides speak around the change.
// Returns the change's new index.
size_t placeChange(const std::vector<ChunkWord*>& words, size_t i, const Turns& turns) {
    const AudioChannel before = words[i - 1]->channel;
    const AudioChannel after = words[i]->channel;
    const double from = words[i > kShiftWords ? i - kShiftWords - 1 : 0]->span.start;
    const auto onset = turns.lastOnset(after, from, words[i]->span.end + kLeadWindow);
    if (!onset || turns.overlap(*onset - kWidenSeconds, *onset + kWidenSeconds) >= kOverlapSeconds) return i;
    auto distance = [&](size_t k) { return std::abs(words[k]->span.start - *onset); };
    size_t best = i;
    // Earlier: words[k, i) go to the side after.
    for (size_t k = i - 1; k + kShiftWords >= i && words[k]->channel == before && !endsSentence(words[k]->text); --k) {
        if (distance(k) + kShiftGain < distance(best)) best = k;
        if (k == 0) break;
    }
    // Later: words[i, k) go to the side before.
    for (size_t k = i + 1; k <= i + kShiftWords && k < words.size() && words[k - 1]->channel == after; ++k) {
        if (distance(k) + kShiftGain < distance(best)) best = k;
        if (endsSentence(words[k - 1]->text)) break;
    }
    if (best < i) {
        for (size_t k = best; k < i; ++k) words[k]->channel = after;
    } else {
        for (size_t k = i; k < best; ++k) words[k]->channel = before;
    }
    return best;
}

// Words over which both sides are silent were timed into a pause. The
// recognizer starts the first words after a pause where the words before it
// ended, so they belong to whoever begins to speak next; only a run that
// finishes the sentence of the word before it belongs to that word's side.
// `words` holds the words with speech.
void placeWordsTimedIntoPauses(const std::vector<ChunkWord*>& words, const ChannelEnergy& mic,
                               const ChannelEnergy& system, const Turns& turns) {
    auto silent = [&](size_t i) { return !judgeWord(words[i]->span, mic, system).side; };
    for (size_t first = 0; first < words.size();) {
        if (!silent(first)) {
            ++first;
            continue;
        }
        size_t end = first;
        while (end < words.size() && silent(end)) ++end;
        const bool finishesSentence =
            first > 0 && !endsSentence(words[first - 1]->text) && endsSentence(words[end - 1]->text);
        const auto side = finishesSentence ? words[first - 1]->channel
                                           : turns.nextToBegin(words[first]->span.start,
                                                               words[end - 1]->span.end + kSpeechSearchSeconds);
        if (side) {
            for (size_t i = first; i < end; ++i) words[i]->channel = *side;
        }
        first = end;
    }
}

void keepSentencesWhole(const std::vector<ChunkWord*>& words, const Turns& turns) {
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i - 1]->channel == words[i]->channel) continue;
        i = std::max<size_t>(1, placeChange(words, i, turns));
        const AudioChannel before = words[i - 1]->channel;
        const AudioChannel after = words[i]->channel;
        if (before == after || endsSentence(words[i - 1]->text)) continue;

        // The end of an unfinished sentence went to the side that spoke next.
        size_t last = i;
        while (last < words.size() && last - i < kDriftWords && words[last]->channel == after &&
               !endsSentence(words[last]->text)) {
            ++last;
        }
        if (last < words.size() && last - i < kDriftWords && words[last]->channel == after) {
            const TimeSpan& lastKept = words[i - 1]->span;
            const double nextOnset =
                turns.onset(after, lastKept.start, words[last]->span.end + kSpeechSearchSeconds).value_or(lastKept.end);
            const auto stopped = turns.offset(before, lastKept.start, std::max(nextOnset, lastKept.end));
            if (stopped && *stopped - lastKept.end >= kUnexplainedSeconds &&
                turns.overlap(lastKept.start, words[last]->span.end) < kOverlapSeconds) {
                for (size_t k = i; k <= last; ++k) words[k]->channel = before;
                i = last;
                continue;
            }
        }

        // The start of a turn's first sentence went to the side that had
        // finished its own sentence before it.
        size_t first = i - 1;
        while (first > 0 && i - first < kDriftWords && words[first - 1]->channel == before &&
               !endsSentence(words[first - 1]->text)) {
            --first;
        }
        if (first == 0 || words[first - 1]->channel != before || !endsSentence(words[first - 1]->text)) continue;
        const TimeSpan& finished = words[first - 1]->span;
        const double stopped = turns.offset(before, finished.start, words[i]->span.start).value_or(finished.end);
        const auto nextOnset = turns.onset(after, finished.start, words[i - 1]->span.end + kLeadWindow);
        if (stopped - finished.end < kUnexplainedSeconds && nextOnset && *nextOnset <= words[i - 1]->span.end &&
            turns.overlap(finished.start, words[i]->span.end) < kOverlapSeconds) {
            for (size_t k = first; k < i; ++k) words[k]->channel = after;
        }
    }
}

}  // namespace

std::optional<double> turnOnset(AudioChannel side, double from, double to, const ChannelEnergy& mic,
                                const ChannelEnergy& system) {
    return Turns(mic, system).onset(side, from, to);
}

bool endsSentence(std::string_view word) {
    while (!word.empty() && (word.back() == '"' || word.back() == '\'' || word.back() == ')')) word.remove_suffix(1);
    return !word.empty() && (word.back() == '.' || word.back() == '?' || word.back() == '!');
}

bool holdsSpeech(const ChannelEnergy& energy, double start, double end) {
    const auto spread = energy.spread(start, end, kEnvelopeWindow);
    if (!(spread.loudest >= kSilentRMS) || !(spread.loudest >= kSpeechDipRatio * spread.quietest)) return false;
    const bool music =
        spread.loudest < kMusicDipRatio * spread.quietest && energy.lowBandShare(start, end) >= kMusicLowBandShare;
    return !music;
}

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
        // Over the segment's span and its words': either may be off.
        std::optional<TimeSpan> heard = transcript.segments[segment].span;
        if (heard) {
            heard->start = std::min(heard->start, words[first].span.start);
            heard->end = std::max(heard->end, words[end - 1].span.end);
        }
        if (heard && fromSilence(*heard, mic, system)) {
            for (size_t i = first; i < end; ++i) words[i].fromSilence = true;
            first = end;
            continue;
        }

        std::vector<Evidence> evidence;
        size_t clearMic = 0;
        size_t clearSystem = 0;
        for (size_t i = first; i < end; ++i) {
            evidence.push_back(judgeWord(words[i].span, mic, system));
            if (evidence.back().clear) (*evidence.back().side == AudioChannel::mic ? clearMic : clearSystem)++;
        }

        std::optional<AudioChannel> side;
        if (const auto& span = transcript.segments[segment].span) side = judgeSpan(*span, mic, system).side;
        if (!side && clearMic != clearSystem) side = clearMic > clearSystem ? AudioChannel::mic : AudioChannel::system;
        if (const auto& span = transcript.segments[segment].span; !side && span) {
            side = judge(mic.rms(span->start - kSpeechSearchSeconds, span->end + kSpeechSearchSeconds),
                         system.rms(span->start - kSpeechSearchSeconds, span->end + kSpeechSearchSeconds))
                       .side;
        }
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
            // A single word will do when the segment's own side is silent
            // over it: the segment runs on past a change of side (or began
            // before one).
            bool ownSilent = true;
            for (size_t i = run; i < runEnd; ++i) ownSilent = ownSilent && evidence[i - first].otherSilent;
            const double seconds = words[runEnd - 1].span.end - words[run].span.start;
            if ((runEnd - run >= kSplitWords && seconds >= kSplitSeconds) || ownSilent) {
                for (size_t i = run; i < runEnd; ++i) words[i].channel = other(*side);
            }
            run = runEnd;
        }
        previousSide = words[end - 1].channel;
        first = end;
    }
    std::vector<ChunkWord*> spoken;
    for (auto& word : words) {
        if (!word.fromSilence) spoken.push_back(&word);
    }
    const Turns turns(mic, system);
    placeWordsTimedIntoPauses(spoken, mic, system, turns);
    keepSentencesWhole(spoken, turns);
}

}  // namespace quillmere

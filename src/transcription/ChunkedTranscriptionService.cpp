#include "transcription/ChunkedTranscriptionService.h"

#include "platform/Log.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "recording/AudioRMS.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <type_traits>

namespace quillmere {

namespace {

const Logger log("Chunked");

using Stopwatch = std::chrono::steady_clock;

std::int64_t millisecondsSince(Stopwatch::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Stopwatch::now() - start).count();
}

std::string rangeText(std::int64_t start, std::int64_t end) {
    return std::to_string(start) + "..<" + std::to_string(end);
}

constexpr size_t kLoggedCharacters = 60;

}  // namespace

bool SpeechActivityTracker::update(float level, double now) {
    if (level >= activationThreshold) {
        lastSpeechTime = now;
    } else if (!lastSpeechTime || now - *lastSpeechTime > holdSeconds) {
        isSpeechActive = false;
        return false;
    }
    isSpeechActive = true;
    return true;
}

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

std::vector<std::string_view> splitOnSpaces(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at <= text.size()) {
        size_t space = text.find(' ', at);
        if (space == std::string_view::npos) space = text.size();
        if (space > at) words.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    return words;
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
                    const bool close = alignment.matches >= 3 &&
                                       alignment.distance <= static_cast<int>(tail.size() / 4);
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

std::string utf8Prefix(std::string_view text, size_t count) {
    size_t at = 0;
    for (size_t characters = 0; characters < count && at < text.size(); ++characters) {
        ++at;
        // Continuation bytes belong to the character they follow.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return std::string(text.substr(0, at));
}

// One chunk on its way through the passes.
struct ChunkedTranscriptionService::Chunk {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t drainedAtStart = 0;
    std::uint64_t epoch = 0;
    Stopwatch::time_point began;
    std::vector<float> mix;
    AudioChannel channel = AudioChannel::system;
    Uuid id;
    bool hadIntermediate = false;
    bool hadPreview = false;
    std::optional<std::string> previewSuffix;
    std::int64_t mixMs = 0;
    std::int64_t previewMs = 0;
    std::int64_t finalMs = 0;
    std::int64_t dedupMs = 0;
    std::int64_t postprocMs = 0;
    std::function<void()> finished;
};

ChunkedTranscriptionService::ChunkedTranscriptionService(MainLoop& loop, ThreadSafeAudioBuffer& micBuffer,
                                                         ThreadSafeAudioBuffer& systemBuffer,
                                                         AudioMixingService mixer,
                                                         TranscriptionService& transcription,
                                                         std::shared_ptr<const PostProcessingPipeline> pipeline,
                                                         std::shared_ptr<MemoryDiagnostics> memory, Submit background,
                                                         ChunkedTranscriptionOptions options)
    : loop_(loop),
      micBuffer_(micBuffer),
      systemBuffer_(systemBuffer),
      mixer_(mixer),
      transcription_(transcription),
      pipeline_(std::move(pipeline)),
      memory_(std::move(memory)),
      background_(std::move(background)),
      options_(options) {}

ChunkedTranscriptionService::~ChunkedTranscriptionService() = default;

template <class Work, class Done>
void ChunkedTranscriptionService::runInBackground(Work work, Done done) {
    using R = std::invoke_result_t<Work&>;
    background_([&loop = loop_, lifetime = lifetime_.handle(), work = std::move(work),
                 done = std::move(done)]() mutable {
        auto result = std::make_shared<R>(work());
        loop.post([lifetime, done = std::move(done), result]() mutable {
            if (lifetime.alive()) done(std::move(*result));
        });
    });
}

void ChunkedTranscriptionService::changed() {
    if (onStateChanged) onStateChanged();
}

// --- Loop ---

std::int64_t ChunkedTranscriptionService::availableSamples() const {
    // Whichever capture is live: a microphone that never started or died
    // leaves the other side's audio to be transcribed, and the reverse.
    return std::max(micBuffer_.sampleCount(), systemBuffer_.sampleCount());
}

void ChunkedTranscriptionService::syncWithBuffers() {
    // Positions and pauses kept from earlier stay valid only while the
    // buffers have not been cleared (a new recording clears them), whether or
    // not the loop ever ran in this recording.
    if (hasStarted_ && micBuffer_.clearCount() == bufferClearCount_) return;
    hasStarted_ = true;
    resetPositions();
}

void ChunkedTranscriptionService::startLoop() {
    if (isRunning_) return;
    syncWithBuffers();
    isRunning_ = true;
    ++run_;
    if (!pauses_.empty() && !pauses_.back().to) {
        pauses_.back().to = availableSamples();
        // Stopped and started again with nothing captured in between.
        if (*pauses_.back().to <= pauses_.back().from) pauses_.pop_back();
    }
    // Audio before the latest pause may still wait for transcription.
    resumePending_ = !pauses_.empty();
    loopElapsedSeconds_ = 0.0;
    failedChunks_ = 0;
    skippedChunks_ = 0;
    quietPreviewsSkipped_ = 0;
    isFirstChunk_ = true;
    hasSpeechSincePreview_ = false;
    liveTranscriptionState_ = LiveTranscriptionState::listening;
    speechTracker_ = {};
    log.info("Chunk transcription loop started");
    changed();
    schedulePoll(run_);
}

void ChunkedTranscriptionService::resetPositions() {
    ++epoch_;
    bufferClearCount_ = micBuffer_.clearCount();
    lastProcessedSample_ = 0;
    lastPreviewSample_ = 0;
    coveredEnd_ = 0;
    drainedSamples_ = 0;
    previousChunkSuffix_.clear();
    intermediatePreviewID_.reset();
    pauses_.clear();
    resumePending_ = false;
    backlogged_ = false;
    backlogSeconds_ = 0.0;
}

void ChunkedTranscriptionService::stopLoop() {
    syncWithBuffers();
    // Audio from here on is not transcribed unless the loop starts again. This
    // holds while a resume still transcribes what came before the previous
    // pause, and before the loop ever ran in this recording (a pause or stop
    // during the capture start-up).
    if (pauses_.empty() || pauses_.back().to) {
        pauses_.push_back({availableSamples(), std::nullopt});
        if (isRunning_) log.info("Chunk transcription loop stopped at {} samples", pauses_.back().from);
    }
    isRunning_ = false;
    pollTimer_.reset();
    hasSpeechSincePreview_ = false;
    speechTracker_ = {};
    liveTranscriptionState_ = LiveTranscriptionState::listening;
    changed();
}

void ChunkedTranscriptionService::schedulePoll(std::uint64_t run) {
    const auto interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(chunkLoopPollSeconds));
    pollTimer_ = ScopedTimer(loop_, loop_.postDelayed(interval, lifetime_.guard([this, run] { iterate(run); })));
}

void ChunkedTranscriptionService::continueLoop(std::uint64_t run, bool speechActive) {
    if (!isRunning_ || run != run_) return;
    refreshLiveState(speechActive);
    schedulePoll(run);
}

void ChunkedTranscriptionService::iterate(std::uint64_t run) {
    if (!isRunning_ || run != run_) return;
    loopElapsedSeconds_ += chunkLoopPollSeconds;
    const bool speechActive = updateSpeechTracker();

    // A step of the previous run (stopped and restarted meanwhile) is still
    // finishing; chunks never overlap.
    if (stepInProgress_) return continueLoop(run, speechActive);
    if (resumePending_) return applyResume(run, speechActive);

    const std::int64_t available = availableSamples();
    updateBacklog(available);
    const std::int64_t chunkEnd = lastProcessedSample_ + (isFirstChunk_ ? kInitialChunkSamples : kChunkSamples);
    if (available < chunkEnd) return intermediatePreviewStep(run, available, speechActive);
    processLoopChunk(run, chunkEnd, speechActive);
}

bool ChunkedTranscriptionService::updateSpeechTracker() {
    const float level = std::max(micBuffer_.currentLevel(), systemBuffer_.currentLevel());
    const bool active = speechTracker_.update(level, loopElapsedSeconds_);
    if (active) hasSpeechSincePreview_ = true;
    return active;
}

void ChunkedTranscriptionService::updateBacklog(std::int64_t available) {
    const std::int64_t unprocessed = available - lastProcessedSample_;
    const bool backlogged = unprocessed > kBacklogSamples;
    const double seconds = backlogged ? static_cast<double>(unprocessed) / sampleRate : 0.0;
    if (backlogged && !backlogged_) {
        log.error("Transcription is behind: {:.1f}s of audio waiting, skipping previews until it catches up", seconds);
    } else if (!backlogged && backlogged_) {
        log.info("Transcription caught up, previews resume");
    }
    backlogged_ = backlogged;
    if (seconds != backlogSeconds_) {
        backlogSeconds_ = seconds;
        changed();
    }
}

bool ChunkedTranscriptionService::previewsAllowed() const {
    return options_.livePreviews && !backlogged_ && transcription_.isPreviewModelLoaded();
}

void ChunkedTranscriptionService::processLoopChunk(std::uint64_t run, std::int64_t chunkEnd, bool speechActive) {
    const std::int64_t start = lastProcessedSample_;
    std::int64_t processEnd = chunkEnd;
    if (memory_ && memory_->isUnderPressure() && chunkEnd - start > kInitialChunkSamples) {
        ++skippedChunks_;
        processEnd = start + kInitialChunkSamples;
        log.error("Memory pressure: shortened chunk {}..<{} (full would be {}); the next chunk continues from it",
                  start, processEnd, chunkEnd);
        changed();
    }
    isFirstChunk_ = false;
    stepInProgress_ = true;
    const std::uint64_t epoch = epoch_;
    processChunk(start, processEnd, [this, run, epoch, start, processEnd, speechActive] {
        if (epoch == epoch_) {
            intermediatePreviewID_.reset();
            hasSpeechSincePreview_ = false;
            // A chunk shortened under memory pressure is followed by the
            // next one from its own end (less the overlap): nothing is skipped.
            lastProcessedSample_ = processEnd - kOverlapSamples;
            lastPreviewSample_ = processEnd;
            coveredEnd_ = processEnd;
            const std::int64_t keepFrom = start;
            if (keepFrom > 0) {
                log.info("Drain: keeping from {}, position {} → {}", keepFrom, lastProcessedSample_,
                         lastProcessedSample_ - keepFrom);
                drainBuffers(keepFrom);
            }
        }
        finishStep();
        continueLoop(run, speechActive);
    });
}

void ChunkedTranscriptionService::drainBuffers(std::int64_t keepFrom) {
    // Both buffers by the same count, so their positions stay in step; one
    // whose capture stopped early is emptied as far as it goes.
    if (keepFrom <= 0 || keepFrom >= availableSamples()) return;  // nothing to shift
    const std::int64_t removed = keepFrom;
    micBuffer_.discardFront(removed);
    systemBuffer_.discardFront(removed);
    drainedSamples_ += removed;
    auto shift = [removed](std::int64_t position) { return std::max<std::int64_t>(0, position - removed); };
    lastProcessedSample_ = shift(lastProcessedSample_);
    lastPreviewSample_ = shift(lastPreviewSample_);
    coveredEnd_ = shift(coveredEnd_);
    for (auto& pause : pauses_) {
        pause.from = shift(pause.from);
        if (pause.to) pause.to = shift(*pause.to);
    }
}

void ChunkedTranscriptionService::finishStep() {
    stepInProgress_ = false;
    auto waiting = std::move(afterStep_);
    afterStep_.clear();
    for (auto& job : waiting) job();
}

void ChunkedTranscriptionService::refreshLiveState(bool speechActive) {
    LiveTranscriptionState state = LiveTranscriptionState::listening;
    if (intermediatePreviewID_) {
        state = LiveTranscriptionState::previewing;
    } else if (speechActive || hasSpeechSincePreview_) {
        state = LiveTranscriptionState::speechDetected;
    }
    if (state != liveTranscriptionState_) {
        liveTranscriptionState_ = state;
        changed();
    }
}

// --- Resume ---

void ChunkedTranscriptionService::applyResume(std::uint64_t run, bool speechActive) {
    resumePending_ = false;
    // Where the loop stopped last and where it resumed: the last closed pause.
    // A pause that arrives while the audio before it is transcribed is left
    // in the list for its own resume (or the tail).
    size_t handled = pauses_.size();
    while (handled > 0 && !pauses_[handled - 1].to) --handled;
    const std::int64_t resumedAt = handled == 0 ? lastProcessedSample_ : *pauses_[handled - 1].to;
    const std::int64_t stoppedAt = handled == 0 ? resumedAt : pauses_[handled - 1].from;
    auto ranges = unprocessedRanges(stoppedAt);
    auto continueAtResume = [this, run, speechActive, resumedAt, handled, epoch = epoch_] {
        if (epoch == epoch_) {
            std::int64_t skipped = 0;
            for (size_t i = 0; i < handled; ++i) skipped += *pauses_[i].to - pauses_[i].from;
            log.info("Resuming at {}: {} samples captured while paused are not transcribed", resumedAt, skipped);
            intermediatePreviewID_.reset();
            hasSpeechSincePreview_ = false;
            pauses_.erase(pauses_.begin(), pauses_.begin() + static_cast<long>(handled));
            lastProcessedSample_ = resumedAt;
            lastPreviewSample_ = resumedAt;
            coveredEnd_ = resumedAt;
            // Nothing before the resume point is needed any more; no overlap
            // spans a pause.
            drainBuffers(resumedAt);
        }
        finishStep();
        continueLoop(run, speechActive);
    };
    stepInProgress_ = true;
    if (ranges.empty()) return continueAtResume();
    log.info("Transcribing the audio captured before the pause");
    processRanges(std::move(ranges), false, continueAtResume);
}

std::vector<ChunkedTranscriptionService::Range> ChunkedTranscriptionService::unprocessedRanges(
    std::int64_t end) const {
    std::vector<Range> ranges;
    std::int64_t from = lastProcessedSample_;
    for (const auto& pause : pauses_) {
        if (!pause.to || pause.from >= end) break;
        if (pause.from > from) ranges.push_back({from, pause.from});
        from = std::max(from, *pause.to);
    }
    if (end > from) ranges.push_back({from, end});
    // Audio the last chunk covered completely was transcribed already; only a
    // range that reaches past it is worth transcribing (its start re-reads the
    // overlap so deduplication has its context).
    std::erase_if(ranges, [this](const Range& range) { return range.end <= coveredEnd_; });
    return ranges;
}

// --- Intermediate previews ---

void ChunkedTranscriptionService::intermediatePreviewStep(std::uint64_t run, std::int64_t available,
                                                          bool speechActive) {
    const std::int64_t pending = available - lastProcessedSample_;
    const bool due = previewsAllowed() && hasSpeechSincePreview_ &&
                     available - lastPreviewSample_ >= previewPolicy_.minimumPreviewAdvanceSamples &&
                     pending >= (speechActive ? previewPolicy_.minimumPreviewSpeechSamples
                                              : previewPolicy_.maximumPreviewLatencySamples);
    if (!due) return continueLoop(run, speechActive);

    stepInProgress_ = true;
    const std::uint64_t epoch = epoch_;
    runIntermediatePreview(lastProcessedSample_, available,
                           [this, run, epoch, available, speechActive](bool delivered) {
                               if (epoch == epoch_) {
                                   // Advances even when nothing was shown, so a failed or quiet
                                   // attempt is retried only after more new audio.
                                   lastPreviewSample_ = available;
                                   if (delivered) hasSpeechSincePreview_ = false;
                               }
                               finishStep();
                               continueLoop(run, speechActive);
                           });
}

void ChunkedTranscriptionService::runIntermediatePreview(std::int64_t start, std::int64_t end,
                                                         std::function<void(bool)> done) {
    struct Mixed {
        std::vector<float> mix;
        AudioChannel channel = AudioChannel::system;
        float rms = 0.0f;
    };
    const std::int64_t drainedAtStart = drainedSamples_;
    const std::uint64_t epoch = epoch_;
    runInBackground(
        [mixer = mixer_, mic = micBuffer_.samples(start, end), system = systemBuffer_.samples(start, end)] {
            Mixed mixed;
            mixed.mix = mixer.mixForTranscription(mic, system);
            mixed.channel = mixer.dominantChannel(mic, system);
            mixed.rms = audioRMS(mixed.mix);
            return mixed;
        },
        [this, start, end, drainedAtStart, epoch, done = std::move(done)](Mixed mixed) mutable {
            if (mixed.rms < previewPolicy_.minimumPreviewEnergy) {
                ++quietPreviewsSkipped_;
                log.debug("Intermediate preview skipped: low-energy audio for {}", rangeText(start, end));
                return done(false);
            }
            const AudioChannel channel = mixed.channel;
            transcription_.transcribe(
                std::move(mixed.mix), previousChunkSuffix_, TranscriptionMode::preview,
                lifetime_.guard([this, start, drainedAtStart, epoch, channel, done = std::move(done)](auto result) mutable {
                    if (!result) {
                        log.error("Intermediate preview failed: {}", result.error());
                        return done(false);
                    }
                    if (result->empty()) return done(false);
                    const auto deduplicated = deduplicateChunkOverlap(previousChunkSuffix_, *result);
                    runInBackground(
                        [pipeline = pipeline_, text = deduplicated.text] { return pipeline->process(text); },
                        [this, start, drainedAtStart, epoch, channel, done = std::move(done)](std::string cleaned) {
                            if (cleaned.empty() || epoch != epoch_) return done(false);
                            const bool isNew = !intermediatePreviewID_;
                            if (isNew) intermediatePreviewID_ = Uuid::random();
                            deliver(makeSegment(*intermediatePreviewID_, start, drainedAtStart, channel, cleaned, true),
                                    !isNew);
                            log.info("Intermediate preview: {}...", utf8Prefix(cleaned, kLoggedCharacters));
                            done(true);
                        });
                }));
        });
}

// --- Chunks ---

void ChunkedTranscriptionService::processChunk(std::int64_t start, std::int64_t end, std::function<void()> finished) {
    auto chunk = std::make_shared<Chunk>();
    chunk->start = start;
    chunk->end = end;
    chunk->epoch = epoch_;
    chunk->finished = std::move(finished);
    chunk->drainedAtStart = drainedSamples_;
    chunk->began = Stopwatch::now();
    isProcessing_ = true;
    ++queuedChunks_;
    changed();

    auto mic = micBuffer_.samples(start, end);
    auto system = systemBuffer_.samples(start, end);
    // One side alone is transcribed: the mix pads the missing one with silence.
    if (mic.empty() && system.empty()) {
        log.error("Chunk {}: no samples in either buffer (mic has {}, system has {})", rangeText(start, end),
                  micBuffer_.sampleCount(), systemBuffer_.sampleCount());
        return finishChunk(chunk);
    }

    struct Mixed {
        std::vector<float> mix;
        AudioChannel channel = AudioChannel::system;
        float micRMS = 0.0f;
        float systemRMS = 0.0f;
        size_t micCount = 0;
        size_t systemCount = 0;
    };
    const auto mixStarted = Stopwatch::now();
    runInBackground(
        [mixer = mixer_, mic = std::move(mic), system = std::move(system)] {
            Mixed mixed;
            mixed.micRMS = audioRMS(mic);
            mixed.systemRMS = audioRMS(system);
            mixed.micCount = mic.size();
            mixed.systemCount = system.size();
            mixed.mix = mixer.mixForTranscription(mic, system);
            mixed.channel = AudioMixingService::dominantChannelForRMS(mixed.micRMS, mixed.systemRMS);
            return mixed;
        },
        [this, chunk, mixStarted](Mixed mixed) {
            chunk->mixMs = millisecondsSince(mixStarted);
            log.info("Chunk {}..{}: mic={} samples (RMS {:.4f}), sys={} samples (RMS {:.4f})", chunk->start,
                     chunk->end, mixed.micCount, mixed.micRMS, mixed.systemCount, mixed.systemRMS);
            chunk->mix = std::move(mixed.mix);
            chunk->channel = mixed.channel;
            chunk->hadIntermediate = intermediatePreviewID_.has_value();
            chunk->hadPreview = chunk->hadIntermediate;
            chunk->id = intermediatePreviewID_ ? *intermediatePreviewID_ : Uuid::random();
            if (previewsAllowed()) return runPreviewPass(chunk);
            runFinalPass(chunk);
        });
}

void ChunkedTranscriptionService::runPreviewPass(const std::shared_ptr<Chunk>& chunk) {
    const auto started = Stopwatch::now();
    transcription_.transcribe(chunk->mix, previousChunkSuffix_, TranscriptionMode::preview,
                              lifetime_.guard([this, chunk, started](auto result) {
        if (!result) {
            chunk->previewMs = millisecondsSince(started);
            log.error("Preview transcription failed, will rely on final pass: {}", result.error());
            return runFinalPass(chunk);
        }
        if (result->empty()) {
            chunk->previewMs = millisecondsSince(started);
            return runFinalPass(chunk);
        }
        const auto deduplicated = deduplicateChunkOverlap(previousChunkSuffix_, *result);
        runInBackground([pipeline = pipeline_, text = deduplicated.text] { return pipeline->process(text); },
                        [this, chunk, started](std::string cleaned) {
                            chunk->previewMs = millisecondsSince(started);
                            if (!cleaned.empty() && chunk->epoch == epoch_) {
                                chunk->previewSuffix = lastWords(cleaned, kSuffixWords);
                                deliver(makeSegment(chunk->id, chunk->start, chunk->drainedAtStart, chunk->channel,
                                                    cleaned, true),
                                        chunk->hadIntermediate);
                                chunk->hadPreview = true;
                                log.info("Preview chunk: {}...", utf8Prefix(cleaned, kLoggedCharacters));
                            }
                            runFinalPass(chunk);
                        });
    }));
}

void ChunkedTranscriptionService::runFinalPass(const std::shared_ptr<Chunk>& chunk) {
    const auto started = Stopwatch::now();
    transcription_.transcribe(std::move(chunk->mix), previousChunkSuffix_, TranscriptionMode::final,
                              lifetime_.guard([this, chunk, started](auto result) {
        chunk->finalMs = millisecondsSince(started);
        const std::string range = rangeText(chunk->start, chunk->end);
        // Without kept final text, the next chunk is deduplicated against what
        // stays on screen: this chunk's preview, if it had one.
        auto fallBackToPreviewSuffix = [this, chunk] {
            if (chunk->epoch == epoch_) previousChunkSuffix_ = chunk->previewSuffix.value_or("");
        };
        if (!result) {
            ++failedChunks_;
            log.error("Chunk {} final transcription failed: {}", range, result.error());
            fallBackToPreviewSuffix();
            return finishChunk(chunk);
        }
        if (result->empty()) {
            fallBackToPreviewSuffix();
            log.info("Chunk {}: final text empty, clearing dedup suffix", range);
            return finishChunk(chunk);
        }
        const auto dedupStarted = Stopwatch::now();
        const auto deduplicated = deduplicateChunkOverlap(previousChunkSuffix_, *result);
        chunk->dedupMs = millisecondsSince(dedupStarted);
        if (deduplicated.wordsRemoved > 0) log.info("Dedup: removed {} words", deduplicated.wordsRemoved);
        const auto postprocStarted = Stopwatch::now();
        runInBackground(
            [pipeline = pipeline_, text = deduplicated.text] { return pipeline->process(text); },
            [this, chunk, range, postprocStarted, fallBackToPreviewSuffix](std::string cleaned) {
                chunk->postprocMs = millisecondsSince(postprocStarted);
                if (cleaned.empty()) {
                    fallBackToPreviewSuffix();
                    log.info("Chunk {}: cleaned text empty after dedup, clearing dedup suffix", range);
                    return finishChunk(chunk);
                }
                if (chunk->epoch == epoch_) {
                    previousChunkSuffix_ = lastWords(cleaned, kSuffixWords);
                    deliver(makeSegment(chunk->id, chunk->start, chunk->drainedAtStart, chunk->channel, cleaned,
                                        false),
                            chunk->hadPreview);
                }
                const std::int64_t totalMs = millisecondsSince(chunk->began);
                // Finishing may start the next step; log this chunk first.
                auto finished = std::move(chunk->finished);
                chunk->finished = nullptr;
                finishChunk(chunk);
                log.info("Chunk {}..{} done in {}ms (mix: {}ms, preview: {}ms, final: {}ms, dedup: {}ms, "
                         "postproc: {}ms)",
                         chunk->start, chunk->end, totalMs, chunk->mixMs, chunk->previewMs, chunk->finalMs,
                         chunk->dedupMs, chunk->postprocMs);
                log.info("Chunk done, RSS: {}MB", residentMemoryMebibytes());
                log.info("Chunk processed: {}...", utf8Prefix(cleaned, kLoggedCharacters));
                if (finished) finished();
            });
    }));
}

void ChunkedTranscriptionService::finishChunk(const std::shared_ptr<Chunk>& chunk) {
    --queuedChunks_;
    isProcessing_ = queuedChunks_ > 0;
    changed();
    if (auto finished = std::move(chunk->finished)) {
        chunk->finished = nullptr;
        finished();
    }
}

TranscriptSegment ChunkedTranscriptionService::makeSegment(const Uuid& id, std::int64_t start,
                                                           std::int64_t drainedAtStart, AudioChannel channel,
                                                           std::string text, bool isPreview) const {
    TranscriptSegment segment;
    segment.id = id;
    segment.timestamp = static_cast<double>(start + drainedAtStart) / sampleRate;
    segment.speaker = channel == AudioChannel::mic ? SpeakerLabel::you() : SpeakerLabel::others();
    segment.text = std::move(text);
    segment.channel = channel;
    segment.isPreview = isPreview;
    return segment;
}

void ChunkedTranscriptionService::deliver(const TranscriptSegment& segment, bool asUpdate) {
    const auto& callback = asUpdate ? onSegmentUpdated : onSegmentTranscribed;
    if (callback) callback(segment);
}

// --- Tail ---

void ChunkedTranscriptionService::processTail(std::function<void()> done) {
    if (stepInProgress_) {
        afterStep_.push_back([this, done = std::move(done)]() mutable { processTail(std::move(done)); });
        return;
    }
    // Buffers cleared since the loop last ran belong to a new recording whose
    // loop never started: its positions start at 0, not where the last ended.
    syncWithBuffers();
    // Up to where the loop was stopped: what was captured afterwards (while
    // paused, or after a stop) is not part of the transcript.
    const bool stopped = !isRunning_ && !pauses_.empty() && !pauses_.back().to;
    const std::int64_t total = stopped ? pauses_.back().from : availableSamples();
    log.info("processTail: position {} / {} samples", lastProcessedSample_, total);
    auto ranges = unprocessedRanges(total);
    if (ranges.empty()) {
        log.error("processTail: no unprocessed samples");
        processingProgress_ = 1.0;
        changed();
        if (done) done();
        return;
    }
    processingProgress_ = 0.0;
    changed();
    processRanges(std::move(ranges), true, std::move(done));
}

void ChunkedTranscriptionService::processRanges(std::vector<Range> ranges, bool reportProgress,
                                                std::function<void()> done) {
    std::int64_t total = 0;
    for (const auto& range : ranges) total += range.end - range.start;

    struct Walk {
        std::vector<Range> ranges;
        size_t index = 0;
        std::int64_t position = 0;
        std::int64_t processed = 0;
        std::int64_t total = 0;
        bool reportProgress = false;
        std::function<void()> done;
        std::function<void()> next;
    };
    auto walk = std::make_shared<Walk>();
    walk->ranges = std::move(ranges);
    walk->position = walk->ranges.front().start;
    walk->total = total;
    walk->reportProgress = reportProgress;
    walk->done = std::move(done);
    // `next` refers to the walk only weakly, so the walk does not own itself.
    walk->next = [this, weak = std::weak_ptr<Walk>(walk)] {
        auto walk = weak.lock();
        if (!walk) return;
        const Range& range = walk->ranges[walk->index];
        const std::int64_t start = walk->position;
        const std::int64_t end = std::min(range.end, start + kChunkSamples);
        processChunk(start, end, [this, walk, start, end] {
            intermediatePreviewID_.reset();
            walk->processed += end - start;
            walk->position = end;
            if (end >= walk->ranges[walk->index].end && ++walk->index < walk->ranges.size()) {
                walk->position = walk->ranges[walk->index].start;
            }
            const bool last = walk->index >= walk->ranges.size();
            if (walk->reportProgress) {
                processingProgress_ =
                    last ? 1.0 : static_cast<double>(walk->processed) / static_cast<double>(walk->total);
                changed();
            }
            if (last) {
                if (walk->done) walk->done();
            } else {
                walk->next();
            }
        });
    };
    walk->next();
}

}  // namespace quillmere

#include "transcription/ChunkedTranscriptionService.h"

#include "platform/Log.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "samples/AudioRMS.h"
#include "samples/SampleRate.h"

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
    return "[" + std::to_string(start) + ", " + std::to_string(end) + ")";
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

// The audio of one pass: the mix the recognizer hears, each channel's energy
// for attribution, and where the audio lies.
struct ChunkedTranscriptionService::PassAudio {
    std::int64_t start = 0;  // buffer positions
    std::int64_t end = 0;
    double startSeconds = 0.0;  // recording time of `start`
    double endSeconds = 0.0;
    std::vector<float> mix;
    ChannelEnergy micEnergy;
    ChannelEnergy systemEnergy;
    AudioChannel dominant = AudioChannel::system;  // over the whole range
    float micRMS = 0.0f;
    float systemRMS = 0.0f;
    float mixRMS = 0.0f;
    size_t micCount = 0;
    size_t systemCount = 0;
};

// One chunk on its way through the passes.
struct ChunkedTranscriptionService::Chunk {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t drainedAtStart = 0;
    std::uint64_t epoch = 0;
    bool holdBack = false;  // a later chunk covers this one's end again
    Stopwatch::time_point began;
    PassAudio audio;
    Uuid id;
    bool hadIntermediate = false;
    bool hadPreview = false;
    std::optional<Seam> previewSeam;  // what the chunk's preview left on screen
    bool heldBack = false;            // the final pass kept the words at the end for the next chunk
    std::int64_t mixMs = 0;
    std::int64_t previewMs = 0;
    std::int64_t finalMs = 0;
    std::int64_t dedupMs = 0;
    std::int64_t postprocMs = 0;
    ChunkFinished finished;
};

ChunkedTranscriptionService::ChunkedTranscriptionService(MainLoop& loop, ThreadSafeAudioBuffer& micBuffer,
                                                         ThreadSafeAudioBuffer& systemBuffer, AudioMixingService mixer,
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
    background_(
        [&loop = loop_, lifetime = lifetime_.handle(), work = std::move(work), done = std::move(done)]() mutable {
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
    seam_ = {};
    intermediatePreviewID_.reset();
    pauses_.clear();
    resumePending_ = false;
    backlogged_ = false;
    backlogSeconds_ = 0.0;
    chunkCompleteAt_.reset();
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

    // When the next chunk's audio became complete, for its latency; a
    // preview still running delays the chunk.
    if (!loopChunkRunning_ && !chunkCompleteAt_ &&
        availableSamples() >= lastProcessedSample_ + (isFirstChunk_ ? kInitialChunkSamples : kChunkSamples)) {
        chunkCompleteAt_ = Stopwatch::now();
    }
    // A step of the previous run (stopped and restarted meanwhile) is still
    // finishing; chunks never overlap.
    if (stepInProgress_) return continueLoop(run, speechActive);
    if (resumePending_) return applyResume(run, speechActive);

    const std::int64_t available = availableSamples();
    updateBacklog(available);
    const std::int64_t chunkEnd = lastProcessedSample_ + (isFirstChunk_ ? kInitialChunkSamples : kChunkSamples);
    if (available < chunkEnd) return intermediatePreviewStep(run, available, chunkEnd, speechActive);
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
    const double seconds = backlogged ? static_cast<double>(unprocessed) / kSampleRate : 0.0;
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

bool ChunkedTranscriptionService::isWatched() const { return options_.watch == nullptr || options_.watch->isWatched(); }

bool ChunkedTranscriptionService::previewsAllowed() const {
    return options_.livePreviews && !backlogged_ && transcription_.isPreviewModelLoaded() && isWatched();
}

void ChunkedTranscriptionService::processLoopChunk(std::uint64_t run, std::int64_t chunkEnd, bool speechActive) {
    const std::int64_t start = lastProcessedSample_;
    std::int64_t processEnd = chunkEnd;
    if (memory_ && memory_->isUnderPressure() && chunkEnd - start > kInitialChunkSamples) {
        ++skippedChunks_;
        processEnd = start + kInitialChunkSamples;
        log.error("Memory pressure: shortened chunk [{}, {}) (full would be {}); the next chunk continues from it",
                  start, processEnd, chunkEnd);
        changed();
    }
    isFirstChunk_ = false;
    stepInProgress_ = true;
    loopChunkRunning_ = true;
    const std::uint64_t epoch = epoch_;
    processChunk(start, processEnd, true, [this, run, epoch, start, processEnd, speechActive](bool heldBack) {
        loopChunkRunning_ = false;
        if (chunkCompleteAt_) {
            log.info("Chunk {}: final text {}ms after its audio was complete", rangeText(start, processEnd),
                     millisecondsSince(*chunkCompleteAt_));
            chunkCompleteAt_.reset();
        }
        if (epoch == epoch_) {
            intermediatePreviewID_.reset();
            hasSpeechSincePreview_ = false;
            // A chunk shortened under memory pressure is followed by the
            // next one from its own end (less the overlap): nothing is skipped.
            lastProcessedSample_ = processEnd - kOverlapSamples;
            lastPreviewSample_ = processEnd;
            // Words held back at the chunk's end still wait for the next
            // chunk, or for the tail when the recording stops first.
            coveredEnd_ = heldBack ? processEnd - kHoldBackSamples : processEnd;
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

std::vector<ChunkedTranscriptionService::Range> ChunkedTranscriptionService::unprocessedRanges(std::int64_t end) const {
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
                                                          std::int64_t chunkEnd, bool speechActive) {
    const std::int64_t pending = available - lastProcessedSample_;
    // Someone just started looking (or a client asked again): show what was
    // said so far without waiting out the latency rule.
    bool asked = false;
    if (options_.watch != nullptr && options_.watch->askCount() != seenAsks_) {
        seenAsks_ = options_.watch->askCount();
        asked = true;
    }
    const bool due = previewsAllowed() && hasSpeechSincePreview_ &&
                     available - lastPreviewSample_ >= previewPolicy_.minimumPreviewAdvanceSamples &&
                     pending >= (speechActive || asked ? previewPolicy_.minimumPreviewSpeechSamples
                                                       : previewPolicy_.maximumPreviewLatencySamples);
    if (!due) return continueLoop(run, speechActive);
    // A preview still running when the chunk's audio is complete holds back
    // the chunk's final text, which replaces the preview anyway. Previews
    // cost about the same per second of pending audio as the last one did.
    auto settled = settledPreviewWords(lastProcessedSample_, available);
    const std::int64_t decoded = available - (settled ? settled->decodeFrom : lastProcessedSample_);
    const double estimatedSeconds = previewSecondsPerSample_ * static_cast<double>(decoded);
    if (static_cast<double>(chunkEnd - available) / kSampleRate < estimatedSeconds) {
        log.debug("Intermediate preview skipped: the chunk is due in {:.1f}s, the preview would take {:.1f}s",
                  static_cast<double>(chunkEnd - available) / kSampleRate, estimatedSeconds);
        return continueLoop(run, speechActive);
    }
    // Within the previews' share of the processor.
    if (nextPreviewAllowed_ && loop_.now() < *nextPreviewAllowed_) return continueLoop(run, speechActive);

    stepInProgress_ = true;
    const std::uint64_t epoch = epoch_;
    runIntermediatePreview(lastProcessedSample_, available, std::move(settled),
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

std::optional<ChunkedTranscriptionService::SettledWords> ChunkedTranscriptionService::settledPreviewWords(
    std::int64_t start, std::int64_t end) const {
    if (!shownPreview_ || !intermediatePreviewID_ || shownPreview_->id != *intermediatePreviewID_ ||
        shownPreview_->epoch != epoch_) {
        return std::nullopt;
    }
    SettledWords settled;
    const double settledUntil = shownPreview_->endSeconds - kPreviewSettleSeconds;
    for (size_t i = 0; i < shownPreview_->words.size() && shownPreview_->words[i].span.end <= settledUntil; ++i) {
        settled.words.push_back(shownPreview_->words[i]);
        settled.channels.push_back(shownPreview_->channels[i]);
    }
    if (settled.words.empty()) return std::nullopt;
    // From the end of the last settled word: the recognizer needs a second
    // of audio at least, and the range must not reach before `start`.
    const auto at =
        static_cast<std::int64_t>(std::llround(settled.words.back().span.end * kSampleRate)) - drainedSamples_;
    if (at <= start || end - at < static_cast<std::int64_t>(kSampleRate)) return std::nullopt;
    settled.decodeFrom = at;
    return settled;
}

void ChunkedTranscriptionService::runIntermediatePreview(std::int64_t start, std::int64_t end,
                                                         std::optional<SettledWords> settled,
                                                         std::function<void(bool)> done) {
    const std::uint64_t epoch = epoch_;
    std::shared_ptr<const SettledWords> kept;
    if (settled) kept = std::make_shared<const SettledWords>(std::move(*settled));
    const std::int64_t from = kept ? kept->decodeFrom : start;
    runInBackground([input = passInput(from, end)]() mutable { return mixPass(std::move(input)); },
                    [this, epoch, kept, done = std::move(done)](PassAudio audio) mutable {
                        intermediatePreviewMixed(std::make_shared<PassAudio>(std::move(audio)), epoch, kept,
                                                 std::move(done));
                    });
}

void ChunkedTranscriptionService::intermediatePreviewMixed(std::shared_ptr<PassAudio> audio, std::uint64_t epoch,
                                                           std::shared_ptr<const SettledWords> settled,
                                                           std::function<void(bool)> done) {
    if (audio->mixRMS < previewPolicy_.minimumPreviewEnergy) {
        ++quietPreviewsSkipped_;
        log.debug("Intermediate preview skipped: low-energy audio for {}", rangeText(audio->start, audio->end));
        return done(false);
    }
    const auto started = loop_.now();
    transcription_.transcribe(
        audio->mix, TranscriptionMode::preview,
        lifetime_.guard([this, audio, epoch, settled, started, done = std::move(done)](auto result) mutable {
            const double seconds = std::chrono::duration<double>(loop_.now() - started).count();
            previewSecondsPerSample_ =
                seconds / static_cast<double>(std::max<std::int64_t>(1, audio->end - audio->start));
            nextPreviewAllowed_ =
                started + std::chrono::duration_cast<MonotonicClock::duration>(
                              std::chrono::duration<double>(seconds / previewPolicy_.maximumPreviewShare));
            intermediatePreviewTranscribed(*audio, epoch, settled, std::move(result), std::move(done));
        }));
}

void ChunkedTranscriptionService::intermediatePreviewTranscribed(const PassAudio& audio, std::uint64_t epoch,
                                                                 std::shared_ptr<const SettledWords> settled,
                                                                 Result<Transcript, TranscriptionError> result,
                                                                 std::function<void(bool)> done) {
    if (!result) {
        log.error("Intermediate preview failed: {}", result.error());
        return done(false);
    }
    if (result->empty() && !settled) return done(false);
    PassText text = removeOverlap(*result, audio, false);
    if (settled) text = joinSettled(*settled, std::move(text));
    // What the next preview may keep: the words as recognized, before cleaning.
    ShownPreview shown{Uuid::random(), epoch, audio.endSeconds, text.words, text.channels};
    if (!text.timed || text.words.size() != text.channels.size()) shown.words.clear();
    cleanText(std::move(text),
              [this, epoch, shown = std::move(shown), done = std::move(done)](PassText cleaned) mutable {
                  const bool delivered = deliverIntermediatePreview(cleaned, epoch);
                  if (delivered) {
                      shown.id = *intermediatePreviewID_;
                      shownPreview_ = std::move(shown);
                  }
                  done(delivered);
              });
}

ChunkedTranscriptionService::PassText ChunkedTranscriptionService::joinSettled(const SettledWords& settled,
                                                                               PassText text) {
    PassText joined;
    joined.timed = true;
    joined.wordsRemoved = text.wordsRemoved;
    joined.words = settled.words;
    joined.channels = settled.channels;
    if (text.timed) {
        joined.words.insert(joined.words.end(), text.words.begin(), text.words.end());
        joined.channels.insert(joined.channels.end(), text.channels.begin(), text.channels.end());
    }
    for (size_t i = 0; i < joined.words.size(); ++i) {
        if (joined.blocks.empty() || joined.blocks.back().channel != joined.channels[i]) {
            joined.blocks.push_back({joined.channels[i], joined.words[i].span.start, {}});
        } else {
            joined.blocks.back().text += ' ';
        }
        joined.blocks.back().text += joined.words[i].text;
    }
    // A recognizer without times: its blocks follow the settled words as they are.
    if (!text.timed) {
        for (auto& block : text.blocks) joined.blocks.push_back(std::move(block));
    }
    return joined;
}

bool ChunkedTranscriptionService::deliverIntermediatePreview(const PassText& cleaned, std::uint64_t epoch) {
    if (cleaned.blocks.empty() || epoch != epoch_) return false;
    const bool isNew = !intermediatePreviewID_;
    if (isNew) intermediatePreviewID_ = Uuid::random();
    const TranscriptSegment segment = previewSegment(*intermediatePreviewID_, cleaned);
    deliver(segment, !isNew);
    log.info("Intermediate preview: {}...", utf8Prefix(segment.text, kLoggedCharacters));
    return true;
}

// --- Chunks ---

void ChunkedTranscriptionService::processChunk(std::int64_t start, std::int64_t end, bool holdBack,
                                               ChunkFinished finished) {
    auto chunk = std::make_shared<Chunk>();
    chunk->start = start;
    chunk->end = end;
    chunk->epoch = epoch_;
    chunk->holdBack = holdBack;
    chunk->finished = std::move(finished);
    chunk->drainedAtStart = drainedSamples_;
    chunk->began = Stopwatch::now();
    isProcessing_ = true;
    ++queuedChunks_;
    changed();

    auto input = passInput(start, end);
    // One side alone is transcribed: the mix pads the missing one with silence.
    if (input.mic.empty() && input.system.empty()) {
        log.error("Chunk {}: no samples in either buffer (mic has {}, system has {})", rangeText(start, end),
                  micBuffer_.sampleCount(), systemBuffer_.sampleCount());
        return finishChunk(chunk);
    }
    const auto mixStarted = Stopwatch::now();
    runInBackground([input = std::move(input)]() mutable { return mixPass(std::move(input)); },
                    [this, chunk, mixStarted](PassAudio audio) {
                        chunk->mixMs = millisecondsSince(mixStarted);
                        chunkMixed(chunk, std::move(audio));
                    });
}

void ChunkedTranscriptionService::chunkMixed(const std::shared_ptr<Chunk>& chunk, PassAudio audio) {
    log.info("Chunk {}..{}: mic={} samples (RMS {:.4f}), sys={} samples (RMS {:.4f})", chunk->start, chunk->end,
             audio.micCount, audio.micRMS, audio.systemCount, audio.systemRMS);
    chunk->audio = std::move(audio);
    chunk->hadIntermediate = intermediatePreviewID_.has_value();
    chunk->hadPreview = chunk->hadIntermediate;
    chunk->id = intermediatePreviewID_ ? *intermediatePreviewID_ : Uuid::random();
    // With one model for both passes the preview pass would decode the same
    // audio the same way just before the final pass: twice the work to show
    // the text a pass earlier.
    if (previewsAllowed() && !transcription_.previewUsesFinalEngine()) return runPreviewPass(chunk);
    runFinalPass(chunk);
}

ChunkedTranscriptionService::PassInput ChunkedTranscriptionService::passInput(std::int64_t start,
                                                                              std::int64_t end) const {
    PassInput input;
    input.mixer = mixer_;
    input.mic = micBuffer_.samples(start, end);
    input.system = systemBuffer_.samples(start, end);
    const auto drained = static_cast<double>(drainedSamples_);
    input.start = start;
    input.end = end;
    input.startSeconds = (static_cast<double>(start) + drained) / kSampleRate;
    input.endSeconds = (static_cast<double>(end) + drained) / kSampleRate;
    return input;
}

ChunkedTranscriptionService::PassAudio ChunkedTranscriptionService::mixPass(PassInput input) {
    PassAudio audio;
    audio.start = input.start;
    audio.end = input.end;
    audio.startSeconds = input.startSeconds;
    audio.endSeconds = input.endSeconds;
    audio.micRMS = audioRMS(input.mic);
    audio.systemRMS = audioRMS(input.system);
    audio.micCount = input.mic.size();
    audio.systemCount = input.system.size();
    audio.dominant = AudioMixingService::dominantChannelForRMS(audio.micRMS, audio.systemRMS);
    audio.micEnergy = ChannelEnergy(input.mic);
    audio.systemEnergy = ChannelEnergy(input.system);
    audio.mix = input.mixer.mixForTranscription(input.mic, input.system);
    audio.mixRMS = audioRMS(audio.mix);
    return audio;
}

void ChunkedTranscriptionService::runPreviewPass(const std::shared_ptr<Chunk>& chunk) {
    const auto started = Stopwatch::now();
    transcription_.transcribe(chunk->audio.mix, TranscriptionMode::preview,
                              lifetime_.guard([this, chunk, started](auto result) {
                                  previewPassTranscribed(chunk, started, std::move(result));
                              }));
}

void ChunkedTranscriptionService::previewPassTranscribed(const std::shared_ptr<Chunk>& chunk,
                                                         Stopwatch::time_point started,
                                                         Result<Transcript, TranscriptionError> result) {
    if (!result || result->empty()) {
        chunk->previewMs = millisecondsSince(started);
        if (!result) log.error("Preview transcription failed, will rely on final pass: {}", result.error());
        return runFinalPass(chunk);
    }
    cleanText(removeOverlap(*result, chunk->audio, false), [this, chunk, started](PassText cleaned) {
        chunk->previewMs = millisecondsSince(started);
        deliverChunkPreview(*chunk, cleaned);
        runFinalPass(chunk);
    });
}

void ChunkedTranscriptionService::deliverChunkPreview(Chunk& chunk, const PassText& cleaned) {
    if (cleaned.blocks.empty() || chunk.epoch != epoch_) return;
    chunk.previewSeam = seamAfter(cleaned);
    const TranscriptSegment segment = previewSegment(chunk.id, cleaned);
    deliver(segment, chunk.hadIntermediate);
    chunk.hadPreview = true;
    log.info("Preview chunk: {}...", utf8Prefix(segment.text, kLoggedCharacters));
}

void ChunkedTranscriptionService::runFinalPass(const std::shared_ptr<Chunk>& chunk) {
    const auto started = Stopwatch::now();
    transcription_.transcribe(std::move(chunk->audio.mix), TranscriptionMode::final,
                              lifetime_.guard([this, chunk, started](auto result) {
                                  chunk->finalMs = millisecondsSince(started);
                                  finalPassTranscribed(chunk, std::move(result));
                              }));
}

void ChunkedTranscriptionService::finalPassTranscribed(const std::shared_ptr<Chunk>& chunk,
                                                       Result<Transcript, TranscriptionError> result) {
    if (!result) {
        ++failedChunks_;
        log.error("Chunk {} final transcription failed: {}", rangeText(chunk->start, chunk->end), result.error());
        keepPreviewSeam(*chunk);
        return finishChunk(chunk);
    }
    if (result->empty()) {
        keepPreviewSeam(*chunk);
        log.info("Chunk {}: final text empty, clearing dedup suffix", rangeText(chunk->start, chunk->end));
        return finishChunk(chunk);
    }
    const auto dedupStarted = Stopwatch::now();
    PassText kept = removeOverlap(*result, chunk->audio, chunk->holdBack);
    chunk->dedupMs = millisecondsSince(dedupStarted);
    if (kept.wordsRemoved > 0) log.info("Dedup: removed {} words", kept.wordsRemoved);
    const auto postprocStarted = Stopwatch::now();
    cleanText(std::move(kept), [this, chunk, postprocStarted](PassText cleaned) {
        chunk->postprocMs = millisecondsSince(postprocStarted);
        finalPassCleaned(chunk, cleaned);
    });
}

void ChunkedTranscriptionService::finalPassCleaned(const std::shared_ptr<Chunk>& chunk, const PassText& cleaned) {
    if (cleaned.blocks.empty()) {
        keepPreviewSeam(*chunk);
        log.info("Chunk {}: cleaned text empty after dedup, clearing dedup suffix",
                 rangeText(chunk->start, chunk->end));
        return finishChunk(chunk);
    }
    chunk->heldBack = cleaned.heldBack;
    if (chunk->epoch == epoch_) deliverFinal(*chunk, cleaned);
    const std::int64_t totalMs = millisecondsSince(chunk->began);
    // Finishing may start the next step; log this chunk first.
    auto finished = std::move(chunk->finished);
    chunk->finished = nullptr;
    finishChunk(chunk);
    log.info(
        "Chunk {}..{} done in {}ms (mix: {}ms, preview: {}ms, final: {}ms, dedup: {}ms, "
        "postproc: {}ms)",
        chunk->start, chunk->end, totalMs, chunk->mixMs, chunk->previewMs, chunk->finalMs, chunk->dedupMs,
        chunk->postprocMs);
    log.info("Chunk done, RSS: {}MB", residentMemoryMebibytes());
    log.info("Chunk processed: {}...", utf8Prefix(joinedText(cleaned), kLoggedCharacters));
    if (finished) finished(chunk->heldBack);
}

void ChunkedTranscriptionService::finishChunk(const std::shared_ptr<Chunk>& chunk) {
    --queuedChunks_;
    isProcessing_ = queuedChunks_ > 0;
    changed();
    if (auto finished = std::move(chunk->finished)) {
        chunk->finished = nullptr;
        finished(chunk->heldBack);
    }
}

// Text of a pass: remove the overlap, clean, deliver

ChunkedTranscriptionService::PassText ChunkedTranscriptionService::removeOverlap(const Transcript& transcript,
                                                                                 const PassAudio& audio,
                                                                                 bool holdBack) const {
    PassText text;
    auto words = chunkWords(transcript);
    if (!words) {
        // Without times: by text alone, and the whole pass goes to the side
        // that dominated its audio.
        auto deduplicated = deduplicateChunkOverlap(seam_.suffix, transcript.text());
        text.wordsRemoved = deduplicated.wordsRemoved;
        if (!deduplicated.text.empty()) {
            text.blocks.push_back({audio.dominant, audio.startSeconds, std::move(deduplicated.text)});
        }
        return text;
    }
    text.timed = true;
    attributeSpeakers(*words, transcript, audio.micEnergy, audio.systemEnergy, audio.dominant);
    std::vector<RecognizedWord> timed;
    timed.reserve(words->size());
    for (const auto& word : *words) {
        timed.push_back({word.text, {audio.startSeconds + word.span.start, audio.startSeconds + word.span.end}});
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
        const double limit = audio.endSeconds - kHoldBackSeconds;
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
        text.words.push_back(timed[i]);
        text.channels.push_back(word.channel);
    }
    return text;
}

void ChunkedTranscriptionService::cleanText(PassText text, std::function<void(PassText)> done) {
    runInBackground(
        [pipeline = pipeline_, text = std::move(text)]() mutable {
            std::vector<Block> blocks;
            for (auto& block : text.blocks) {
                block.text = pipeline->process(block.text);
                if (block.text.empty()) continue;
                // A block cleaned away leaves its neighbours side by side.
                if (!blocks.empty() && blocks.back().channel == block.channel) {
                    blocks.back().text += ' ' + block.text;
                } else {
                    blocks.push_back(std::move(block));
                }
            }
            text.blocks = std::move(blocks);
            return std::move(text);
        },
        std::move(done));
}

ChunkedTranscriptionService::Seam ChunkedTranscriptionService::seamAfter(const PassText& text) {
    Seam seam;
    seam.suffix = lastWords(joinedText(text), kSuffixWords);
    const size_t first = text.words.size() > kSuffixWords ? text.words.size() - kSuffixWords : 0;
    seam.words.assign(text.words.begin() + static_cast<long>(first), text.words.end());
    return seam;
}

void ChunkedTranscriptionService::keepPreviewSeam(const Chunk& chunk) {
    if (chunk.epoch != epoch_) return;
    // Without kept final text, the next chunk continues from what stays on
    // screen: this chunk's preview, if it had one. Otherwise words delivered
    // with their times stay the reference (their times keep them from
    // matching text said much later); text without times would only mislead.
    if (chunk.previewSeam) {
        seam_ = *chunk.previewSeam;
    } else if (seam_.words.empty()) {
        seam_ = {};
    }
}

void ChunkedTranscriptionService::deliverFinal(const Chunk& chunk, const PassText& text) {
    seam_ = seamAfter(text);
    // The first block takes the chunk's id (replacing its preview), the others are new.
    for (size_t i = 0; i < text.blocks.size(); ++i) {
        const Block& block = text.blocks[i];
        const Uuid id = i == 0 ? chunk.id : Uuid::random();
        deliver(makeSegment(id, block.startSeconds, block.channel, block.text, false), i == 0 && chunk.hadPreview);
    }
}

TranscriptSegment ChunkedTranscriptionService::previewSegment(const Uuid& id, const PassText& text) const {
    // A preview is one segment, shown as the side that says most of it; the
    // final pass splits it by side.
    std::size_t micWords = 0;
    std::size_t systemWords = 0;
    for (const auto& block : text.blocks) {
        const auto words = static_cast<std::size_t>(std::count(block.text.begin(), block.text.end(), ' ') + 1);
        (block.channel == AudioChannel::mic ? micWords : systemWords) += words;
    }
    const AudioChannel channel = micWords > systemWords ? AudioChannel::mic : AudioChannel::system;
    return makeSegment(id, text.blocks.front().startSeconds, channel, joinedText(text), true);
}

std::string ChunkedTranscriptionService::joinedText(const PassText& text) {
    std::string joined;
    for (const auto& block : text.blocks) {
        if (!joined.empty()) joined += ' ';
        joined += block.text;
    }
    return joined;
}

TranscriptSegment ChunkedTranscriptionService::makeSegment(const Uuid& id, double startSeconds, AudioChannel channel,
                                                           std::string text, bool isPreview) const {
    TranscriptSegment segment;
    segment.id = id;
    segment.timestamp = startSeconds;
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
        std::int64_t completed = 0;  // length of the ranges already done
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
        // Within a range the pieces overlap as the loop's chunks do, so the
        // words at a cut are read again whole by the next piece.
        const bool more = end < range.end;
        processChunk(start, end, more, [this, walk, end, more](bool) {
            intermediatePreviewID_.reset();
            const Range& range = walk->ranges[walk->index];
            const std::int64_t done = walk->completed + (end - range.start);
            if (more) {
                walk->position = end - kOverlapSamples;
            } else {
                walk->completed += range.end - range.start;
                if (++walk->index < walk->ranges.size()) walk->position = walk->ranges[walk->index].start;
            }
            const bool last = walk->index >= walk->ranges.size();
            if (walk->reportProgress) {
                processingProgress_ = last ? 1.0 : static_cast<double>(done) / static_cast<double>(walk->total);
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

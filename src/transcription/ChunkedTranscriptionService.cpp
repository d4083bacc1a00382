/*
 * Drives chunked transcription of the microphone and system-audio buffers from the main loop. A
 * poll timer calls iterate, which either cuts the next chunk once its audio is complete or, until
 * then, may run an intermediate preview of the audio so far. Each chunk is mixed on a background
 * thread, may be decoded by a preview pass, is then decoded by the final pass, has the previous
 * chunk's words removed, is cleaned in the background, and is delivered through the segment
 * callbacks. ChunkPositions keeps the sample bookkeeping, and the buffers are drained by the
 * counts it returns. stepInProgress_ lets one step run at a time, epoch_ changes on every buffer
 * clear so results from an older recording are dropped, and run_ changes on every start so polls
 * from an older run stop.
 */
#include "transcription/ChunkedTranscriptionService.h"

#include "platform/Log.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "samples/AudioRMS.h"
#include "samples/ChannelEnergy.h"
#include "samples/SampleRate.h"
#include "samples/SpeechGate.h"

#include <algorithm>
#include <chrono>
#include <type_traits>

namespace quillmere {

namespace {

// One logger with a single tag for every line this loop writes.
const Logger log("Chunked");

using Stopwatch = std::chrono::steady_clock;

// Whole milliseconds on the monotonic clock, truncated by duration_cast; used for the per-stage
// timings each chunk logs.
std::int64_t millisecondsSince(Stopwatch::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Stopwatch::now() - start).count();
}

// Half-open range for log lines: rangeText(0, 160000) gives "[0, 160000)".
std::string rangeText(std::int64_t start, std::int64_t end) {
    return "[" + std::to_string(start) + ", " + std::to_string(end) + ")";
}

// Number of characters of delivered text that are logged, counted by utf8Prefix so a multi-byte
// character is never cut.
constexpr size_t kLoggedCharacters = 60;

}  // namespace

// Speech stays active for holdSeconds after the last level at or above activationThreshold, which
// bridges short gaps between words. Example with holdSeconds 1: a loud level at 5.0 sets
// lastSpeechTime, a quiet level at 5.5 keeps speech active, and a quiet level at 6.2 turns it off.
// Before any loud level has been seen, quiet input is never active.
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

// Returns the first `count` UTF-8 characters by counting lead bytes; each step takes one byte and
// then every 10xxxxxx continuation byte after it. Example: "né" is 6E C3 A9; with count 2 the
// first step stops at 1 and the second takes C3 and A9, so all 3 bytes are kept. Shorter text is
// returned whole.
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
    // Buffer positions as they stood when the pass was cut; they feed log lines and the preview's
    // sample count.
    std::int64_t start = 0;  // buffer positions
    std::int64_t end = 0;
    // Recording-time span, dominant channel and per-channel energy, which PassAssembly uses to
    // place the recognized words and attribute them to a channel.
    PassAssembly::Source source;
    std::vector<float> mix;
    float micRMS = 0.0f;
    float systemRMS = 0.0f;
    float mixRMS = 0.0f;
    bool holdsSpeech = true;  // whether the speech gate opens anywhere in the mix
    // Number of samples each buffer supplied, logged for every chunk.
    size_t micCount = 0;
    size_t systemCount = 0;
};

// One chunk on its way through the passes.
struct ChunkedTranscriptionService::Chunk {
    std::int64_t start = 0;
    std::int64_t end = 0;
    // epoch_ when the chunk began. Results whose epoch no longer matches come from buffers that
    // were cleared since, so they are not delivered and drain nothing.
    std::uint64_t epoch = 0;
    PassAssembly::HoldBack holdBack = PassAssembly::HoldBack::none;  // how a later chunk reads this one again
    Stopwatch::time_point began;
    PassAudio audio;
    // Reuses the intermediate preview's id when one is on screen, so the chunk's preview and final
    // text replace that segment instead of adding another.
    Uuid id;
    // hadIntermediate means an intermediate preview was on screen when the chunk was mixed.
    // hadPreview also becomes true once the chunk's own preview pass is shown, and it makes the
    // first final segment an update.
    bool hadIntermediate = false;
    bool hadPreview = false;
    std::optional<Seam> previewSeam;  // what the chunk's preview left on screen
    bool heldBack = false;            // the final pass kept the words at the end for the next chunk
    std::optional<double> readAgainFromSeconds;  // ... or a turn from where it began
    std::int64_t mixMs = 0;
    std::int64_t previewMs = 0;
    std::int64_t finalMs = 0;
    std::int64_t dedupMs = 0;
    std::int64_t postprocMs = 0;
    // Runs at most once: finishChunk and finalPassCleaned both move it out and null it before
    // calling it.
    ChunkFinished finished;
};

// Only stores its collaborators; nothing is scheduled until startLoop. The pacer is built from the
// preview options, and fileWindows_ decides whether a run starts with a short chunk and how a
// file's last window is cut.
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
      pacer_(options.livePreviews, options.watch),
      fileWindows_(options.fileWindows) {}

ChunkedTranscriptionService::~ChunkedTranscriptionService() = default;

// Runs `work` through the injected background submitter, then posts the result back to the main
// loop and hands it to `done` there, but only while the lifetime handle reports the service alive.
// So `done` may touch members without locking, and a service destroyed in the meantime never sees
// the result.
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

// Every observable state change goes through here; with no observer set, nothing happens.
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
    // The service's first sync, or the first after a clear, restarts positions, pauses and overlap
    // state under a new epoch.
    hasStarted_ = true;
    resetPositions();
}

// A second start is ignored. Incrementing run_ makes any poll an earlier run scheduled return at
// once. Counters and speech state start fresh for each run, while positions carry over across stop
// and start within the same recording.
void ChunkedTranscriptionService::startLoop() {
    if (isRunning_) return;
    syncWithBuffers();
    isRunning_ = true;
    ++run_;
    // Audio before the latest pause may still wait for transcription.
    resumePending_ = positions_.resume(availableSamples());
    loopElapsedSeconds_ = 0.0;
    failedChunks_ = 0;
    skippedChunks_ = 0;
    silentChunks_ = 0;
    quietPreviewsSkipped_ = 0;
    previewsSkippedForChunk_ = 0;
    positions_.beginRun(!fileWindows_);
    hasSpeechSincePreview_ = false;
    liveTranscriptionState_ = LiveTranscriptionState::listening;
    speechTracker_ = {};
    log.info("Chunk transcription loop started");
    changed();
    schedulePoll(run_);
}

// names_ becomes the names gathered so far plus the given ones, built as a new shared set so that
// background cleaning keeps the copy it already took. knownNames_ is replaced by the given set,
// and a new recording starts from it alone.
void ChunkedTranscriptionService::setKnownNames(NameSet names) {
    auto merged = std::make_shared<NameSet>(*names_);
    merged->insert(names.begin(), names.end());
    names_ = std::move(merged);
    knownNames_ = std::move(names);
}

// Runs for a new recording. Bumping epoch_ makes chunks, previews and resumes still in flight
// discard their results, and names learned from the previous recording shrink back to the known
// ones.
void ChunkedTranscriptionService::resetPositions() {
    ++epoch_;
    bufferClearCount_ = micBuffer_.clearCount();
    positions_.reset();
    assembly_.reset();
    names_ = std::make_shared<const NameSet>(knownNames_);
    intermediatePreviewID_.reset();
    resumePending_ = false;
    backlogged_ = false;
    backlogSeconds_ = 0.0;
    chunkCompleteAt_.reset();
}

// Syncing first means a stop that follows a buffer clear opens its pause in the new recording's
// positions. A step already running is not cancelled: it still finishes, and continueLoop then
// schedules nothing because isRunning_ is false.
void ChunkedTranscriptionService::stopLoop() {
    syncWithBuffers();
    // Audio from here on is not transcribed unless the loop starts again. This
    // holds while a resume still transcribes what came before the previous
    // pause, and before the loop ever ran in this recording (a pause or stop
    // during the capture start-up).
    if (positions_.pause(availableSamples()) && isRunning_) {
        // Logged only when this call opened the pause and the loop had been running.
        log.info("Chunk transcription loop stopped at {} samples", *positions_.openPauseStart());
    }
    isRunning_ = false;
    // Drops the scheduled poll; any poll that still arrives finds isRunning_ false in iterate and
    // returns.
    pollTimer_.reset();
    hasSpeechSincePreview_ = false;
    speechTracker_ = {};
    liveTranscriptionState_ = LiveTranscriptionState::listening;
    changed();
}

// Each poll carries the run it belongs to. chunkLoopPollSeconds, converted to the loop's Duration,
// is the gap between polls and also the step by which iterate advances the speech tracker's clock.
void ChunkedTranscriptionService::schedulePoll(std::uint64_t run) {
    const auto interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(chunkLoopPollSeconds));
    pollTimer_ = ScopedTimer(loop_, loop_.postDelayed(interval, lifetime_.guard([this, run] { iterate(run); })));
}

// Every step ends here. A stopped or restarted loop schedules nothing more; otherwise the live
// state is refreshed and the next poll is set.
void ChunkedTranscriptionService::continueLoop(std::uint64_t run, bool speechActive) {
    if (!isRunning_ || run != run_) return;
    refreshLiveState(speechActive);
    schedulePoll(run);
}

// One poll starts at most one step: a resume, a chunk or an intermediate preview. Each step
// reschedules through continueLoop when it ends, and a poll that finds a step still running only
// reschedules.
void ChunkedTranscriptionService::iterate(std::uint64_t run) {
    if (!isRunning_ || run != run_) return;
    // The tracker's clock advances by the nominal interval instead of reading a clock, and it
    // starts again from 0 on each run.
    loopElapsedSeconds_ += chunkLoopPollSeconds;
    const bool speechActive = updateSpeechTracker();

    // When the next chunk's audio became complete, for its latency; a
    // preview still running delays the chunk.
    if (!loopChunkRunning_ && !chunkCompleteAt_ && availableSamples() >= positions_.chunkEnd()) {
        // Set once per chunk and cleared when that chunk's final text arrives, so the log can show
        // the delay from complete audio to text.
        chunkCompleteAt_ = Stopwatch::now();
    }
    // A step of the previous run (stopped and restarted meanwhile) is still
    // finishing; chunks never overlap.
    if (stepInProgress_) return continueLoop(run, speechActive);
    if (resumePending_) return applyResume(run, speechActive);

    const std::int64_t available = availableSamples();
    updateBacklog(available);
    const std::int64_t chunkEnd = positions_.chunkEnd();
    // A file's window that reaches exactly to its end is the tail's: cut
    // here, it would hold back its last words for a chunk that never comes.
    const bool complete = fileWindows_ ? available > chunkEnd : available >= chunkEnd;
    if (!complete) return intermediatePreviewStep(run, available, chunkEnd, speechActive);
    processLoopChunk(run, chunkEnd, speechActive);
}

// Takes the louder of the two current levels, so speech on either side counts. Any active poll
// marks speech since the last preview, until a delivered preview or a finished chunk clears that
// mark.
bool ChunkedTranscriptionService::updateSpeechTracker() {
    const float level = std::max(micBuffer_.currentLevel(), systemBuffer_.currentLevel());
    const bool active = speechTracker_.update(level, loopElapsedSeconds_);
    if (active) hasSpeechSincePreview_ = true;
    return active;
}

// Backlogged means more than kBacklogSamples (960000) samples are waiting. Example: with 0
// processed and 1000000 available, 1000000 > 960000, so previews stop and backlogSeconds_ reports
// 1000000 / kSampleRate. Transitions are logged once, and observers hear changed() only when the
// reported seconds differ.
void ChunkedTranscriptionService::updateBacklog(std::int64_t available) {
    const bool backlogged = positions_.isBehind(available);
    const double seconds = backlogged ? static_cast<double>(positions_.unprocessed(available)) / kSampleRate : 0.0;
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

// Previews need three things: the pacer wants them, the loop is keeping up with real time, and the
// preview model is loaded. processLoopChunk's intermediate previews and chunkMixed both check
// this.
bool ChunkedTranscriptionService::previewsAllowed() const {
    return pacer_.isWanted() && !backlogged_ && transcription_.isPreviewModelLoaded();
}

// Cuts the chunk [chunkStart, chunkEnd) and runs it through the passes. On completion, if the
// buffers were not cleared meanwhile, it records the chunk in positions_ and drains the buffers by
// the count chunkDone returns.
void ChunkedTranscriptionService::processLoopChunk(std::uint64_t run, std::int64_t chunkEnd, bool speechActive) {
    const std::int64_t start = positions_.chunkStart();
    std::int64_t processEnd = chunkEnd;
    // Under memory pressure only the first 160000 samples are processed. Because chunkDone
    // receives processEnd, the next chunk starts from there and the rest is not lost. Example:
    // start 0 and chunkEnd 480000 give [0, 160000).
    if (memory_ && memory_->isUnderPressure() && chunkEnd - start > ChunkPositions::kInitialChunkSamples) {
        ++skippedChunks_;
        processEnd = start + ChunkPositions::kInitialChunkSamples;
        log.error("Memory pressure: shortened chunk [{}, {}) (full would be {}); the next chunk continues from it",
                  start, processEnd, chunkEnd);
        changed();
    }
    // Called before processing, so every later chunk is full length even if this one fails.
    positions_.chunkCut();
    // stepInProgress_ stops iterate from starting another step. loopChunkRunning_ stops
    // chunkCompleteAt_ from being set for the next chunk while this one is still decoding.
    stepInProgress_ = true;
    loopChunkRunning_ = true;
    const std::uint64_t epoch = epoch_;
    processChunk(
        start, processEnd, PassAssembly::HoldBack::fromOnset,
        [this, run, epoch, start, processEnd, speechActive](bool heldBack, std::optional<double> readAgainFromSeconds) {
            loopChunkRunning_ = false;
            if (chunkCompleteAt_) {
                log.info("Chunk {}: final text {}ms after its audio was complete", rangeText(start, processEnd),
                         millisecondsSince(*chunkCompleteAt_));
                chunkCompleteAt_.reset();
            }
            // A chunk with a stale epoch must not drain, because the buffers were cleared and now
            // hold a new recording.
            if (epoch == epoch_) {
                intermediatePreviewID_.reset();
                hasSpeechSincePreview_ = false;
                std::optional<std::int64_t> readAgainFrom;
                // The final text reports the left-out turn in recording seconds; positionAt maps
                // it back to a buffer position, taking what was drained into account.
                if (readAgainFromSeconds) readAgainFrom = positions_.positionAt(*readAgainFromSeconds);
                const std::int64_t drained =
                    positions_.chunkDone(start, processEnd, heldBack, availableSamples(), readAgainFrom);
                if (readAgainFromSeconds) {
                    log.info("Chunk {}: a turn lost its first words; the next chunk reads it again from {:.2f} s",
                             rangeText(start, processEnd), *readAgainFromSeconds);
                }
                if (start > 0) {
                    // Logs where the next chunk starts: the read-again point if there is one, else
                    // 80000 samples before the end. next - start is that same point after the
                    // drain up to start.
                    const std::int64_t next = readAgainFrom.value_or(processEnd - ChunkPositions::kOverlapSamples);
                    log.info("Drain: keeping from {}, position {} → {}", start, next, next - start);
                }
                discardFront(drained);
            }
            // finishStep runs queued work, such as a waiting processTail, before the loop is
            // rescheduled.
            finishStep();
            continueLoop(run, speechActive);
        });
}

void ChunkedTranscriptionService::discardFront(std::int64_t count) {
    // Both buffers by the same count, so their positions stay in step; one
    // whose capture stopped early is emptied as far as it goes.
    if (count <= 0) return;
    micBuffer_.discardFront(count);
    systemBuffer_.discardFront(count);
}

// The queue is moved out before its jobs run, so a job that queues work again lands in the fresh
// list rather than the one being walked. clear() puts the moved-from vector into a known empty
// state.
void ChunkedTranscriptionService::finishStep() {
    stepInProgress_ = false;
    auto waiting = std::move(afterStep_);
    afterStep_.clear();
    for (auto& job : waiting) job();
}

// previewing outranks speechDetected, which outranks listening; observers are told only when the
// state changes.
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
    // Cleared first so the next poll does not apply the same resume again.
    resumePending_ = false;
    const ChunkPositions::Resume resume = positions_.nextResume();
    // Only the audio between the next chunk's start and the point where the loop stopped, minus
    // earlier pauses and minus what the last chunk covered.
    auto ranges = positions_.unprocessedRanges(resume.stoppedAt);
    // Runs whether or not there was audio to transcribe. It forgets the pause, drains everything
    // before the resume point and continues the loop from there; in a stale epoch it only finishes
    // the step.
    auto continueAtResume = [this, run, speechActive, resume, epoch = epoch_] {
        if (epoch == epoch_) {
            log.info("Resuming at {}: {} samples captured while paused are not transcribed", resume.resumedAt,
                     positions_.pausedSamples(resume));
            intermediatePreviewID_.reset();
            hasSpeechSincePreview_ = false;
            discardFront(positions_.resumed(resume, availableSamples()));
        }
        finishStep();
        continueLoop(run, speechActive);
    };
    // Set before either path, so a poll that arrives meanwhile waits.
    stepInProgress_ = true;
    if (ranges.empty()) return continueAtResume();
    log.info("Transcribing the audio captured before the pause");
    // The pieces run without progress reports; processingProgress_ is reserved for the tail.
    processRanges(ranges, false, continueAtResume);
}

// --- Intermediate previews ---

void ChunkedTranscriptionService::intermediatePreviewStep(std::uint64_t run, std::int64_t available,
                                                          std::int64_t chunkEnd, bool speechActive) {
    // The pacer judges by samples since the chunk began, samples since the last preview, and
    // whether speech is active now or has been since the last preview.
    const PendingAudio pending{available - positions_.chunkStart(), available - positions_.previewedUntil(),
                               speechActive, hasSpeechSincePreview_};
    if (!pacer_.isDue(pending, previewsAllowed())) return continueLoop(run, speechActive);
    // A preview still running when the chunk's audio is complete holds back
    // the chunk's final text, which replaces the preview anyway.
    auto settled = settledPreview(positions_.chunkStart(), available);
    // Example: a chunk starting at 0, with 200000 samples available and settled words up to
    // position 150000, leaves 50000 samples to decode; without settled words all 200000 are
    // decoded.
    const std::int64_t decoded = available - (settled ? settled->decodeFrom : positions_.chunkStart());
    // Skips the preview when decoding that much would probably still be running once the chunk's
    // audio is complete, which is chunkEnd - available samples from now.
    if (pacer_.wouldHoldBackChunk(decoded, chunkEnd - available)) {
        ++previewsSkippedForChunk_;
        log.debug("Intermediate preview skipped: the chunk is due in {:.1f}s, the preview would take {:.1f}s",
                  static_cast<double>(chunkEnd - available) / kSampleRate, pacer_.estimatedSeconds(decoded));
        return continueLoop(run, speechActive);
    }
    if (!pacer_.mayStart(loop_.now())) return continueLoop(run, speechActive);

    stepInProgress_ = true;
    const std::uint64_t epoch = epoch_;
    runIntermediatePreview(positions_.chunkStart(), available, std::move(settled),
                           [this, run, epoch, available, speechActive](bool delivered) {
                               if (epoch == epoch_) {
                                   // Advances even when nothing was shown, so a failed or quiet
                                   // attempt is retried only after more new audio.
                                   positions_.previewed(available);
                                   if (delivered) hasSpeechSincePreview_ = false;
                               }
                               finishStep();
                               continueLoop(run, speechActive);
                           });
}

// The words of the preview on screen can be kept, with only the audio after them decoded again.
// This applies only when that preview is the current intermediate one from this epoch and it has
// at least one settled word.
std::optional<ChunkedTranscriptionService::SettledPreview> ChunkedTranscriptionService::settledPreview(
    std::int64_t start, std::int64_t end) const {
    if (!shownPreview_ || !intermediatePreviewID_ || shownPreview_->id != *intermediatePreviewID_ ||
        shownPreview_->epoch != epoch_) {
        return std::nullopt;
    }
    SettledPreview preview{PassAssembly::settledWords(shownPreview_->spoken, shownPreview_->endSeconds), 0};
    if (preview.settled.words.empty()) return std::nullopt;
    // From the end of the last settled word: the recognizer needs a second
    // of audio at least, and the range must not reach before `start`.
    const std::int64_t at = positions_.positionAt(preview.settled.words.back().span.end);
    // Example: start 0, end 100000 and a last settled word ending at 99000 leave 1000 samples,
    // less than a second, so the whole range is decoded again.
    if (at <= start || end - at < static_cast<std::int64_t>(kSampleRate)) return std::nullopt;
    preview.decodeFrom = at;
    return preview;
}

// The settled words go into a shared const object so that both the mix completion and the
// transcription completion can carry them. Mixing starts at decodeFrom when there are settled
// words, and at the chunk start otherwise.
void ChunkedTranscriptionService::runIntermediatePreview(std::int64_t start, std::int64_t end,
                                                         std::optional<SettledPreview> settled,
                                                         std::function<void(bool)> done) {
    const std::uint64_t epoch = epoch_;
    std::shared_ptr<const SettledPreview> kept;
    if (settled) kept = std::make_shared<const SettledPreview>(std::move(*settled));
    const std::int64_t from = kept ? kept->decodeFrom : start;
    runInBackground([input = passInput(from, end)]() mutable { return mixPass(std::move(input)); },
                    [this, epoch, kept, done = std::move(done)](PassAudio audio) mutable {
                        intermediatePreviewMixed(std::make_shared<PassAudio>(std::move(audio)), epoch, kept,
                                                 std::move(done));
                    });
}

void ChunkedTranscriptionService::intermediatePreviewMixed(std::shared_ptr<PassAudio> audio, std::uint64_t epoch,
                                                           std::shared_ptr<const SettledPreview> settled,
                                                           std::function<void(bool)> done) {
    // Audio the pacer finds too quiet never reaches the recognizer. done(false) still advances
    // previewedUntil, so the same stretch is not tried again.
    if (!pacer_.isLoudEnough(audio->mixRMS)) {
        ++quietPreviewsSkipped_;
        log.debug("Intermediate preview skipped: low-energy audio for {}", rangeText(audio->start, audio->end));
        return done(false);
    }
    const auto started = loop_.now();
    transcription_.transcribe(
        audio->mix, TranscriptionMode::preview,
        lifetime_.guard([this, audio, epoch, settled, started, done = std::move(done)](auto result) mutable {
            // Recorded even if the text is later dropped, because the decode time was spent either
            // way.
            pacer_.previewRan(started, loop_.now(), audio->end - audio->start);
            intermediatePreviewTranscribed(*audio, epoch, settled, std::move(result), std::move(done));
        }));
}

void ChunkedTranscriptionService::intermediatePreviewTranscribed(const PassAudio& audio, std::uint64_t epoch,
                                                                 std::shared_ptr<const SettledPreview> settled,
                                                                 Result<Transcript, TranscriptionError> result,
                                                                 std::function<void(bool)> done) {
    if (!result) {
        log.error("Intermediate preview failed: {}", result.error());
        return done(false);
    }
    // An empty result still goes on when there are settled words, since those alone are shown
    // again.
    if (result->empty() && !settled) return done(false);
    // The words kept from the preview on screen are shown already: what the
    // pass repeats of them goes.
    PassText text = settled ? assembly_.removeOverlap(*result, audio.source, PassAssembly::HoldBack::none,
                                                      PassAssembly::seamOf(settled->settled))
                            : assembly_.removeOverlap(*result, audio.source, PassAssembly::HoldBack::none);
    // The kept words go first, followed by the newly decoded ones.
    if (settled) text = PassAssembly::joinSettled(settled->settled, std::move(text));
    // What the next preview may keep: the words as recognized, before cleaning.
    ShownPreview shown{Uuid::random(), epoch, audio.source.endSeconds, text.spoken};
    // Without timings, or when words and channels are not paired one to one, nothing is kept for
    // the next preview. settledPreview then declines, and the next preview decodes from the chunk
    // start.
    if (!text.timed || text.spoken.words.size() != text.spoken.channels.size()) shown.spoken.words.clear();
    cleanText(std::move(text),
              [this, epoch, shown = std::move(shown), done = std::move(done)](PassText cleaned) mutable {
                  const bool delivered = deliverIntermediatePreview(cleaned, epoch);
                  if (delivered) {
                      // The placeholder id is replaced by the segment's id, which settledPreview
                      // compares with intermediatePreviewID_.
                      shown.id = *intermediatePreviewID_;
                      shownPreview_ = std::move(shown);
                  }
                  done(delivered);
              });
}

// A chunk's first delivered preview creates the segment id and is sent as new; later previews
// reuse that id and are sent as updates. previewSide_ records the channel shown, and shownSide
// passes it to the next segment built under the same id.
bool ChunkedTranscriptionService::deliverIntermediatePreview(const PassText& cleaned, std::uint64_t epoch) {
    if (cleaned.blocks.empty() || epoch != epoch_) return false;
    const bool isNew = !intermediatePreviewID_;
    if (isNew) intermediatePreviewID_ = Uuid::random();
    const TranscriptSegment segment =
        PassAssembly::previewSegment(*intermediatePreviewID_, cleaned, shownSide(*intermediatePreviewID_));
    previewSide_ = {segment.id, segment.channel};
    deliver(segment, !isNew);
    log.info("Intermediate preview: {}...", utf8Prefix(segment.text, kLoggedCharacters));
    return true;
}

// --- Chunks ---

void ChunkedTranscriptionService::processChunk(std::int64_t start, std::int64_t end, PassAssembly::HoldBack holdBack,
                                               ChunkFinished finished) {
    // The chunk lives in a shared_ptr that each pass's completion captures, so it lasts across the
    // asynchronous steps until it finishes.
    auto chunk = std::make_shared<Chunk>();
    chunk->start = start;
    chunk->end = end;
    chunk->epoch = epoch_;
    chunk->holdBack = holdBack;
    chunk->finished = std::move(finished);
    chunk->began = Stopwatch::now();
    isProcessing_ = true;
    // queuedChunks_ counts chunks begun but not finished; finishChunk decrements it and clears
    // isProcessing_ when it reaches zero.
    ++queuedChunks_;
    changed();

    auto input = passInput(start, end);
    // One side alone is transcribed: the mix pads the missing one with silence.
    if (input.mic.empty() && input.system.empty()) {
        log.error("Chunk {}: no samples in either buffer (mic has {}, system has {})", rangeText(start, end),
                  micBuffer_.sampleCount(), systemBuffer_.sampleCount());
        // Finishes with heldBack false and no read-again point, so a loop chunk still advances
        // past this audio.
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
    // Silence and steady noise are not decoded: the recognizer would only
    // spend time on them (or hear words in the noise). A preview on screen
    // means something was heard, so its chunk is decoded whatever the gate says.
    if (!chunk->audio.holdsSpeech && !chunk->hadIntermediate) {
        ++silentChunks_;
        log.info("Chunk {}: no speech, not decoded", rangeText(chunk->start, chunk->end));
        keepPreviewSeam(*chunk);
        return finishChunk(chunk);
    }
    // With one model for both passes the preview pass would decode the same
    // audio the same way just before the final pass: twice the work to show
    // the text a pass earlier.
    if (previewsAllowed() && !transcription_.previewUsesFinalEngine()) return runPreviewPass(chunk);
    runFinalPass(chunk);
}

// Gathers on the main loop everything the mix needs, including recording seconds from positions_,
// so mixPass reads nothing from the service.
ChunkedTranscriptionService::PassInput ChunkedTranscriptionService::passInput(std::int64_t start,
                                                                              std::int64_t end) const {
    PassInput input;
    input.mixer = mixer_;
    input.mic = micBuffer_.samples(start, end);
    input.system = systemBuffer_.samples(start, end);
    input.start = start;
    input.end = end;
    input.startSeconds = positions_.secondsAt(start);
    input.endSeconds = positions_.secondsAt(end);
    return input;
}

// Works only on its input and touches no member, which is what lets it run on a background thread.
// The dominant channel, the energies and the gate verdict are computed here once per pass.
ChunkedTranscriptionService::PassAudio ChunkedTranscriptionService::mixPass(PassInput input) {
    PassAudio audio;
    audio.start = input.start;
    audio.end = input.end;
    audio.source.startSeconds = input.startSeconds;
    audio.source.endSeconds = input.endSeconds;
    audio.micRMS = audioRMS(input.mic);
    audio.systemRMS = audioRMS(input.system);
    audio.micCount = input.mic.size();
    audio.systemCount = input.system.size();
    audio.source.dominant = AudioMixingService::dominantChannelForRMS(audio.micRMS, audio.systemRMS);
    audio.source.micEnergy = ChannelEnergy(input.mic);
    audio.source.systemEnergy = ChannelEnergy(input.system);
    audio.mix = input.mixer.mixForTranscription(input.mic, input.system);
    audio.mixRMS = audioRMS(audio.mix);
    // chunkMixed skips decoding when this says no and no preview is on screen.
    audio.holdsSpeech = mayHoldSpeech(audio.mix);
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
    // A failed or empty preview is not fatal: the final pass still runs, and the chunk shows
    // nothing until it finishes.
    if (!result || result->empty()) {
        chunk->previewMs = millisecondsSince(started);
        if (!result) log.error("Preview transcription failed, will rely on final pass: {}", result.error());
        return runFinalPass(chunk);
    }
    // Always uses HoldBack::none here, whatever the chunk's own holdBack is.
    cleanText(assembly_.removeOverlap(*result, chunk->audio.source, PassAssembly::HoldBack::none),
              [this, chunk, started](const PassText& cleaned) {
                  chunk->previewMs = millisecondsSince(started);
                  deliverChunkPreview(*chunk, cleaned);
                  runFinalPass(chunk);
              });
}

void ChunkedTranscriptionService::deliverChunkPreview(Chunk& chunk, const PassText& cleaned) {
    if (cleaned.blocks.empty() || chunk.epoch != epoch_) return;
    // The seam stays with the chunk, so if the final pass fails or yields nothing, keepPreviewSeam
    // hands it to assembly_.
    chunk.previewSeam = PassAssembly::seamAfter(cleaned);
    const TranscriptSegment segment = PassAssembly::previewSegment(chunk.id, cleaned, shownSide(chunk.id));
    previewSide_ = {segment.id, segment.channel};
    // Sent as an update when an intermediate preview already created a segment under this id.
    deliver(segment, chunk.hadIntermediate);
    chunk.hadPreview = true;
    log.info("Preview chunk: {}...", utf8Prefix(segment.text, kLoggedCharacters));
}

void ChunkedTranscriptionService::runFinalPass(const std::shared_ptr<Chunk>& chunk) {
    const auto started = Stopwatch::now();
    // The mix is moved out because the final pass is its last reader.
    transcription_.transcribe(std::move(chunk->audio.mix), TranscriptionMode::final,
                              lifetime_.guard([this, chunk, started](auto result) {
                                  chunk->finalMs = millisecondsSince(started);
                                  finalPassTranscribed(chunk, std::move(result));
                              }));
}

void ChunkedTranscriptionService::finalPassTranscribed(const std::shared_ptr<Chunk>& chunk,
                                                       Result<Transcript, TranscriptionError> result) {
    // A failed chunk still finishes, so the loop moves past its audio instead of retrying it.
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
    // The chunk's own holdBack applies here, unlike in the preview passes.
    PassText kept = assembly_.removeOverlap(*result, chunk->audio.source, chunk->holdBack);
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
    // Recorded even in a stale epoch; the completion then ignores them.
    chunk->heldBack = cleaned.heldBack;
    chunk->readAgainFromSeconds = cleaned.readAgainFromSeconds;
    if (chunk->epoch == epoch_) {
        // keepFinal may return several segments. Names found in the text go into a new set, so
        // cleaning already under way keeps its own copy.
        const auto segments = assembly_.keepFinal(chunk->id, cleaned);
        auto names = std::make_shared<NameSet>(*names_);
        for (const auto& block : cleaned.blocks) collectNames(block.text, *names);
        names_ = std::move(names);
        // The first segment replaces the chunk's preview; the others are new.
        for (size_t i = 0; i < segments.size(); ++i) deliver(segments[i], i == 0 && chunk->hadPreview);
    }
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
    log.info("Chunk processed: {}...", utf8Prefix(PassAssembly::joinedText(cleaned), kLoggedCharacters));
    // Called last, with the values stored on the chunk.
    if (finished) finished(chunk->heldBack, chunk->readAgainFromSeconds);
}

// Every path through a chunk's passes ends here once, which keeps queuedChunks_ balanced against
// processChunk.
void ChunkedTranscriptionService::finishChunk(const std::shared_ptr<Chunk>& chunk) {
    --queuedChunks_;
    isProcessing_ = queuedChunks_ > 0;
    changed();
    if (auto finished = std::move(chunk->finished)) {
        chunk->finished = nullptr;
        finished(chunk->heldBack, chunk->readAgainFromSeconds);
    }
}

void ChunkedTranscriptionService::keepPreviewSeam(const Chunk& chunk) {
    if (chunk.epoch != epoch_) return;
    assembly_.keepPreview(chunk.previewSeam);
}

// Cleaning runs in the background on a copy of the names, with the text language read at call
// time. Each cleaned block adds its names for the blocks after it.
void ChunkedTranscriptionService::cleanText(PassText text, std::function<void(PassText)> done) {
    runInBackground(
        [pipeline = pipeline_, text = std::move(text), language = transcription_.textLanguage(),
         names = *names_]() mutable {
            // Names written earlier in this pass count as well.
            return PassAssembly::clean(std::move(text), [&](std::string_view block, bool beginsSentence) {
                std::string cleaned = pipeline->process(block, beginsSentence, language, names);
                collectNames(cleaned, names);
                return cleaned;
            });
        },
        std::move(done));
}

// Returns the channel a preview segment was last shown on, but only for the same id.
std::optional<AudioChannel> ChunkedTranscriptionService::shownSide(const Uuid& previewID) const {
    if (previewSide_ && previewSide_->first == previewID) return previewSide_->second;
    return std::nullopt;
}

// asUpdate selects onSegmentUpdated, which replaces a segment already shown under that id;
// otherwise onSegmentTranscribed is used. An unset callback drops the segment.
void ChunkedTranscriptionService::deliver(const TranscriptSegment& segment, bool asUpdate) {
    const auto& callback = asUpdate ? onSegmentUpdated : onSegmentTranscribed;
    if (callback) callback(segment);
}

// --- Tail ---

void ChunkedTranscriptionService::processTail(std::function<void()> done) {
    // The tail waits for the running step; finishStep clears stepInProgress_ and then calls it
    // again.
    if (stepInProgress_) {
        afterStep_.push_back([this, done = std::move(done)]() mutable { processTail(std::move(done)); });
        return;
    }
    // Buffers cleared since the loop last ran belong to a new recording whose
    // loop never started: its positions start at 0, not where the last ended.
    syncWithBuffers();
    // Up to where the loop was stopped: what was captured afterwards (while
    // paused, or after a stop) is not part of the transcript.
    const auto stoppedAt = isRunning_ ? std::nullopt : positions_.openPauseStart();
    const std::int64_t total = stoppedAt ? *stoppedAt : availableSamples();
    log.info("processTail: position {} / {} samples", positions_.chunkStart(), total);
    const auto ranges = positions_.unprocessedRanges(total);
    // Even with nothing to do, progress is reported as complete and done is called.
    if (ranges.empty()) {
        log.error("processTail: no unprocessed samples");
        processingProgress_ = 1.0;
        changed();
        if (done) done();
        return;
    }
    processingProgress_ = 0.0;
    changed();
    processRanges(ranges, true, std::move(done));
}

// Walks the pieces one at a time. Each piece's completion advances the index, reports progress
// when asked, and then starts the next piece or calls done after the last.
void ChunkedTranscriptionService::processRanges(const std::vector<SampleRange>& ranges, bool reportProgress,
                                                std::function<void()> done) {
    struct Walk {
        std::vector<RangePiece> pieces;
        size_t index = 0;
        bool reportProgress = false;
        std::function<void()> done;
        std::function<void()> next;
    };
    auto walk = std::make_shared<Walk>();
    walk->pieces = ChunkPositions::pieces(ranges);
    walk->reportProgress = reportProgress;
    walk->done = std::move(done);
    // `next` refers to the walk only weakly, so the walk does not own itself.
    walk->next = [this, weak = std::weak_ptr<Walk>(walk)] {
        auto walk = weak.lock();
        if (!walk) return;
        const RangePiece& piece = walk->pieces[walk->index];
        // A piece whose end the next piece reads again holds back that end; every other piece
        // holds back nothing.
        processChunk(piece.start, piece.end,
                     piece.readAgain ? PassAssembly::HoldBack::end : PassAssembly::HoldBack::none,
                     [this, walk](bool, std::optional<double>) {
                         // A tail or resume piece never leaves an intermediate preview id behind
                         // for the next piece.
                         intermediatePreviewID_.reset();
                         const RangePiece& piece = walk->pieces[walk->index];
                         // piece points into pieces and is read before the index moves on; last
                         // tells whether it was the final one.
                         const bool last = ++walk->index >= walk->pieces.size();
                         if (walk->reportProgress) {
                             processingProgress_ = piece.progress;
                             changed();
                         }
                         if (last) {
                             if (walk->done) walk->done();
                         } else {
                             walk->next();
                         }
                     });
    };
    // Starts the first piece; until processChunk's completion captures the walk, this local
    // pointer keeps it alive.
    walk->next();
}

}  // namespace quillmere

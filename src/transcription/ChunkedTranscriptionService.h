#pragma once

// Turns the audio that accumulates in the microphone and system-audio buffers
// into transcript segments while a meeting is recorded.
//
// A loop on the main loop wakes every 0.25 s. Each time the microphone buffer
// holds the next chunk (10 s for the first of a run, then 30 s, successive
// chunks overlapping by 5 s) it mixes both sources, transcribes the mix twice
// (a fast preview pass shown at once, then the final pass that replaces it),
// strips the words the overlap repeats, gives each segment to the side that
// said it, cleans the text and delivers it: one segment per run of one
// side's words, so a chunk where both sides speak yields both, in the order
// spoken. Then it drains the consumed audio from both buffers. Between
// chunks, while someone speaks, it shows intermediate previews of the audio
// gathered so far. When recording stops, processTail() transcribes the rest.
//
// Seams: with the recognizer's word times, the words a chunk shares with the
// text kept before are found by where that text ends in time (see
// ChunkOverlap.h), and a chunk that the next one reads again leaves the words
// of its last 2 s, which the cut garbles, to that chunk (or to the tail).
// Without times, the overlap is removed by text alone and the whole chunk
// goes to the side that dominated it.
//
// Everything here runs on the main loop; mixing and text cleaning run through
// the `background` executor and transcription on the transcription service's
// own thread, each handing its result back as a continuation. Nothing blocks
// the main loop, and nothing waits by sleeping: the poll interval is a timer
// of the MainLoop, so the loop runs in virtual time under a VirtualMainLoop.
//
// Pause and resume are stopLoop() and a later startLoop() on buffers that were
// not cleared in between: the resumed loop continues where it stopped, with
// its deduplication suffix, first transcribing what was captured before the
// pause and then skipping what was captured while paused. Timestamps keep
// counting every captured sample, the skipped ones included. Audio captured
// while paused never reaches the recognizer, whatever the order of pauses,
// resumes and the tail, and whether or not the loop had started in this
// recording (a pause during the capture start-up counts too).
//
// Chunks are cut on whichever buffer is live (the longer one), so audio of
// one side is transcribed when the other capture never started or ended
// early. Under memory pressure a chunk is shortened and the next continues
// from its end: nothing is skipped.

#include "model/RecordingState.h"
#include "model/TranscriptSegment.h"
#include "model/Uuid.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "samples/AudioMixingService.h"
#include "samples/ChannelEnergy.h"
#include "platform/MemoryDiagnostics.h"
#include "samples/ThreadSafeAudioBuffer.h"
#include "speech/RecognizedSpeech.h"
#include "speech/TranscriptionService.h"
#include "transcription/ChunkOverlap.h"
#include "transcription/LiveTranscriptWatch.h"
#include "transcription/SpeakerAttribution.h"
#include "samples/SampleRate.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

class PostProcessingPipeline;

// When an intermediate preview is worth running.
struct LivePreviewPolicy {
    std::int64_t minimumPreviewSpeechSamples = 19'200;   // pending audio while speech is active (1.2 s)
    std::int64_t maximumPreviewLatencySamples = 32'000;  // pending audio once speech has stopped (2.0 s)
    std::int64_t minimumPreviewAdvanceSamples = 12'000;  // new audio since the last preview (0.75 s)
    float minimumPreviewEnergy = 0.006f;                 // RMS of the mixed pending audio
    // The share of one core intermediate previews may take on average: after
    // a preview that took t seconds the next waits until t / share have
    // passed since it started. A quick preview is soon followed by the next,
    // a slow one (a larger model, a busy machine) spaces them out, so a call
    // running beside the recording keeps its processor.
    double maximumPreviewShare = 0.2;
};

// Whether someone is speaking, from the buffers' display levels, held for a
// moment after the level drops so that the gaps between words do not count.
struct SpeechActivityTracker {
    static constexpr float activationThreshold = 0.06f;  // level, i.e. an RMS of 0.006
    static constexpr double holdSeconds = 0.9;

    bool isSpeechActive = false;
    std::optional<double> lastSpeechTime;  // loop time the level last reached the threshold

    // `level`: the louder buffer's level; `now`: the loop's clock. Returns
    // whether speech is active.
    bool update(float level, double now);
};

// The last `count` words of `text` (pieces between single spaces, empty pieces
// dropped), joined with single spaces.
std::string lastWords(std::string_view text, size_t count);
// The first `count` characters of UTF-8 `text`, never cutting a character.
std::string utf8Prefix(std::string_view text, size_t count);

struct ChunkedTranscriptionOptions {
    // Preview passes and intermediate previews. Off when nobody watches the
    // live text (transcribing a file), so only the final passes run.
    bool livePreviews = true;
    // When given (it must outlive the service), previews run only while it
    // says the live transcript is watched, and one runs at once when someone
    // starts looking. Without it the live text counts as always watched.
    const LiveTranscriptWatch* watch = nullptr;
};

class ChunkedTranscriptionService {
public:
    static constexpr double chunkDurationSeconds = 30.0;
    static constexpr double initialChunkDurationSeconds = 10.0;
    static constexpr double overlapDurationSeconds = 5.0;
    static constexpr double chunkLoopPollSeconds = 0.25;

    static constexpr std::int64_t kChunkSamples = 480'000;
    static constexpr std::int64_t kInitialChunkSamples = 160'000;
    static constexpr std::int64_t kOverlapSamples = 80'000;
    // More unprocessed microphone audio than two chunks means transcription
    // is not keeping up with real time.
    static constexpr std::int64_t kBacklogSamples = 2 * kChunkSamples;
    static constexpr size_t kSuffixWords = 20;
    // A chunk that another chunk reads again from 5 s before its end leaves
    // the words of its last 2 s to that chunk.
    static constexpr double kHoldBackSeconds = 2.0;
    static constexpr std::int64_t kHoldBackSamples = 32'000;
    // An intermediate preview decodes again only the words of the last 3 s
    // of the preview before it (they may still change as the sentence goes
    // on) and the audio since; the words before stay as they were shown.
    static constexpr double kPreviewSettleSeconds = 3.0;

    // Runs a job on another thread (a worker pool in the application; tests
    // and the file transcriber run it at once).
    using Submit = std::function<void(std::function<void()>)>;
    using SegmentCallback = std::function<void(const TranscriptSegment&)>;

    // The buffers, the transcription service, the pipeline and the memory
    // watch must outlive the service.
    ChunkedTranscriptionService(MainLoop& loop, ThreadSafeAudioBuffer& micBuffer, ThreadSafeAudioBuffer& systemBuffer,
                                AudioMixingService mixer, TranscriptionService& transcription,
                                std::shared_ptr<const PostProcessingPipeline> pipeline,
                                std::shared_ptr<MemoryDiagnostics> memory, Submit background,
                                ChunkedTranscriptionOptions options = {});
    // Ends the loop; continuations still on their way find the service gone
    // and do nothing.
    ~ChunkedTranscriptionService();
    ChunkedTranscriptionService(const ChunkedTranscriptionService&) = delete;
    ChunkedTranscriptionService& operator=(const ChunkedTranscriptionService&) = delete;

    // Starts the loop; does nothing while it runs. On buffers cleared since
    // the last run (a new recording) it starts from position 0; otherwise it
    // resumes (see above). Never clears the buffers.
    void startLoop();
    // Stops the loop and returns at once. A chunk in progress finishes,
    // delivers its segments and drains the buffers. Audio captured from now
    // on is not transcribed unless the loop is started again; this holds
    // also when the loop was not running.
    void stopLoop();
    // Transcribes the audio the loop has not processed, up to where the loop
    // was stopped (all of it when it runs), in chunks of at most 30 s without
    // overlap, then calls `done`. Waits first for a chunk that is
    // still in progress. Does not drain the buffers or move the loop's position.
    void processTail(std::function<void()> done);

    // Observable state; read on the main loop. onStateChanged (below) tells
    // when any of it changed.
    bool isRunning() const { return isRunning_; }
    bool isProcessing() const { return isProcessing_; }
    std::int64_t queuedChunks() const { return queuedChunks_; }
    std::int64_t failedChunks() const { return failedChunks_; }    // since the loop last started
    std::int64_t skippedChunks() const { return skippedChunks_; }  // shortened under memory pressure (none skipped)
    // Intermediate previews not transcribed because their audio was too quiet,
    // since the loop last started.
    std::int64_t quietPreviewsSkipped() const { return quietPreviewsSkipped_; }
    double processingProgress() const { return processingProgress_; }  // of the tail pass, 0 to 1
    LiveTranscriptionState liveTranscriptionState() const { return liveTranscriptionState_; }
    // Seconds of unprocessed microphone audio while it exceeds two chunks (the
    // loop is behind real time and shows no previews); 0 otherwise.
    double backlogSeconds() const { return backlogSeconds_; }
    // Seconds since the recording's first sample up to which every word was
    // delivered as final text (the tail's words are not counted): where a
    // transcription of the recorded audio would go on from.
    double transcribedThroughSeconds() const {
        return static_cast<double>(drainedSamples_ + coveredEnd_) / kSampleRate;
    }

    // Installed by the owner; always called on the main loop. A segment passed
    // to onSegmentTranscribed is new; one passed to onSegmentUpdated replaces
    // the segment delivered earlier with the same id.
    SegmentCallback onSegmentTranscribed;
    SegmentCallback onSegmentUpdated;
    std::function<void()> onStateChanged;

private:
    struct PassAudio;
    struct Chunk;
    // Called when a chunk is done, with whether its final pass left the words
    // at its end to a later chunk.
    using ChunkFinished = std::function<void(bool heldBack)>;
    // What a pass copies from the buffers, for mixing off the main loop.
    struct PassInput {
        AudioMixingService mixer;
        std::vector<float> mic;
        std::vector<float> system;
        std::vector<float> mix;
        std::int64_t start = 0;
        std::int64_t end = 0;
        double startSeconds = 0.0;
        double endSeconds = 0.0;
    };
    // What the next pass's overlap is removed against: the last words kept.
    struct Seam {
        std::string suffix;                 // their cleaned text
        std::vector<RecognizedWord> words;  // as recognized, in recording time; empty without times
    };
    // Words one side said in a row.
    struct Block {
        AudioChannel channel = AudioChannel::system;
        double startSeconds = 0.0;  // recording time of its first word (of the pass, without times)
        std::string text;
    };
    // A pass's text after its overlap is removed, and later after cleaning.
    struct PassText {
        std::vector<Block> blocks;
        std::vector<RecognizedWord> words;   // the words kept, in recording time (empty without times)
        std::vector<AudioChannel> channels;  // whose each of `words` is
        std::int64_t wordsRemoved = 0;
        bool timed = false;
        bool heldBack = false;
    };
    struct Range {
        std::int64_t start = 0;
        std::int64_t end = 0;
    };
    // Audio captured while the loop was stopped: [from, to), `to` unset while
    // still stopped. Kept in buffer positions, shifted by every drain.
    struct Pause {
        std::int64_t from = 0;
        std::optional<std::int64_t> to;
    };

    // Runs `work` through the background executor, then `done(result)` on the loop.
    template <class Work, class Done>
    void runInBackground(Work work, Done done);

    void schedulePoll(std::uint64_t run);
    void iterate(std::uint64_t run);
    void continueLoop(std::uint64_t run, bool speechActive);
    bool updateSpeechTracker();
    void updateBacklog(std::int64_t available);
    // Samples captured so far on the live side (the longer buffer).
    std::int64_t availableSamples() const;
    // Starts this recording's bookkeeping afresh when the buffers were cleared.
    void syncWithBuffers();
    bool previewsAllowed() const;
    bool isWatched() const;

    void processLoopChunk(std::uint64_t run, std::int64_t chunkEnd, bool speechActive);
    void intermediatePreviewStep(std::uint64_t run, std::int64_t available, std::int64_t chunkEnd, bool speechActive);
    // The words of the showing preview that later previews keep as they are
    // and the position to decode from after them; none when the next preview
    // decodes everything from `start`.
    struct SettledWords {
        std::vector<RecognizedWord> words;  // recording time
        std::vector<AudioChannel> channels;
        std::int64_t decodeFrom = 0;
    };
    std::optional<SettledWords> settledPreviewWords(std::int64_t start, std::int64_t end) const;
    void runIntermediatePreview(std::int64_t start, std::int64_t end, std::optional<SettledWords> settled,
                                std::function<void(bool)> done);
    void intermediatePreviewMixed(std::shared_ptr<PassAudio> audio, std::uint64_t epoch,
                                  std::shared_ptr<const SettledWords> settled, std::function<void(bool)> done);
    void intermediatePreviewTranscribed(const PassAudio& audio, std::uint64_t epoch,
                                        std::shared_ptr<const SettledWords> settled,
                                        Result<Transcript, TranscriptionError> result, std::function<void(bool)> done);
    static PassText joinSettled(const SettledWords& settled, PassText text);
    bool deliverIntermediatePreview(const PassText& cleaned, std::uint64_t epoch);
    void applyResume(std::uint64_t run, bool speechActive);

    // `holdBack`: a later chunk reads this one's end again.
    void processChunk(std::int64_t start, std::int64_t end, bool holdBack, ChunkFinished finished);
    void chunkMixed(const std::shared_ptr<Chunk>& chunk, PassAudio audio);
    void runPreviewPass(const std::shared_ptr<Chunk>& chunk);
    void previewPassTranscribed(const std::shared_ptr<Chunk>& chunk, std::chrono::steady_clock::time_point started,
                                Result<Transcript, TranscriptionError> result);
    void deliverChunkPreview(Chunk& chunk, const PassText& cleaned);
    void runFinalPass(const std::shared_ptr<Chunk>& chunk);
    void finalPassTranscribed(const std::shared_ptr<Chunk>& chunk, Result<Transcript, TranscriptionError> result);
    void finalPassCleaned(const std::shared_ptr<Chunk>& chunk, const PassText& cleaned);
    void finishChunk(const std::shared_ptr<Chunk>& chunk);
    // Copies a range of both buffers; mixPass mixes it and measures both
    // channels, off the main loop.
    PassInput passInput(std::int64_t start, std::int64_t end) const;
    static PassAudio mixPass(PassInput input);

    // The steps every pass's text takes. removeOverlap drops what the
    // previous kept text already holds (and, when `holdBack`, the words a
    // later chunk reads again) and splits the rest by side; cleanText runs
    // each block through the pipeline off the main loop; then the text is
    // delivered as a preview or as the chunk's final text.
    PassText removeOverlap(const Transcript& transcript, const PassAudio& audio, bool holdBack) const;
    void cleanText(PassText text, std::function<void(PassText)> done);
    void deliverFinal(const Chunk& chunk, const PassText& text);
    TranscriptSegment previewSegment(const Uuid& id, const PassText& text) const;
    static Seam seamAfter(const PassText& text);
    void keepPreviewSeam(const Chunk& chunk);
    static std::string joinedText(const PassText& text);

    // Transcribes `ranges` in pieces of at most one chunk, one after another.
    void processRanges(std::vector<Range> ranges, bool reportProgress, std::function<void()> done);
    // The unprocessed audio from lastProcessedSample to `end`, minus pauses
    // and minus what the last chunk already covered completely.
    std::vector<Range> unprocessedRanges(std::int64_t end) const;

    // Drains both buffers by the same count and shifts every kept position.
    void drainBuffers(std::int64_t keepFrom);
    void resetPositions();
    void finishStep();
    TranscriptSegment makeSegment(const Uuid& id, double startSeconds, AudioChannel channel, std::string text,
                                  bool isPreview) const;
    void deliver(const TranscriptSegment& segment, bool asUpdate);
    void refreshLiveState(bool speechActive);
    void changed();

    MainLoop& loop_;
    ThreadSafeAudioBuffer& micBuffer_;
    ThreadSafeAudioBuffer& systemBuffer_;
    AudioMixingService mixer_;
    TranscriptionService& transcription_;
    std::shared_ptr<const PostProcessingPipeline> pipeline_;
    std::shared_ptr<MemoryDiagnostics> memory_;
    Submit background_;
    ChunkedTranscriptionOptions options_;
    const LivePreviewPolicy previewPolicy_{};

    // Observable.
    bool isProcessing_ = false;
    std::int64_t queuedChunks_ = 0;
    std::int64_t failedChunks_ = 0;
    std::int64_t skippedChunks_ = 0;
    std::int64_t quietPreviewsSkipped_ = 0;
    double processingProgress_ = 0.0;
    LiveTranscriptionState liveTranscriptionState_ = LiveTranscriptionState::listening;
    double backlogSeconds_ = 0.0;

    // The loop's bookkeeping, in positions of the current buffers.
    bool isFirstChunk_ = true;
    std::int64_t lastProcessedSample_ = 0;
    Seam seam_;
    std::int64_t lastPreviewSample_ = 0;
    std::optional<Uuid> intermediatePreviewID_;
    bool isRunning_ = false;
    double loopElapsedSeconds_ = 0.0;
    bool hasSpeechSincePreview_ = false;
    SpeechActivityTracker speechTracker_;
    bool backlogged_ = false;
    std::uint64_t seenAsks_ = 0;  // the watch's ask count the loop last acted on
    // When the audio of the next loop chunk was complete (logged with its final text).
    std::optional<std::chrono::steady_clock::time_point> chunkCompleteAt_;
    bool loopChunkRunning_ = false;
    // Seconds the last intermediate preview took per sample it decoded.
    double previewSecondsPerSample_ = 0.0;
    // The earliest time the next intermediate preview may start, from the
    // cost of the last one.
    std::optional<MonotonicClock::time_point> nextPreviewAllowed_;
    // The raw words of the intermediate preview on screen, for the next one
    // to keep what has settled instead of decoding it again.
    struct ShownPreview {
        Uuid id;
        std::uint64_t epoch = 0;
        double endSeconds = 0.0;  // recording time the preview's audio reached
        std::vector<RecognizedWord> words;
        std::vector<AudioChannel> channels;
    };
    std::optional<ShownPreview> shownPreview_;
    // End of the audio the last chunk of the loop covered; the tail and a
    // resume do not transcribe again what lies wholly before it.
    std::int64_t coveredEnd_ = 0;
    std::vector<Pause> pauses_;
    bool resumePending_ = false;
    // Samples drained from the front of the buffers in this recording: a
    // position plus this is a time since the recording's first sample.
    std::int64_t drainedSamples_ = 0;

    // Each startLoop begins a new run; a stopped run's timer and steps see it.
    std::uint64_t run_ = 0;
    // Each fresh start (new recording) begins a new epoch; a step of an older
    // epoch must not move the new recording's positions.
    std::uint64_t epoch_ = 0;
    bool hasStarted_ = false;
    std::uint64_t bufferClearCount_ = 0;  // the microphone buffer's clear count at the last fresh start
    // A chunk, an intermediate preview or a resume flush of the loop is in
    // progress; the next iteration and processTail wait for it.
    bool stepInProgress_ = false;
    std::vector<std::function<void()>> afterStep_;
    ScopedTimer pollTimer_;

    Lifetime lifetime_;
};

}  // namespace quillmere

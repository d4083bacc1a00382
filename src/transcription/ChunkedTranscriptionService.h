#pragma once

// Turns the audio that accumulates in the microphone and system-audio buffers
// into transcript segments while a meeting is recorded.
//
// A loop on the main loop wakes every 0.25 s. Each time the microphone buffer
// holds the next chunk (10 s for the first of a run, then 30 s, successive
// chunks overlapping by 5 s, or starting earlier where the chunk before left
// out a turn that had lost its first words) it mixes both sources, transcribes the mix twice
// (a fast preview pass shown at once, then the final pass that replaces it),
// strips the words the overlap repeats, gives each segment to the side that
// said it, cleans the text and delivers it: one segment per run of one
// side's words, so a chunk where both sides speak yields both, in the order
// spoken. Then it drains the consumed audio from both buffers. Between
// chunks, while someone speaks, it shows intermediate previews of the audio
// gathered so far. When recording stops, processTail() transcribes the rest.
//
// The loop only schedules: ChunkPositions keeps its place in the buffers and
// the pauses, PreviewPacer says when an intermediate preview may run, and
// PassAssembly turns each pass's words into segments (removing the overlap
// with the text kept before, and leaving the words a later chunk reads again
// to it).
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
#include "platform/MemoryDiagnostics.h"
#include "postprocessing/SeamNames.h"
#include "samples/AudioMixingService.h"
#include "samples/ThreadSafeAudioBuffer.h"
#include "speech/RecognizedSpeech.h"
#include "speech/TranscriptionService.h"
#include "transcription/ChunkPositions.h"
#include "transcription/LiveTranscriptWatch.h"
#include "transcription/PassAssembly.h"
#include "transcription/PreviewPacer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

class PostProcessingPipeline;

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
    // The audio is a file fed faster than real time and followed by
    // processTail(): every chunk is a full one, and a chunk is cut only once
    // audio past its end has arrived, so the file's end is always read by the
    // tail and every stretch of the file is decoded once (the 5 s overlaps
    // aside), in the windows ChunkPositions::pieces cuts from the whole file.
    bool fileWindows = false;
};

class ChunkedTranscriptionService {
public:
    static constexpr double chunkLoopPollSeconds = 0.25;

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
    // Chunks (and pieces of the tail) not decoded because the speech gate
    // found no speech in them, since the loop last started.
    std::int64_t silentChunks() const { return silentChunks_; }
    // Intermediate previews not transcribed because their audio was too quiet,
    // since the loop last started.
    std::int64_t quietPreviewsSkipped() const { return quietPreviewsSkipped_; }
    // Intermediate previews not started because they would still have run
    // when the next chunk's audio was complete, since the loop last started.
    std::int64_t previewsSkippedForChunk() const { return previewsSkippedForChunk_; }
    double processingProgress() const { return processingProgress_; }  // of the tail pass, 0 to 1
    LiveTranscriptionState liveTranscriptionState() const { return liveTranscriptionState_; }
    // Seconds of unprocessed microphone audio while it exceeds two chunks (the
    // loop is behind real time and shows no previews); 0 otherwise.
    double backlogSeconds() const { return backlogSeconds_; }
    // Seconds since the recording's first sample up to which every word was
    // delivered as final text (the tail's words are not counted): where a
    // transcription of the recorded audio would go on from.
    double transcribedThroughSeconds() const { return positions_.transcribedThroughSeconds(); }

    // Names the meeting knows before anyone speaks (its attendees'): a word
    // at a seam keeps their capital, as it does the names the recording has
    // written. They stay for this recording and the next until set again.
    void setKnownNames(NameSet names);

    // The recognizer the loop transcribes with; its session says the
    // recording's language.
    TranscriptionService& transcriptionService() const { return transcription_; }

    // Installed by the owner; always called on the main loop. A segment passed
    // to onSegmentTranscribed is new; one passed to onSegmentUpdated replaces
    // the segment delivered earlier with the same id.
    SegmentCallback onSegmentTranscribed;
    SegmentCallback onSegmentUpdated;
    std::function<void()> onStateChanged;

private:
    using PassText = PassAssembly::Text;
    using Seam = PassAssembly::Seam;
    struct PassAudio;
    struct Chunk;
    // Called when a chunk is done, with whether its final pass left the words
    // at its end to a later chunk, and where that chunk reads a turn again
    // from when the pass lost the turn's first words.
    using ChunkFinished = std::function<void(bool heldBack, std::optional<double> readAgainFromSeconds)>;
    // What a pass copies from the buffers, for mixing off the main loop.
    struct PassInput {
        AudioMixingService mixer;
        std::vector<float> mic;
        std::vector<float> system;
        std::int64_t start = 0;
        std::int64_t end = 0;
        double startSeconds = 0.0;
        double endSeconds = 0.0;
    };
    // The words of the showing preview that the next preview keeps as they
    // are, and the position to decode from after them.
    struct SettledPreview {
        PassAssembly::SpokenWords settled;
        std::int64_t decodeFrom = 0;
    };
    // The raw words of the intermediate preview on screen, for the next one
    // to keep what has settled instead of decoding it again.
    struct ShownPreview {
        Uuid id;
        std::uint64_t epoch = 0;
        double endSeconds = 0.0;  // recording time the preview's audio reached
        PassAssembly::SpokenWords spoken;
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
    // Drops `count` samples from the front of both buffers.
    void discardFront(std::int64_t count);

    void processLoopChunk(std::uint64_t run, std::int64_t chunkEnd, bool speechActive);
    void intermediatePreviewStep(std::uint64_t run, std::int64_t available, std::int64_t chunkEnd, bool speechActive);
    // None when the next preview decodes everything from `start`.
    std::optional<SettledPreview> settledPreview(std::int64_t start, std::int64_t end) const;
    void runIntermediatePreview(std::int64_t start, std::int64_t end, std::optional<SettledPreview> settled,
                                std::function<void(bool)> done);
    void intermediatePreviewMixed(std::shared_ptr<PassAudio> audio, std::uint64_t epoch,
                                  std::shared_ptr<const SettledPreview> settled, std::function<void(bool)> done);
    void intermediatePreviewTranscribed(const PassAudio& audio, std::uint64_t epoch,
                                        std::shared_ptr<const SettledPreview> settled,
                                        Result<Transcript, TranscriptionError> result, std::function<void(bool)> done);
    bool deliverIntermediatePreview(const PassText& cleaned, std::uint64_t epoch);
    void applyResume(std::uint64_t run, bool speechActive);

    // `holdBack`: a later chunk reads this one's end again.
    void processChunk(std::int64_t start, std::int64_t end, PassAssembly::HoldBack holdBack, ChunkFinished finished);
    void chunkMixed(const std::shared_ptr<Chunk>& chunk, PassAudio audio);
    void runPreviewPass(const std::shared_ptr<Chunk>& chunk);
    void previewPassTranscribed(const std::shared_ptr<Chunk>& chunk, std::chrono::steady_clock::time_point started,
                                Result<Transcript, TranscriptionError> result);
    void deliverChunkPreview(Chunk& chunk, const PassText& cleaned);
    void runFinalPass(const std::shared_ptr<Chunk>& chunk);
    void finalPassTranscribed(const std::shared_ptr<Chunk>& chunk, Result<Transcript, TranscriptionError> result);
    void finalPassCleaned(const std::shared_ptr<Chunk>& chunk, const PassText& cleaned);
    void finishChunk(const std::shared_ptr<Chunk>& chunk);
    void keepPreviewSeam(const Chunk& chunk);
    // Copies a range of both buffers; mixPass mixes it and measures both
    // channels, off the main loop.
    PassInput passInput(std::int64_t start, std::int64_t end) const;
    static PassAudio mixPass(PassInput input);
    // Cleans each block of the text through the pipeline, off the main loop.
    void cleanText(PassText text, std::function<void(PassText)> done);

    // Transcribes `ranges` in pieces of at most one chunk, one after another.
    void processRanges(const std::vector<SampleRange>& ranges, bool reportProgress, std::function<void()> done);

    void resetPositions();
    void finishStep();
    void deliver(const TranscriptSegment& segment, bool asUpdate);
    // The side the preview with this id was shown as, if it is on screen.
    std::optional<AudioChannel> shownSide(const Uuid& previewID) const;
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
    PreviewPacer pacer_;
    bool fileWindows_ = false;

    // Observable.
    bool isProcessing_ = false;
    std::int64_t queuedChunks_ = 0;
    std::int64_t failedChunks_ = 0;
    std::int64_t skippedChunks_ = 0;
    std::int64_t silentChunks_ = 0;
    std::int64_t quietPreviewsSkipped_ = 0;
    std::int64_t previewsSkippedForChunk_ = 0;
    double processingProgress_ = 0.0;
    LiveTranscriptionState liveTranscriptionState_ = LiveTranscriptionState::listening;
    double backlogSeconds_ = 0.0;

    // The loop's place in the current buffers, and the text passes continue from.
    ChunkPositions positions_;
    PassAssembly assembly_;
    // The names this recording has written so far (words capitalized mid-
    // sentence in its final text): a seam keeps their capitals. Replaced as
    // a whole, never changed in place, so a pass being cleaned keeps its copy.
    std::shared_ptr<const NameSet> names_ = std::make_shared<const NameSet>();
    // What a new recording's names start from (setKnownNames).
    NameSet knownNames_;
    std::optional<Uuid> intermediatePreviewID_;
    bool isRunning_ = false;
    double loopElapsedSeconds_ = 0.0;
    bool hasSpeechSincePreview_ = false;
    SpeechActivityTracker speechTracker_;
    bool backlogged_ = false;
    // When the audio of the next loop chunk was complete (logged with its final text).
    std::optional<std::chrono::steady_clock::time_point> chunkCompleteAt_;
    bool loopChunkRunning_ = false;
    std::optional<ShownPreview> shownPreview_;
    // The preview on screen and the side it is shown as.
    std::optional<std::pair<Uuid, AudioChannel>> previewSide_;
    bool resumePending_ = false;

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

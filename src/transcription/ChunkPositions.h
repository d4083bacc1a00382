#pragma once

// Where the chunk loop stands in the microphone and system-audio buffers:
// the start and end of the next chunk, how far the last preview reached, the
// end of the audio the last chunk covered completely, how many samples were
// drained from the buffers' front, and the stretches captured while the loop
// was stopped. Positions count samples from the buffers' current front; a
// drain shifts every one of them, and the drained count turns a position
// into recording time.
//
// Chunks are 10 s for the first of a run, then 30 s, and each reads the last
// 5 s of the one before again. Only bookkeeping: it neither touches the
// buffers nor waits for anything; the loop drains the buffers by the counts
// it returns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmere {

// Samples [start, end) of the buffers.
struct SampleRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const SampleRange&) const = default;
};

// Audio captured while the loop was stopped: [from, to), `to` unset while
// still stopped.
struct PauseRange {
    std::int64_t from = 0;
    std::optional<std::int64_t> to;

    bool operator==(const PauseRange&) const = default;
};

// One transcription of a walk over ranges (the tail, or the audio before a
// pause when the loop resumes).
struct RangePiece {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool readAgain = false;  // the next piece reads this one's end again
    double progress = 0.0;   // the share of the walk done once this piece is

    bool operator==(const RangePiece&) const = default;
};

class ChunkPositions {
public:
    static constexpr std::int64_t kChunkSamples = 480'000;         // 30 s
    static constexpr std::int64_t kInitialChunkSamples = 160'000;  // 10 s, the first chunk of a run
    static constexpr std::int64_t kOverlapSamples = 80'000;        // 5 s read again by the next chunk
    // The last 2 s of a chunk whose final text left its words to the next one.
    static constexpr std::int64_t kHoldBackSamples = 32'000;
    // More unprocessed audio than two chunks means transcription is not
    // keeping up with real time.
    static constexpr std::int64_t kBacklogSamples = 2 * kChunkSamples;

    // A new recording on cleared buffers: everything from position 0, no
    // pauses. The run's first-chunk flag stays as it is.
    void reset();
    // The loop starts (or resumes): its next chunk is the short first one,
    // unless `shortFirstChunk` is false (a file: nobody waits for its first
    // words, and every chunk is a full window).
    void beginRun(bool shortFirstChunk = true) { isFirstChunk_ = shortFirstChunk; }

    // The next chunk of the loop: [chunkStart, chunkEnd).
    std::int64_t chunkStart() const { return lastProcessed_; }
    std::int64_t chunkEnd() const { return lastProcessed_ + (isFirstChunk_ ? kInitialChunkSamples : kChunkSamples); }
    // Where the last intermediate preview attempt ended.
    std::int64_t previewedUntil() const { return lastPreview_; }
    std::int64_t coveredEnd() const { return coveredEnd_; }
    std::int64_t drainedSamples() const { return drained_; }
    const std::vector<PauseRange>& pauses() const { return pauses_; }

    // Recording time of a position, and the position of a recording time.
    double secondsAt(std::int64_t position) const;
    std::int64_t positionAt(double seconds) const;
    // Up to where the loop's chunks delivered every word.
    double transcribedThroughSeconds() const { return secondsAt(coveredEnd_); }
    // Audio captured but not yet in a chunk, with `available` samples captured.
    std::int64_t unprocessed(std::int64_t available) const { return available - lastProcessed_; }
    bool isBehind(std::int64_t available) const { return unprocessed(available) > kBacklogSamples; }

    // The loop cut its next chunk; the ones after it are full length.
    void chunkCut() { isFirstChunk_ = false; }
    // The loop's chunk [start, end) is done; `heldBack` when its final text
    // left the words of its last 2 s to the next chunk. The next chunk reads
    // its last 5 s again, or from `readAgainFrom` when that lies earlier
    // within the chunk (a turn its text left out), and nothing before `start`
    // is needed any more. Returns how many samples to drain from the
    // buffers' front (0 for none).
    std::int64_t chunkDone(std::int64_t start, std::int64_t end, bool heldBack, std::int64_t available,
                           std::optional<std::int64_t> readAgainFrom = std::nullopt);
    // An intermediate preview attempt reached `end`.
    void previewed(std::int64_t end) { lastPreview_ = end; }
    // Drops the samples before `keepFrom` from the front and shifts every
    // position; returns how many (none when `keepFrom` is not inside the
    // `available` samples).
    std::int64_t drain(std::int64_t keepFrom, std::int64_t available);

    // The loop stops with `at` samples captured: audio from there on is
    // skipped unless it starts again. Returns whether this opened a pause (one
    // still open stays as it is).
    bool pause(std::int64_t at);
    // The loop starts again with `at` samples captured: closes the open
    // pause (dropping it when nothing was captured meanwhile). Returns
    // whether audio before a pause may still wait for transcription.
    bool resume(std::int64_t at);
    // Where the open pause began; none while the loop is not stopped.
    std::optional<std::int64_t> openPauseStart() const;

    // Where the loop stopped last and where it resumed: the last closed
    // pause, and the number of closed pauses up to it. A pause opened later
    // stays for its own resume (or the tail). Without one, both are the next
    // chunk's start.
    struct Resume {
        size_t pauses = 0;
        std::int64_t stoppedAt = 0;
        std::int64_t resumedAt = 0;

        bool operator==(const Resume&) const = default;
    };
    Resume nextResume() const;
    // The audio before `resume.stoppedAt` was transcribed: forgets the pauses
    // up to it and continues from `resume.resumedAt`, draining everything
    // before it (no overlap spans a pause). Returns how many samples to drain.
    std::int64_t resumed(const Resume& resume, std::int64_t available);
    // Samples captured while paused in the pauses up to `resume`.
    std::int64_t pausedSamples(const Resume& resume) const;

    // The unprocessed audio from the next chunk's start to `end`, minus the
    // pauses and minus what the last chunk already covered completely.
    std::vector<SampleRange> unprocessedRanges(std::int64_t end) const;
    // `ranges` in pieces of at most one chunk; within a range the pieces
    // overlap as the loop's chunks do, so a word at a cut is read again whole.
    static std::vector<RangePiece> pieces(const std::vector<SampleRange>& ranges);

private:
    bool isFirstChunk_ = true;
    std::int64_t lastProcessed_ = 0;
    std::int64_t lastPreview_ = 0;
    // End of the audio the last chunk of the loop covered; the tail and a
    // resume do not transcribe again what lies wholly before it.
    std::int64_t coveredEnd_ = 0;
    std::int64_t drained_ = 0;
    std::vector<PauseRange> pauses_;
};

}  // namespace quillmere

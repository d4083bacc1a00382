#pragma once

// The growing store of one capture source's samples (16 kHz mono float).
// The capture service appends from its own processing thread while the chunk
// loop reads ranges, counts and levels and trims consumed audio from the
// front. Positions are relative to the current front: every drain shifts them
// down by the drained count.
//
// All operations are safe from any thread; one lock per buffer serialises
// them, and none calls out while holding it.
//
// The samples sit on a time axis: position 0 (before any drain) is the moment
// of the last clear. A capture stream starts some time after that (system
// audio about 1.5 s after the microphone) and a restarted one leaves out the
// moments in between, so its first block is placed with appendStreamStart at
// the moment it was captured and the gap before it is filled with silence.
// Within a stream the samples are contiguous (the audio server reports lost
// stretches as holes, which capture fills with silence), so only a stream's
// start is placed by the clock. Two buffers cleared together therefore agree
// on what a position means: equal positions are equal moments, and the
// mixing, the attribution to a side and the timestamps all rely on that.

#include "samples/SampleRate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace quillmere {

struct AudioBufferHealth {
    std::int64_t sampleCount = 0;
    float rms = 0.0f;
};

class ThreadSafeAudioBuffer {
public:
    // The level covers the most recent 0.1 s.
    static constexpr std::int64_t kLevelWindowSize = 1600;

    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // `clock` is the clock of the time axis (the monotonic clock unless a
    // test gives another); it must be callable from any thread.
    explicit ThreadSafeAudioBuffer(Clock clock = [] { return std::chrono::steady_clock::now(); });
    ThreadSafeAudioBuffer(const ThreadSafeAudioBuffer&) = delete;
    ThreadSafeAudioBuffer& operator=(const ThreadSafeAudioBuffer&) = delete;

    // Appends the samples and recomputes the level within one hold of the
    // lock, so a reader never sees a level that belongs to another count.
    // Costs O(samples) however much the buffer holds.
    void append(std::span<const float> samples);

    // Appends the first samples of a capture stream whose first sample was
    // captured at `firstSampleTime` (by now()). When that moment lies past
    // the end of the buffer on its time axis, silence fills the gap first;
    // when it does not, the samples are appended as they are.
    void appendStreamStart(std::span<const float> samples, TimePoint firstSampleTime);

    // The time on the buffer's clock, for stamping captured samples.
    TimePoint now() const { return clock_(); }
    // Samples of silence filled into gaps since the last clear.
    std::int64_t filledSampleCount() const;

    std::int64_t sampleCount() const;

    // 0.0 below kLevelWindowSize samples, else min(1, 10 × RMS of the last
    // kLevelWindowSize samples) as of the latest append.
    float currentLevel() const;

    // A copy of the half-open range [from, to); both bounds are clamped to
    // 0 … sampleCount(), so a range past the end yields what exists.
    std::vector<float> samples(std::int64_t from, std::int64_t to) const;

    // When 1 ≤ keepingFrom < sampleCount(), removes the samples before
    // keepingFrom, which becomes position 0; otherwise changes nothing. The
    // level is left as it was. Costs O(1) amortised; never copies samples.
    void drain(std::int64_t keepingFrom);

    // Removes the first min(count, sampleCount()) samples, all of them when
    // the buffer holds fewer: keeps a buffer that stopped growing (its capture
    // ended) in step with one that goes on. The level is left as it was.
    // Returns how many were removed.
    std::int64_t discardFront(std::int64_t count);

    // Removes every sample and resets the level to 0, keeping the memory for
    // the next recording. The time axis starts again now.
    void clear();

    // Samples removed by drains since the last clear: what turns a position
    // into a time since the first sample of the recording.
    std::int64_t drainedSampleCount() const;
    // How many times the buffer has been cleared; tells a reader that the
    // positions it kept belong to an earlier recording.
    std::uint64_t clearCount() const;

    // The sample count and the RMS of the last min(windowSize, count)
    // samples; (0, 0.0) when empty or windowSize < 1.
    AudioBufferHealth healthCheck(std::int64_t windowSize) const;

    // How many samples the buffer can hold without allocating.
    std::int64_t capacity() const;

private:
    // Samples live in fixed-size blocks rather than one array: appends only
    // ever touch the tail, drains hand whole blocks from the front to a spare
    // pool that later appends reuse, and nothing is ever moved or reallocated.
    static constexpr size_t kBlockSize = 16384;
    using Block = std::unique_ptr<float[]>;

    template <class Visit>
    void visitLocked(size_t from, size_t to, Visit&& visit) const;
    // Appends `count` samples, from `source` or silence when it is null.
    void appendLocked(const float* source, size_t count);
    void reserveLocked(size_t count);
    void updateLevelLocked();
    float sumOfSquaresLocked(size_t from, size_t to) const;
    void removeFrontLocked(size_t removed);

    mutable std::mutex lock_;
    std::deque<Block> blocks_;  // holds positions from front_ on; may end with unused blocks
    std::vector<Block> spare_;  // blocks released by drains and clears
    size_t front_ = 0;          // offset of position 0 within blocks_.front(), < kBlockSize
    size_t count_ = 0;
    float cachedLevel_ = 0.0f;
    std::int64_t drained_ = 0;
    std::uint64_t clears_ = 0;
    Clock clock_;
    TimePoint origin_;
    std::int64_t filled_ = 0;
};

}  // namespace quillmere

/*
 * Stores samples in a queue of fixed-size blocks behind one mutex. Appends go to the back, while
 * drain and discardFront release whole blocks from the front into a spare pool that later appends
 * reuse. Positions passed in are relative to the oldest sample still held, and front_ is that
 * sample's offset in the first block. drained_ plus count_ gives the position counted from the
 * last clear, which appendStreamStart uses to pad a late-starting stream with silence. Methods
 * ending in Locked expect lock_ to be held.
 */
#include "samples/ThreadSafeAudioBuffer.h"

#include "samples/AudioRMS.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillmere {

namespace {

size_t clampPosition(std::int64_t position, size_t count) {
    if (position <= 0) return 0;
    return std::min(static_cast<size_t>(position), count);
}

}  // namespace

// Calls visit(span) for the stored pieces of positions [from, to), in order.
template <class Visit>
void ThreadSafeAudioBuffer::visitLocked(size_t from, size_t to, Visit&& visit) const {
    // With block size B, front_ at B/2, from 0 and to B, this visits two pieces: the second half
    // of block 0 and the first half of block 1.
    size_t absolute = front_ + from;
    const size_t end = front_ + to;
    while (absolute < end) {
        const size_t block = absolute / kBlockSize;
        const size_t offset = absolute % kBlockSize;
        const size_t length = std::min(kBlockSize - offset, end - absolute);
        visit(std::span<const float>(blocks_[block].get() + offset, length));
        absolute += length;
    }
}

float ThreadSafeAudioBuffer::sumOfSquaresLocked(size_t from, size_t to) const {
    float sum = 0.0f;
    visitLocked(from, to, [&](std::span<const float> piece) { sum += sumOfSquares(piece); });
    return sum;
}

ThreadSafeAudioBuffer::ThreadSafeAudioBuffer(Clock clock) : clock_(std::move(clock)), origin_(clock_()) {}

void ThreadSafeAudioBuffer::reserveLocked(size_t count) {
    // Every block is taken first, so a failed allocation leaves the contents as they were.
    const size_t needed = front_ + count_ + count;
    while (blocks_.size() * kBlockSize < needed) {
        if (spare_.empty()) {
            // Fresh blocks are left uninitialized; appendLocked writes each sample before it falls
            // within count_ and can be read.
            blocks_.push_back(std::make_unique_for_overwrite<float[]>(kBlockSize));
        } else {
            blocks_.push_back(std::move(spare_.back()));
            spare_.pop_back();
        }
    }
}

void ThreadSafeAudioBuffer::appendLocked(const float* source, size_t count) {
    size_t absolute = front_ + count_;
    size_t remaining = count;
    while (remaining > 0) {
        const size_t offset = absolute % kBlockSize;
        const size_t length = std::min(kBlockSize - offset, remaining);
        float* target = blocks_[absolute / kBlockSize].get() + offset;
        // A null source writes silence, which is how appendStreamStart inserts its gap. Callers
        // reserve first, so every block indexed here exists.
        if (source != nullptr) {
            std::memcpy(target, source, length * sizeof(float));
            source += length;
        } else {
            std::fill_n(target, length, 0.0f);
        }
        absolute += length;
        remaining -= length;
    }
    count_ += count;
}

void ThreadSafeAudioBuffer::updateLevelLocked() {
    constexpr size_t window = kLevelWindowSize;
    if (count_ < window) {
        cachedLevel_ = 0.0f;
    } else {
        const float rms = std::sqrt(sumOfSquaresLocked(count_ - window, count_) / static_cast<float>(window));
        // On the meter scale, an RMS of 0.05 shows as 0.5 and anything from 0.1 up shows as full.
        // The level stays 0 until a whole window is held.
        cachedLevel_ = std::min(1.0f, 10.0f * rms);
    }
}

void ThreadSafeAudioBuffer::append(std::span<const float> samples) {
    std::lock_guard guard(lock_);
    reserveLocked(samples.size());
    appendLocked(samples.data(), samples.size());
    updateLevelLocked();
}

void ThreadSafeAudioBuffer::appendStreamStart(std::span<const float> samples, TimePoint firstSampleTime) {
    std::lock_guard guard(lock_);
    const double seconds = std::chrono::duration<double>(firstSampleTime - origin_).count();
    // This is the position of the stream's first sample counted from origin_, so 2.5 s gives
    // 40000. If 36000 samples were appended since the clear, 4000 zeros go in first. A stream
    // starting at or before the current end is appended with no gap.
    const auto target = static_cast<std::int64_t>(std::llround(std::max(0.0, seconds) * kSampleRate));
    const std::int64_t end = drained_ + static_cast<std::int64_t>(count_);
    const size_t gap = target > end ? static_cast<size_t>(target - end) : 0;
    // The gap and the samples are reserved together, so a failed allocation leaves neither of them
    // half written.
    reserveLocked(gap + samples.size());
    appendLocked(nullptr, gap);
    appendLocked(samples.data(), samples.size());
    filled_ += static_cast<std::int64_t>(gap);
    updateLevelLocked();
}

std::int64_t ThreadSafeAudioBuffer::filledSampleCount() const {
    std::lock_guard guard(lock_);
    return filled_;
}

std::int64_t ThreadSafeAudioBuffer::sampleCount() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(count_);
}

float ThreadSafeAudioBuffer::currentLevel() const {
    std::lock_guard guard(lock_);
    return cachedLevel_;
}

std::vector<float> ThreadSafeAudioBuffer::samples(std::int64_t from, std::int64_t to) const {
    std::lock_guard guard(lock_);
    const size_t begin = clampPosition(from, count_);
    const size_t end = clampPosition(to, count_);
    std::vector<float> out;
    if (begin >= end) return out;
    out.reserve(end - begin);
    visitLocked(begin, end, [&](std::span<const float> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    return out;
}

void ThreadSafeAudioBuffer::drain(std::int64_t keepingFrom) {
    std::lock_guard guard(lock_);
    // drain keeps at least one sample: a keepingFrom at or past the end, or at or below zero,
    // changes nothing. discardFront, by contrast, may empty the buffer.
    if (keepingFrom <= 0 || static_cast<std::uint64_t>(keepingFrom) >= count_) return;
    removeFrontLocked(static_cast<size_t>(keepingFrom));
}

std::int64_t ThreadSafeAudioBuffer::discardFront(std::int64_t count) {
    std::lock_guard guard(lock_);
    const size_t removed = clampPosition(count, count_);
    if (removed > 0) removeFrontLocked(removed);
    return static_cast<std::int64_t>(removed);
}

void ThreadSafeAudioBuffer::removeFrontLocked(size_t removed) {
    // Whole blocks only: a block that still holds samples after the removed
    // ones (or is the one appends continue in) stays.
    const size_t releasedBlocks = removed == count_ ? blocks_.size() : (front_ + removed) / kBlockSize;
    spare_.reserve(spare_.size() + releasedBlocks);  // the only step that can fail, so it goes first
    for (size_t i = 0; i < releasedBlocks; ++i) {
        spare_.push_back(std::move(blocks_.front()));
        blocks_.pop_front();
    }
    front_ = removed == count_ ? 0 : (front_ + removed) % kBlockSize;
    count_ -= removed;
    drained_ += static_cast<std::int64_t>(removed);
}

void ThreadSafeAudioBuffer::clear() {
    const TimePoint origin = clock_();  // read outside the lock: the clock is the caller's code
    std::lock_guard guard(lock_);
    spare_.reserve(spare_.size() + blocks_.size());
    for (auto& block : blocks_) spare_.push_back(std::move(block));
    blocks_.clear();
    front_ = 0;
    count_ = 0;
    cachedLevel_ = 0.0f;
    drained_ = 0;
    filled_ = 0;
    // clears_ lets callers tell that positions restarted. Because origin_ moves to now, later
    // stream-start times count from the clear.
    ++clears_;
    origin_ = origin;
}

std::int64_t ThreadSafeAudioBuffer::drainedSampleCount() const {
    std::lock_guard guard(lock_);
    return drained_;
}

std::uint64_t ThreadSafeAudioBuffer::clearCount() const {
    std::lock_guard guard(lock_);
    return clears_;
}

AudioBufferHealth ThreadSafeAudioBuffer::healthCheck(std::int64_t windowSize) const {
    std::lock_guard guard(lock_);
    AudioBufferHealth health;
    health.sampleCount = static_cast<std::int64_t>(count_);
    // The window shrinks to what is held; with nothing held, rms keeps its default.
    const size_t window = clampPosition(windowSize, count_);
    if (window > 0) {
        health.rms = std::sqrt(sumOfSquaresLocked(count_ - window, count_) / static_cast<float>(window));
    }
    return health;
}

std::int64_t ThreadSafeAudioBuffer::capacity() const {
    std::lock_guard guard(lock_);
    // This counts blocks in use plus spare blocks, minus the front_ slots of the first block,
    // which come before the oldest sample.
    return static_cast<std::int64_t>((blocks_.size() + spare_.size()) * kBlockSize - front_);
}

}  // namespace quillmere

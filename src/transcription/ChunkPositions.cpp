#include "transcription/ChunkPositions.h"

#include "samples/SampleRate.h"

#include <algorithm>
#include <cmath>

namespace quillmere {

void ChunkPositions::reset() {
    lastProcessed_ = 0;
    lastPreview_ = 0;
    coveredEnd_ = 0;
    drained_ = 0;
    pauses_.clear();
}

double ChunkPositions::secondsAt(std::int64_t position) const {
    return (static_cast<double>(position) + static_cast<double>(drained_)) / kSampleRate;
}

std::int64_t ChunkPositions::positionAt(double seconds) const {
    return static_cast<std::int64_t>(std::llround(seconds * kSampleRate)) - drained_;
}

std::int64_t ChunkPositions::chunkDone(std::int64_t start, std::int64_t end, bool heldBack, std::int64_t available,
                                       std::optional<std::int64_t> readAgainFrom) {
    // A chunk shortened under memory pressure is followed by the next one
    // from its own end (less the overlap): nothing is skipped.
    lastProcessed_ = end - kOverlapSamples;
    lastPreview_ = end;
    // Words held back at the chunk's end still wait for the next chunk, or
    // for the tail when the recording stops first.
    coveredEnd_ = heldBack ? end - kHoldBackSamples : end;
    if (readAgainFrom && *readAgainFrom > start && *readAgainFrom < lastProcessed_) {
        lastProcessed_ = *readAgainFrom;
        coveredEnd_ = std::min(coveredEnd_, *readAgainFrom);
    }
    return drain(start, available);
}

std::int64_t ChunkPositions::drain(std::int64_t keepFrom, std::int64_t available) {
    if (keepFrom <= 0 || keepFrom >= available) return 0;  // nothing to shift
    const std::int64_t removed = keepFrom;
    drained_ += removed;
    auto shift = [removed](std::int64_t position) { return std::max<std::int64_t>(0, position - removed); };
    lastProcessed_ = shift(lastProcessed_);
    lastPreview_ = shift(lastPreview_);
    coveredEnd_ = shift(coveredEnd_);
    for (auto& pause : pauses_) {
        pause.from = shift(pause.from);
        if (pause.to) pause.to = shift(*pause.to);
    }
    return removed;
}

bool ChunkPositions::pause(std::int64_t at) {
    if (openPauseStart()) return false;
    pauses_.push_back({at, std::nullopt});
    return true;
}

bool ChunkPositions::resume(std::int64_t at) {
    if (openPauseStart()) {
        pauses_.back().to = at;
        // Stopped and started again with nothing captured in between.
        if (*pauses_.back().to <= pauses_.back().from) pauses_.pop_back();
    }
    return !pauses_.empty();
}

std::optional<std::int64_t> ChunkPositions::openPauseStart() const {
    if (pauses_.empty() || pauses_.back().to) return std::nullopt;
    return pauses_.back().from;
}

ChunkPositions::Resume ChunkPositions::nextResume() const {
    size_t handled = pauses_.size();
    while (handled > 0 && !pauses_[handled - 1].to) --handled;
    if (handled == 0) return {0, lastProcessed_, lastProcessed_};
    return {handled, pauses_[handled - 1].from, *pauses_[handled - 1].to};
}

std::int64_t ChunkPositions::pausedSamples(const Resume& resume) const {
    std::int64_t skipped = 0;
    for (size_t i = 0; i < resume.pauses; ++i) skipped += *pauses_[i].to - pauses_[i].from;
    return skipped;
}

std::int64_t ChunkPositions::resumed(const Resume& resume, std::int64_t available) {
    pauses_.erase(pauses_.begin(), pauses_.begin() + static_cast<long>(resume.pauses));
    lastProcessed_ = resume.resumedAt;
    lastPreview_ = resume.resumedAt;
    coveredEnd_ = resume.resumedAt;
    return drain(resume.resumedAt, available);
}

std::vector<SampleRange> ChunkPositions::unprocessedRanges(std::int64_t end) const {
    std::vector<SampleRange> ranges;
    std::int64_t from = lastProcessed_;
    for (const auto& pause : pauses_) {
        if (!pause.to || pause.from >= end) break;
        if (pause.from > from) ranges.push_back({from, pause.from});
        from = std::max(from, *pause.to);
    }
    if (end > from) ranges.push_back({from, end});
    // Audio the last chunk covered completely was transcribed already; only a
    // range that reaches past it is worth transcribing (its start re-reads the
    // overlap so deduplication has its context).
    std::erase_if(ranges, [this](const SampleRange& range) { return range.end <= coveredEnd_; });
    return ranges;
}

std::vector<RangePiece> ChunkPositions::pieces(const std::vector<SampleRange>& ranges) {
    std::int64_t total = 0;
    for (const auto& range : ranges) total += range.end - range.start;
    std::vector<RangePiece> out;
    std::int64_t completed = 0;  // length of the ranges already done
    for (size_t index = 0; index < ranges.size(); ++index) {
        const SampleRange& range = ranges[index];
        std::int64_t start = range.start;
        while (true) {
            const std::int64_t end = std::min(range.end, start + kChunkSamples);
            const bool more = end < range.end;
            const bool last = !more && index + 1 == ranges.size();
            const std::int64_t done = completed + (end - range.start);
            out.push_back({start, end, more, last ? 1.0 : static_cast<double>(done) / static_cast<double>(total)});
            if (!more) break;
            start = end - kOverlapSamples;
        }
        completed += range.end - range.start;
    }
    return out;
}

}  // namespace quillmere

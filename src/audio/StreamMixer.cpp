/*
 * Implements the mixer's time line. Positions count samples at kRate from origin_, emitted_ marks
 * how much of the mix has been handed out, and each input holds a deque that begins at its own
 * position. push places a block, drops whatever falls before emitted_, and decides how far to mix.
 * takeUntil sums every input over that stretch, clamps the result to [-1, 1], and erases closed
 * inputs once they are empty.
 */
#include "audio/StreamMixer.h"

#include <algorithm>
#include <limits>

namespace quillmere {

namespace {

// Converts a sample count to clock time at kRate: 16000 samples is one second, and 8000 is half a
// second.
std::chrono::steady_clock::duration samplesDuration(std::int64_t samples) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(samples) / StreamMixer::kRate));
}

}  // namespace

void StreamMixer::open(InputId input) { inputs_.try_emplace(input); }

// A closed input that still has samples pending stays in the map, flagged closed, until takeUntil
// has mixed them.
void StreamMixer::close(InputId input) {
    auto found = inputs_.find(input);
    if (found == inputs_.end()) return;
    if (found->second.pending.empty()) {
        inputs_.erase(found);
        return;
    }
    found->second.closed = true;
}

size_t StreamMixer::openInputs() const {
    return static_cast<size_t>(
        std::count_if(inputs_.begin(), inputs_.end(), [](const auto& entry) { return !entry.second.closed; }));
}

// Requires origin_, which push sets before calling this. Example: 0.5 s after origin_ gives
// position 8000.
std::int64_t StreamMixer::expected(TimePoint now) const {
    return static_cast<std::int64_t>(std::chrono::duration<double>(now - *origin_).count() * kRate);
}

std::vector<float> StreamMixer::push(InputId input, std::span<const float> samples, TimePoint now) {
    auto found = inputs_.find(input);
    if (found == inputs_.end() || found->second.closed) return {};
    Input& in = found->second;
    const auto count = static_cast<std::int64_t>(samples.size());
    // The first block after construction or a drain sets origin_ so that this block, following
    // what was already emitted, ends at now.
    if (!origin_) origin_ = now - samplesDuration(emitted_ + count);

    // Placed on the time line where its pace would put it, unless that is
    // too far from when it arrived.
    const std::int64_t arrivedEnd = expected(now);
    const bool alone = openInputs() == 1;
    // An input is placed afresh when it has no position yet, or when other inputs are open and its
    // end would miss arrivedEnd by more than maxLag_. Example: with maxLag_ 1600, end+count 10000
    // and arrivedEnd 12000, start becomes 12000 - count - pending.
    if (!in.start || (!alone && std::abs(in.end() + count - arrivedEnd) > maxLag_)) {
        in.start = arrivedEnd - count - static_cast<std::int64_t>(in.pending.size());
        // A lone input with nothing pending never starts before emitted_, so none of its block is
        // dropped as late.
        if (alone && in.pending.empty()) in.start = std::max(*in.start, emitted_);
    }
    in.pending.insert(in.pending.end(), samples.begin(), samples.end());
    // What lies before the mix's position came too late.
    if (*in.start < emitted_) {
        const auto late = std::min<std::int64_t>(emitted_ - *in.start, static_cast<std::int64_t>(in.pending.size()));
        in.pending.erase(in.pending.begin(), in.pending.begin() + late);
        *in.start += late;
    }
    if (alone) {
        // The time line follows the only input: no clock drift between them.
        origin_ = now - samplesDuration(in.end());
        return takeUntil(in.end());
    }

    std::int64_t ready = std::numeric_limits<std::int64_t>::max();
    std::int64_t furthest = emitted_;
    for (const auto& [id, each] : inputs_) {
        if (!each.start) {
            // An open input that has not delivered yet holds the mix at emitted_.
            if (!each.closed) ready = std::min(ready, emitted_);
            continue;
        }
        furthest = std::max(furthest, each.end());
        if (!each.closed) ready = std::min(ready, each.end());
    }
    // With no open input that has a position, the mix may run as far as the furthest end.
    if (ready == std::numeric_limits<std::int64_t>::max()) ready = furthest;
    // ready is raised to no more than maxLag_ behind arrival, then capped at furthest, so nothing
    // past what was delivered is emitted.
    ready = std::min(furthest, std::max(ready, arrivedEnd - maxLag_));
    return takeUntil(ready);
}

std::vector<float> StreamMixer::drain() {
    std::int64_t furthest = emitted_;
    for (const auto& [id, each] : inputs_) {
        if (each.start) furthest = std::max(furthest, each.end());
    }
    auto mixed = takeUntil(furthest);
    origin_.reset();
    // Clearing each start makes every input be placed afresh on the next push, against the new
    // origin_.
    for (auto& [id, each] : inputs_) each.start.reset();
    return mixed;
}

std::vector<float> StreamMixer::takeUntil(std::int64_t position) {
    if (position <= emitted_) return {};
    std::vector<float> mixed(static_cast<size_t>(position - emitted_), 0.0f);
    for (auto it = inputs_.begin(); it != inputs_.end();) {
        Input& in = it->second;
        if (in.start && !in.pending.empty()) {
            const std::int64_t from = std::max(*in.start, emitted_);
            const std::int64_t to = std::min(in.end(), position);
            for (std::int64_t at = from; at < to; ++at) {
                mixed[static_cast<size_t>(at - emitted_)] += in.pending[static_cast<size_t>(at - *in.start)];
            }
            // used is measured from start, so the mixed prefix is erased and start moves up to
            // `to`.
            const auto used = std::max<std::int64_t>(0, to - *in.start);
            in.pending.erase(in.pending.begin(), in.pending.begin() + used);
            *in.start += used;
        }
        if (in.closed && in.pending.empty()) {
            it = inputs_.erase(it);
            continue;
        }
        ++it;
    }
    emitted_ = position;
    // Clamping comes after summing, so overlapping inputs stay in range: 0.7 plus 0.6 gives 1.0.
    for (float& sample : mixed) sample = std::clamp(sample, -1.0f, 1.0f);
    return mixed;
}

}  // namespace quillmere

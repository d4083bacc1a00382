#include "audio/StreamMixer.h"

#include <algorithm>

namespace quillmere {

void StreamMixer::open(InputId input) { inputs_.try_emplace(input); }

void StreamMixer::close(InputId input) {
    auto found = inputs_.find(input);
    if (found == inputs_.end()) return;
    if (found->second.pending.empty()) {
        inputs_.erase(found);
        return;
    }
    found->second.closed = true;
}

std::vector<float> StreamMixer::push(InputId input, std::span<const float> samples) {
    auto found = inputs_.find(input);
    if (found == inputs_.end() || found->second.closed) return {};
    Input& in = found->second;
    const size_t dropped = std::min(in.debt, samples.size());
    in.debt -= dropped;
    in.pending.insert(in.pending.end(), samples.begin() + static_cast<std::ptrdiff_t>(dropped), samples.end());

    size_t longest = 0;
    size_t shortestOpen = SIZE_MAX;
    for (const auto& [id, each] : inputs_) {
        longest = std::max(longest, each.pending.size());
        if (!each.closed) shortestOpen = std::min(shortestOpen, each.pending.size());
    }
    size_t ready = shortestOpen == SIZE_MAX ? longest : shortestOpen;
    if (longest > ready + maxLag_) ready = longest - maxLag_;
    return take(ready);
}

std::vector<float> StreamMixer::drain() {
    size_t longest = 0;
    for (const auto& [id, each] : inputs_) longest = std::max(longest, each.pending.size());
    return take(longest);
}

std::vector<float> StreamMixer::take(size_t count) {
    std::vector<float> mixed(count, 0.0f);
    if (count == 0) return mixed;
    for (auto it = inputs_.begin(); it != inputs_.end();) {
        Input& in = it->second;
        const size_t available = std::min(count, in.pending.size());
        for (size_t i = 0; i < available; ++i) mixed[i] += in.pending[i];
        in.pending.erase(in.pending.begin(), in.pending.begin() + static_cast<std::ptrdiff_t>(available));
        if (in.closed && in.pending.empty()) {
            it = inputs_.erase(it);
            continue;
        }
        // A stall longer than the lag allowed is a gap, not an offset: what
        // comes after it is current and kept.
        if (!in.closed) in.debt = std::min(in.debt + (count - available), maxLag_);
        ++it;
    }
    for (float& sample : mixed) sample = std::clamp(sample, -1.0f, 1.0f);
    return mixed;
}

}  // namespace quillmere

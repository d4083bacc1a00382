#pragma once

// Mixes several capture streams that deliver on their own schedules into one
// signal (16 kHz mono float, as the converters give it). Each input keeps
// what it delivered until every open input has delivered as far: then that
// much is summed and handed out. An input that falls further behind than
// `maxLag` samples (its device is slow to start, or stalled) holds nothing
// up: its missing stretch counts as silence and the same amount of what it
// delivers later is dropped (at most `maxLag`: after a longer stall what
// comes is current), so it never shifts against the others.
//
// An input that is closed no longer holds the mix back; what it still holds
// goes into the next output. Not thread-safe: one processing thread uses it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace quillmere {

class StreamMixer {
public:
    using InputId = std::uint64_t;

    explicit StreamMixer(size_t maxLag) : maxLag_(maxLag) {}

    // A new input, starting now; adding one that exists does nothing.
    void open(InputId input);
    // The input delivers nothing more.
    void close(InputId input);
    bool empty() const { return inputs_.empty(); }

    // Takes an input's samples (of an unknown input: ignored) and returns
    // the mixed samples that are ready now.
    std::vector<float> push(InputId input, std::span<const float> samples);
    // Everything still held, the shorter inputs padded with silence; the
    // inputs stay open and start again from here.
    std::vector<float> drain();

private:
    struct Input {
        std::deque<float> pending;
        size_t debt = 0;  // samples counted as silence, dropped when they arrive
        bool closed = false;
    };

    std::vector<float> take(size_t count);

    size_t maxLag_;
    std::map<InputId, Input> inputs_;
};

}  // namespace quillmere

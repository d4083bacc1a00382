#pragma once

// Mixes several capture streams that deliver on their own schedules into one
// signal (16 kHz mono float, as the converters give it), placing each on a
// common time line by when its samples arrive: a block that arrives at time
// t ends at t. An input keeps its own pace while it stays within `maxLag` of
// the time line, and is placed afresh when it strays further (it stalled, or
// its device delivered a long burst late); what it delivers for a stretch
// already mixed is dropped. The mix is handed out as far as every open input
// has delivered, and never later than `maxLag` behind the time line, so one
// slow or stalled input never holds the others up.
//
// While one input alone is open the time line follows it: its samples pass
// straight through, none dropped or added, whatever its device's clock.
// An input that is closed no longer holds the mix back; what it still holds
// goes into the mix. Not thread-safe: one processing thread uses it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace quillmere {

class StreamMixer {
public:
    using InputId = std::uint64_t;
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr double kRate = 16000.0;

    explicit StreamMixer(size_t maxLag) : maxLag_(static_cast<std::int64_t>(maxLag)) {}

    // A new input; adding one that exists does nothing.
    void open(InputId input);
    // The input delivers nothing more.
    void close(InputId input);
    bool empty() const { return inputs_.empty(); }

    // Takes an input's samples, arrived at `now` (of an unknown input:
    // ignored), and returns the mixed samples that are ready.
    std::vector<float> push(InputId input, std::span<const float> samples, TimePoint now);
    // Everything still held, the shorter inputs padded with silence. The
    // time line ends there: the next push starts a new one where this one
    // stopped, however long ago that was (a capture closed and started again
    // gets no silence for the time between).
    std::vector<float> drain();

private:
    struct Input {
        std::deque<float> pending;
        std::optional<std::int64_t> start;  // the time line position of pending.front()
        bool closed = false;
        std::int64_t end() const { return start.value_or(0) + static_cast<std::int64_t>(pending.size()); }
    };

    std::int64_t expected(TimePoint now) const;
    size_t openInputs() const;
    std::vector<float> takeUntil(std::int64_t position);

    std::int64_t maxLag_;
    std::optional<TimePoint> origin_;  // when position 0 was captured
    std::int64_t emitted_ = 0;         // the time line position handed out so far
    std::map<InputId, Input> inputs_;
};

}  // namespace quillmere

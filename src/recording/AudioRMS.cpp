#include "recording/AudioRMS.h"

#include <cmath>
#include <cstring>

namespace quillmere {

namespace {

// Eight floats per vector; on plain x86-64 this is a pair of SSE registers.
using FloatLanes = float __attribute__((vector_size(8 * sizeof(float))));
constexpr size_t kLaneWidth = sizeof(FloatLanes) / sizeof(float);

// Unaligned load. Written through a reference: returning a vector type by
// value would tie the function's ABI to the instruction set.
inline void loadLanes(FloatLanes& lanes, const float* source) { std::memcpy(&lanes, source, sizeof(lanes)); }

}  // namespace

float sumOfSquares(std::span<const float> samples) {
    const float* data = samples.data();
    const size_t count = samples.size();
    // Four accumulators hide the latency of the additions.
    FloatLanes a{}, b{}, c{}, d{};
    size_t i = 0;
    for (; i + 4 * kLaneWidth <= count; i += 4 * kLaneWidth) {
        FloatLanes x0, x1, x2, x3;
        loadLanes(x0, data + i);
        loadLanes(x1, data + i + kLaneWidth);
        loadLanes(x2, data + i + 2 * kLaneWidth);
        loadLanes(x3, data + i + 3 * kLaneWidth);
        a += x0 * x0;
        b += x1 * x1;
        c += x2 * x2;
        d += x3 * x3;
    }
    for (; i + kLaneWidth <= count; i += kLaneWidth) {
        FloatLanes x;
        loadLanes(x, data + i);
        a += x * x;
    }
    FloatLanes lanes = (a + b) + (c + d);
    float sum = 0.0f;
    for (size_t lane = 0; lane < kLaneWidth; ++lane) sum += lanes[lane];
    for (; i < count; ++i) sum += data[i] * data[i];
    return sum;
}

float audioRMS(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    return std::sqrt(sumOfSquares(samples) / static_cast<float>(samples.size()));
}

}  // namespace quillmere

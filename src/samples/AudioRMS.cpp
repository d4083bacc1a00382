#include "samples/AudioRMS.h"

#include "samples/FloatLanes.h"

#include <cmath>

namespace quillmere {

namespace {

using FloatLanes = lanes::Float8;
constexpr size_t kWidth = lanes::kWidth<FloatLanes>;

// Independent accumulators hide the latency of the additions; the count suits
// the registers of the instruction set the caller is compiled for.
template <int Accumulators>
[[gnu::always_inline]] inline float sumOfSquaresKernel(const float* data, size_t count) {
    constexpr size_t stride = Accumulators * kWidth;
    FloatLanes sums[Accumulators] = {};
    size_t i = 0;
    for (; i + stride <= count; i += stride) {
        for (int a = 0; a < Accumulators; ++a) {
            FloatLanes x;
            lanes::load(x, data + i + a * kWidth);
            sums[a] += x * x;
        }
    }
    for (; i + kWidth <= count; i += kWidth) {
        FloatLanes x;
        lanes::load(x, data + i);
        sums[0] += x * x;
    }
    for (int a = 1; a < Accumulators; ++a) sums[0] += sums[a];
    float sum = 0.0f;
    for (size_t lane = 0; lane < kWidth; ++lane) sum += sums[0][lane];
    for (; i < count; ++i) sum += data[i] * data[i];
    return sum;
}

float sumOfSquaresBaseline(const float* data, size_t count) { return sumOfSquaresKernel<4>(data, count); }

#if defined(__x86_64__) && defined(__GNUC__)
// The level meter runs on every capture callback; AVX2 with fused
// multiply-add makes it several times cheaper on the machines that have it.
__attribute__((target("avx2,fma"))) float sumOfSquaresAvx2(const float* data, size_t count) {
    return sumOfSquaresKernel<8>(data, count);
}
#endif

using Kernel = float (*)(const float*, size_t);

Kernel chooseKernel() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return sumOfSquaresAvx2;
#endif
    return sumOfSquaresBaseline;
}

}  // namespace

float detail::sumOfSquaresPortable(std::span<const float> samples) {
    return sumOfSquaresBaseline(samples.data(), samples.size());
}

float sumOfSquares(std::span<const float> samples) {
    static const Kernel kernel = chooseKernel();
    return kernel(samples.data(), samples.size());
}

float audioRMS(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    return std::sqrt(sumOfSquares(samples) / static_cast<float>(samples.size()));
}

}  // namespace quillmere

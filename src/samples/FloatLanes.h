#pragma once

// Small groups of floats handled as one value (GCC/Clang vector extensions),
// for the few sample loops that must run at memory speed whatever the
// optimisation level. Internal to this folder.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmere::lanes {

// Four lanes: one SSE register, so comparisons and selects stay in vector
// instructions on every x86-64.
using Float4 = float __attribute__((vector_size(4 * sizeof(float))));
using Mask4 = std::int32_t __attribute__((vector_size(4 * sizeof(std::int32_t))));
// Eight lanes: for plain arithmetic, which is split into two SSE registers
// or kept in one AVX register where the function is compiled for AVX.
using Float8 = float __attribute__((vector_size(8 * sizeof(float))));

template <class Lanes>
inline constexpr size_t kWidth = sizeof(Lanes) / sizeof(float);

// Unaligned loads and stores. Written through references: passing a vector
// type by value would tie the function's ABI to the instruction set.
template <class Lanes>
inline void load(Lanes& lanes, const float* source) {
    std::memcpy(&lanes, source, sizeof(lanes));
}
template <class Lanes>
inline void store(float* target, const Lanes& lanes) {
    std::memcpy(target, &lanes, sizeof(lanes));
}

// Whether any lane of a comparison result is set.
inline bool any(const Mask4& mask) {
    std::uint64_t words[2];
    std::memcpy(words, &mask, sizeof(words));
    return (words[0] | words[1]) != 0;
}

}  // namespace quillmere::lanes

#pragma once

// Loudness arithmetic shared by the sample buffers, the mixer and the chunk
// loop. Everything is 32-bit float, as the rest of the audio path.

#include <span>

namespace quillmere {

// Σ x² over `samples` in float. Summed in vector lanes (with AVX2 and fused
// multiply-add where the processor has them), so the last bits of the result
// may differ from a plain left-to-right sum and between machines.
float sumOfSquares(std::span<const float> samples);

namespace detail {
// The kernel used where AVX2 is missing; sumOfSquares picks it at run time.
float sumOfSquaresPortable(std::span<const float> samples);
}  // namespace detail

// Root mean square, √(Σ x² ⁄ n); 0.0 for no samples.
float audioRMS(std::span<const float> samples);

}  // namespace quillmere

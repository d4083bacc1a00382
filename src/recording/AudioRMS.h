#pragma once

// Loudness arithmetic shared by the sample buffers, the mixer and the chunk
// loop. Everything is 32-bit float, as the rest of the audio path.

#include <span>

namespace quillmere {

// Σ x² over `samples`, accumulated in several independent float lanes so the
// compiler can keep them in vector registers; the level meter runs this on
// every capture callback.
float sumOfSquares(std::span<const float> samples);

// Root mean square, √(Σ x² ⁄ n); 0.0 for no samples.
float audioRMS(std::span<const float> samples);

}  // namespace quillmere

#pragma once

namespace quillmere {

// The rate of every sample in the tree once captured or decoded: the buffers,
// the spool, the chunk loop and the speech engine's input are all 16 kHz mono.
inline constexpr double kSampleRate = 16'000.0;

}  // namespace quillmere

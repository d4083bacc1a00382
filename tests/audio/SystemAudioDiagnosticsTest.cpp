// The system-capture diagnostic line.

#include "audio/SystemAudioDiagnostics.h"
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// The first appended block always logs; the next only once 5 s have passed.
TEST(SystemAudioDiagnostics, LogsTheFirstBlockThenEveryFiveSeconds) {
    ScopedLogCapture capture;
    MonotonicClock::time_point now{};
    // The clock is a lambda reading `now`, so the test moves time by hand instead of waiting.
    SystemAudioDiagnostics diagnostics([&] { return now; });
    ThreadSafeAudioBuffer buffer;
    const std::vector<float> block(1600, 0.05f);

    buffer.append(block);
    diagnostics.blockAppended(block, buffer);
    // One millisecond short of 5 s: the second block is counted but not logged.
    now += 4999ms;
    buffer.append(block);
    diagnostics.blockAppended(block, buffer);
    // Exactly 5 s after the first log, so the third block logs, with the totals of all three: 3
    // callbacks and 3 × 1600 = 4800 samples.
    now += 1ms;
    buffer.append(block);
    diagnostics.blockAppended(block, buffer);

    EXPECT_EQ(diagnostics.callbackCount(), 3);
    EXPECT_THAT(
        capture.sink().messages("SystemCapture"),
        ::testing::ElementsAre("SystemAudio diag: 1 callbacks, 1600 total samples, last RMS=0.050000, level=0.5000",
                               "SystemAudio diag: 3 callbacks, 4800 total samples, last RMS=0.050000, level=0.5000"));
}

}  // namespace
}  // namespace quillmere

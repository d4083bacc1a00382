#include "audio/SystemAudioDiagnostics.h"

#include "platform/Log.h"
#include "samples/AudioRMS.h"

namespace quillmere {

namespace {
const Logger log("SystemCapture");
constexpr auto kDiagnosticInterval = std::chrono::seconds(5);
}  // namespace

void SystemAudioDiagnostics::blockAppended(std::span<const float> samples, const ThreadSafeAudioBuffer& buffer) {
    ++callbackCount_;
    const MonotonicClock::time_point now = clock_();
    if (lastDiagnosticTime_ && now - *lastDiagnosticTime_ < kDiagnosticInterval) return;
    log.info("SystemAudio diag: {} callbacks, {} total samples, last RMS={:.6f}, level={:.4f}", callbackCount_,
             buffer.sampleCount(), audioRMS(samples), buffer.currentLevel());
    lastDiagnosticTime_ = now;
}

}  // namespace quillmere

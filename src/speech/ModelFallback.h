#pragma once

// What the application does when the speech model it should use cannot be
// had (its download fails, or its file does not load): it loads the best
// model already on this computer instead, says so once (the log and a notice
// the status API and the window show), and keeps trying to get the chosen
// model in the background, at growing intervals and never during a
// recording. Once that succeeds the notice goes away. It never leaves the
// application without a model while one is on disk.
//
// Main loop only.

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "speech/TranscriptionError.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class TranscriptionService;

class ModelFallback {
public:
    struct Options {
        Duration firstRetry = std::chrono::minutes(2);
        Duration longestRetry = std::chrono::minutes(30);
        // How often a retry due during a recording looks again.
        Duration busyPoll = std::chrono::seconds(30);
    };
    // The names of the models on this computer, best first.
    using PresentModels = std::function<std::vector<std::string>()>;

    ModelFallback(MainLoop& loop, TranscriptionService& transcription, PresentModels presentModels, Options options);
    ModelFallback(MainLoop& loop, TranscriptionService& transcription, PresentModels presentModels)
        : ModelFallback(loop, transcription, std::move(presentModels), Options{}) {}

    // The chosen model `wanted` failed with `error`. When another model is
    // present, loads it and returns true; `done` then runs on the main loop
    // with whether it loaded (when it did not, the next best is not tried:
    // its failure is logged and the application reports the first error).
    // False when no other model is present; `done` is not called.
    bool start(const std::string& wanted, const ModelLoadError& error, std::function<void(bool loaded)> done);

    // Forgets the model it was trying to get (the user chose another one).
    void stop();

    bool active() const { return wanted_.has_value(); }
    const std::optional<std::string>& wantedModel() const { return wanted_; }
    const std::optional<std::string>& modelInUse() const { return inUse_; }
    // One line for the user while a fallback is in use.
    const std::optional<std::string>& notice() const { return notice_; }

    // Asked before each background attempt; false waits (a recording runs).
    std::function<bool()> canSwitch;
    // Told when the notice appears or goes.
    std::function<void()> onChange;

private:
    void scheduleRetry(Duration after);
    void retry();
    void setNotice(std::optional<std::string> notice);

    MainLoop& loop_;
    TranscriptionService& transcription_;
    PresentModels presentModels_;
    Options options_;
    std::optional<std::string> wanted_;
    std::optional<std::string> inUse_;
    std::optional<std::string> notice_;
    Duration nextInterval_{};
    ScopedTimer retryTimer_;
    Lifetime lifetime_;
};

}  // namespace quillmere

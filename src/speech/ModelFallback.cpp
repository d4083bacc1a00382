/*
 * Keeps transcription running on another locally present model when the wanted one fails to load,
 * and retries the wanted one in the background. start loads the fallback and arms a retry timer.
 * retry loads the wanted model and doubles the interval on failure, up to a ceiling. stop clears
 * the timer, both names and the notice. wanted_ tells late load callbacks whether they still
 * belong to the current attempt.
 */
#include "speech/ModelFallback.h"

#include "platform/Log.h"
#include "speech/ModelCatalogue.h"
#include "speech/TranscriptionService.h"

#include <algorithm>

namespace quillmere {
namespace {

const Logger log("AppState");

}  // namespace

ModelFallback::ModelFallback(MainLoop& loop, TranscriptionService& transcription, PresentModels presentModels,
                             Options options)
    : loop_(loop), transcription_(transcription), presentModels_(std::move(presentModels)), options_(options) {}

// Picks the first present model whose name differs from wanted, and returns false without loading
// when there is none. The matching tiny preview is used if it is present; otherwise the fallback
// serves as its own preview.
bool ModelFallback::start(const std::string& wanted, const ModelLoadError& error, std::function<void(bool)> done) {
    const auto present = presentModels_();
    const auto other =
        std::find_if(present.begin(), present.end(), [&](const std::string& name) { return name != wanted; });
    if (other == present.end()) return false;
    const std::string fallback = *other;
    const std::string wantedPreview = previewModelFor(fallback);
    const bool previewPresent = std::find(present.begin(), present.end(), wantedPreview) != present.end();
    const std::string preview = previewPresent ? wantedPreview : fallback;

    log.error("Cannot use the {} model ({}); using {}, which is on this computer, and trying again in the background",
              wanted, error.description(), fallback);
    // Clearing the old timer and resetting the interval means a second start begins the back-off
    // again at firstRetry.
    retryTimer_.reset();
    wanted_ = wanted;
    nextInterval_ = options_.firstRetry;
    transcription_.loadModels(
        preview, fallback, {},
        lifetime_.guard([this, fallback, wanted, reason = error.description(),
                         done = std::move(done)](Result<LoadOutcome, ModelLoadError> result) {
            const bool loaded = result.ok() && result.value() == LoadOutcome::loaded;
            if (!loaded) {
                log.error("The {} model did not load either: {}", fallback,
                          result.ok() ? std::string("another model is still loading") : result.error().description());
            } else if (wanted_ == wanted) {
                inUse_ = fallback;
                setNotice("Using the " + fallback + " model: " + wanted + " is not available (" + reason +
                          "); trying again in the background");
            }
            // A retry is scheduled even when the fallback failed to load, so the wanted model
            // keeps being tried.
            if (wanted_ == wanted) scheduleRetry(nextInterval_);
            if (done) done(loaded);
        }));
    return true;
}

void ModelFallback::stop() {
    retryTimer_.reset();
    wanted_.reset();
    inUse_.reset();
    setNotice(std::nullopt);
}

void ModelFallback::scheduleRetry(Duration after) {
    retryTimer_ = ScopedTimer(loop_, loop_.postDelayed(after, lifetime_.guard([this] { retry(); })));
}

void ModelFallback::retry() {
    if (!wanted_) return;
    // While canSwitch says no, retry polls again after busyPoll without growing the interval.
    if (canSwitch && !canSwitch()) {
        scheduleRetry(options_.busyPoll);
        return;
    }
    const std::string wanted = *wanted_;
    transcription_.loadModels(previewModelFor(wanted), wanted, {},
                              lifetime_.guard([this, wanted](Result<LoadOutcome, ModelLoadError> result) {
                                  if (wanted_ != wanted) return;  // stopped meanwhile
                                  if (result.ok() && result.value() == LoadOutcome::loaded) {
                                      log.info("The {} model is available now and in use", wanted);
                                      stop();
                                      return;
                                  }
                                  // Doubles from the current interval. With firstRetry 30 s and
                                  // longestRetry 300 s, the waits after start go 30, 60, 120, 240,
                                  // 300, 300.
                                  nextInterval_ = std::min(nextInterval_ * 2, options_.longestRetry);
                                  scheduleRetry(nextInterval_);
                              }));
}

void ModelFallback::setNotice(std::optional<std::string> notice) {
    // onChange fires only when the notice changes, so a repeated stop() notifies once.
    if (notice_ == notice) return;
    notice_ = std::move(notice);
    if (onChange) onChange();
}

}  // namespace quillmere

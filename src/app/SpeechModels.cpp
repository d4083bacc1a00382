/*
 * Loads speech models through the transcription service and mirrors the outcome in three notified
 * properties: model loaded, model downloading, and loading progress. At start,
 * loadModelsProgressively loads the configured model. On a first launch it loads the small English
 * model first and the configured one afterwards through upgradeModel. reloadModelNamed switches on
 * request, runUpgrade waits until no recording runs, and a failed load can be handed to the
 * optional fallback, which then finishes it. Every asynchronous callback holds a lifetime handle
 * and does nothing once this object is gone.
 */
#include "app/SpeechModels.h"

#include "app/AppState.h"
#include "app/Navigation.h"
#include "platform/Log.h"
#include "settings/MeetingConfiguration.h"
#include "settings/UserDefaults.h"
#include "speech/ModelCatalogue.h"
#include "speech/ModelFallback.h"
#include "speech/TranscriptionService.h"

#include <cmath>

namespace quillmere {

namespace {

// The category the model loading has always logged under.
const Logger log("AppState");

// The whole percentage of a fraction. The small allowance keeps 0.29 at 29
// rather than 28.999… truncated to 28.
int wholePercent(double fraction) {
    // Zero, negative and NaN fractions all give 0, since each fails this comparison.
    if (!(fraction > 0.0)) return 0;
    return static_cast<int>(std::floor(fraction * 100.0 + 1e-9));
}

std::string folderName(WhisperModel model) { return std::string(finalModelName(model)); }
std::string shownName(WhisperModel model) { return std::string(displayName(model)); }

}  // namespace

SpeechModels::SpeechModels(Services services) : services_(services) {
    if (services_.modelFallback != nullptr) {
        // The chosen model is tried again in the background, never during a recording.
        services_.modelFallback->canSwitch = [this] {
            return services_.state.recordingState() == RecordingState::idle;
        };
        // Changes in the fallback's notice are passed on as modelNotice changes.
        services_.modelFallback->onChange = [this] { notify(Property::modelNotice); };
    }
}

SpeechModels::~SpeechModels() {
    if (services_.modelFallback != nullptr) {
        // Both callbacks capture this, so they are cleared before the object goes.
        services_.modelFallback->canSwitch = nullptr;
        services_.modelFallback->onChange = nullptr;
    }
}

template <class T>
void SpeechModels::assign(T& field, T value, Property property) {
    // An unchanged value sends no notification, so setting the same state twice is silent.
    if (field == value) return;
    field = std::move(value);
    notify(property);
}

std::optional<std::string> SpeechModels::modelNotice() const {
    if (services_.modelFallback == nullptr) return std::nullopt;
    return services_.modelFallback->notice();
}

std::string SpeechModels::modelInUse() const {
    // Empty while no model is loaded, whatever name the service keeps.
    return services_.transcription.isModelLoaded() ? services_.transcription.modelName() : std::string();
}

std::string SpeechModels::configuredModelName(WhisperModel configured) const {
    const std::string chosen = services_.config.speechModel.get();
    // A model name set by the user wins. Otherwise it is the folder name of the configured
    // catalogue model.
    return chosen.empty() ? folderName(configured) : chosen;
}

bool SpeechModels::fallBack(const std::string& wanted, const ModelLoadError& error, std::function<void()> done) {
    // Without a fallback the caller reports the error itself.
    if (services_.modelFallback == nullptr) return false;
    return services_.modelFallback->start(
        wanted, error, [this, lifetime = lifetime_.handle(), error, done = std::move(done)](bool loaded) {
            if (!lifetime.alive()) return;
            if (loaded) {
                assign(isModelLoaded_, services_.transcription.isModelLoaded(), Property::isModelLoaded);
            } else {
                services_.state.setErrorMessage("Failed to load speech model: " + error.description());
            }
            assign(isDownloadingModel_, false, Property::isDownloadingModel);
            if (done) done();
        });
}

bool SpeechModels::guardModelReady() {
    // Returns true only when no download runs and a model is loaded. A download is reported first,
    // for example progress 0.425 shows 42%. Every refusal also shows the main window.
    if (isDownloadingModel_) {
        services_.state.setWarning("Still downloading the voice model (" +
                                   std::to_string(wholePercent(modelLoadingProgress_)) + "%)…");
    } else if (isModelLoaded_) {
        return true;
    } else {
        services_.state.setWarning("Speech model not loaded — download one in Settings");
    }
    services_.navigation.showMainWindow();
    return false;
}

std::function<void(double)> SpeechModels::progressHandler() {
    // Called from the loader thread as well as from the main loop.
    MainLoop& loop = services_.loop;
    const Lifetime::Handle lifetime = lifetime_.handle();
    // Both paths check the lifetime handle, since a report can arrive after this object is gone.
    return [&loop, lifetime, this](double fraction) {
        // The service reports its fixed steps on the main loop and download
        // fractions on its loader thread; posting the former again would let
        // them overtake each other.
        if (loop.isLoopThread()) {
            if (lifetime.alive()) applyProgress(fraction);
            return;
        }
        loop.post([lifetime, this, fraction] {
            if (lifetime.alive()) applyProgress(fraction);
        });
    };
}

void SpeechModels::applyProgress(double fraction) {
    // Only a change of whole percent is stored and notified. After 0.421, a report of 0.428 is
    // dropped and the stored fraction stays 0.421.
    if (wholePercent(fraction) == wholePercent(modelLoadingProgress_)) return;
    modelLoadingProgress_ = fraction;
    notify(Property::modelLoadingProgress);
}

void SpeechModels::loadModelsProgressively(std::function<void()> done) {
    // Already loaded: done runs at once and nothing is loaded again.
    if (isModelLoaded_) {
        if (done) done();
        return;
    }
    assign(isDownloadingModel_, true, Property::isDownloadingModel);
    const WhisperModel configured = services_.config.selectedModel.get();

    // The small model first is for the very first launch only, so that the
    // user can record while the chosen model downloads. It runs once, whether
    // or not onboarding is ever completed (a headless install may never be),
    // and not when a model file of the user's own is chosen.
    const bool firstLaunch =
        !services_.config.hasCompletedOnboarding.get() && services_.config.speechModel.get().empty() &&
        !(services_.userDefaults != nullptr && services_.userDefaults->boolean(kFirstLaunchModelsKey).value_or(false));
    // With smallEn configured, a first launch has nothing to upgrade to, so the normal path loads
    // it directly.
    if (!firstLaunch || configured == WhisperModel::smallEn) {
        const std::string model = configuredModelName(configured);
        log.info("Loading model: {}", model);
        services_.transcription.loadModels(
            previewModelFor(model), model, progressHandler(),
            [this, lifetime = lifetime_.handle(), configured, model,
             done = std::move(done)](const Result<LoadOutcome, ModelLoadError>& result) {
                if (!lifetime.alive()) return;
                if (result.ok()) {
                    assign(isModelLoaded_, services_.transcription.isModelLoaded(), Property::isModelLoaded);
                    assign(isDownloadingModel_, false, Property::isDownloadingModel);
                    markFirstLaunchDone();
                    log.info("Model loaded: {}", shownName(configured));
                } else {
                    log.error("Model load failed: {}", result.error());
                    // When the fallback takes over it calls done itself, so this returns before
                    // the done call below.
                    if (fallBack(model, result.error(), done)) return;
                    services_.state.setErrorMessage("Failed to load speech model: " + result.error().description());
                    assign(isDownloadingModel_, false, Property::isDownloadingModel);
                }
                if (done) done();
            });
        return;
    }

    log.info("First launch: loading small model for immediate use");
    services_.transcription.loadModels(
        previewModelFor(folderName(WhisperModel::smallEn)), folderName(WhisperModel::smallEn), progressHandler(),
        [this, lifetime = lifetime_.handle(), configured,
         done = std::move(done)](const Result<LoadOutcome, ModelLoadError>& result) {
            if (!lifetime.alive()) return;
            if (result.ok()) {
                assign(isModelLoaded_, services_.transcription.isModelLoaded(), Property::isModelLoaded);
                log.info("Small model ready — recording enabled");
                assign(isDownloadingModel_, false, Property::isDownloadingModel);
                markFirstLaunchDone();
                // The chosen model follows in the background; start-up does
                // not wait for it.
                services_.loop.post(lifetime_.guard([this, configured] { upgradeModel(configured); }));
            } else {
                log.error("Small model load failed: {}", result.error());
                if (fallBack(folderName(WhisperModel::smallEn), result.error(), done)) return;
                services_.state.setErrorMessage("Failed to load speech model: " + result.error().description());
                assign(isDownloadingModel_, false, Property::isDownloadingModel);
            }
            if (done) done();
        });
}

void SpeechModels::markFirstLaunchDone() {
    // A model has loaded once: whatever comes later is no first launch.
    auto* defaults = services_.userDefaults;
    // Written only once. Without user defaults nothing is stored, so every launch with onboarding
    // incomplete and no model name of the user's counts as a first launch.
    if (defaults != nullptr && !defaults->boolean(kFirstLaunchModelsKey).value_or(false)) {
        defaults->set(kFirstLaunchModelsKey, true);
    }
}

void SpeechModels::upgradeModel(WhisperModel target, std::function<void()> done) {
    // Compares with the service's current model name, so upgrading to the model already in use
    // finishes at once.
    if (services_.transcription.modelName() == folderName(target)) {
        if (done) done();
        return;
    }
    runUpgrade(target, std::move(done));
}

void SpeechModels::runUpgrade(WhisperModel target, std::function<void()> done) {
    // An upgrade never starts during a recording.
    if (services_.state.recordingState() != RecordingState::idle) {
        // While a recording or other state runs, it retries after kUpgradePollInterval; each wait
        // replaces the stored poll timer, and done moves along to the retry.
        upgradePollTimer_ = ScopedTimer(
            services_.loop, services_.loop.postDelayed(
                                kUpgradePollInterval, lifetime_.guard([this, target, done = std::move(done)]() mutable {
                                    runUpgrade(target, std::move(done));
                                })));
        return;
    }
    log.info("Upgrading to {} model in background", shownName(target));
    // No progress handler is passed and no property is changed, so a background upgrade leaves the
    // shown loaded, downloading and progress state as it is.
    services_.transcription.loadModels(
        previewModelFor(folderName(target)), folderName(target), {},
        [lifetime = lifetime_.handle(), target, done = std::move(done)](Result<LoadOutcome, ModelLoadError> result) {
            if (!lifetime.alive()) return;
            if (result.ok() && result.value() == LoadOutcome::loaded) {
                // The settings are the user's: the upgrade loads their choice
                // and never writes one of its own.
                log.info("Model upgraded to {}", shownName(target));
            } else if (result.ok()) {
                // Another load (the user's own choice) runs; it wins.
                log.error("Background model upgrade to {} failed: {}", shownName(target),
                          std::string("another model is still loading"));
            } else {
                log.error("Background model upgrade to {} failed: {}", shownName(target), result.error());
            }
            if (done) done();
        });
}

void SpeechModels::reloadModel(WhisperModel model, std::function<void()> done) {
    reloadModelNamed(folderName(model), shownName(model), std::move(done));
}

void SpeechModels::reloadModelNamed(const std::string& name, const std::string& shown, std::function<void()> done) {
    if (services_.transcription.modelName() == name) {
        if (done) done();
        return;
    }
    // A refused switch still calls done, as the already-loaded case does.
    if (services_.state.recordingState() != RecordingState::idle) {
        services_.state.setWarning("Cannot change model while recording");
        if (done) done();
        return;
    }
    // The loaded flag is cleared so guardModelReady reports the download, and progress restarts at
    // 0.0. Example: after a load that ended at 1.0, a new report of 1.0 would otherwise be dropped
    // by applyProgress.
    assign(isModelLoaded_, false, Property::isModelLoaded);
    assign(isDownloadingModel_, true, Property::isDownloadingModel);
    assign(modelLoadingProgress_, 0.0, Property::modelLoadingProgress);
    services_.transcription.loadModels(
        previewModelFor(name), name, progressHandler(),
        [this, lifetime = lifetime_.handle(), shown,
         done = std::move(done)](Result<LoadOutcome, ModelLoadError> result) {
            if (!lifetime.alive()) return;
            if (result.ok() && result.value() == LoadOutcome::loaded) {
                assign(isModelLoaded_, true, Property::isModelLoaded);
                log.info("Model reloaded: {}", shown);
                assign(isDownloadingModel_, false, Property::isDownloadingModel);
            } else {
                const std::string description =
                    result.ok() ? std::string("another model is still loading") : result.error().description();
                log.error("Model reload failed: {}", description);
                services_.state.setErrorMessage("Failed to load " + shown + " model: " + description);
                assign(isDownloadingModel_, false, Property::isDownloadingModel);
                // A failed switch leaves the previous engine loaded and in
                // use: recording goes on with it, and choosing it again is
                // choosing what is already loaded.
                assign(isModelLoaded_, services_.transcription.isModelLoaded(), Property::isModelLoaded);
            }
            if (done) done();
        });
}

// --- Segment intake ---------------------------------------------------------------

}  // namespace quillmere

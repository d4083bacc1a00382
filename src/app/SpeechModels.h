#pragma once

// The speech models the application records with: loaded at start (on the very
// first launch the small model first and the chosen one later in the
// background), switched from the settings, and stood in for by a model on
// disk when the chosen one cannot be had. Observable on its own: whether a
// model is loaded, the loading progress, whether a download runs, and which
// model stands in.
//
// Main loop only. Loads finish on the transcription service's loader thread
// and only post to the main loop; a post that arrives after the models are
// gone does nothing.

#include "model/WhisperModel.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "speech/TranscriptionError.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillmere {

class AppState;
class MeetingConfiguration;
class ModelFallback;
class Navigation;
class TranscriptionService;
class UserDefaults;

class SpeechModels {
public:
    // The user-defaults key that says the first launch's small-model-first
    // loading has run; later launches load the chosen model at once.
    static constexpr const char* kFirstLaunchModelsKey = "firstLaunchModelsLoaded";
    static constexpr Duration kUpgradePollInterval = std::chrono::seconds(2);

    enum class Property { isModelLoaded, modelLoadingProgress, isDownloadingModel, modelNotice };

    // They must outlive the models.
    struct Services {
        MainLoop& loop;
        MeetingConfiguration& config;  // the chosen model, whether onboarding is done
        TranscriptionService& transcription;
        // No switch during a recording; load failures and refusals are shown there.
        AppState& state;
        Navigation& navigation;                // the guard brings the window forward
        UserDefaults* userDefaults = nullptr;  // remembers that the first launch is done
        // Stands in with a model on disk when the chosen one cannot be had.
        ModelFallback* modelFallback = nullptr;
    };

    explicit SpeechModels(Services services);
    ~SpeechModels();
    SpeechModels(const SpeechModels&) = delete;
    SpeechModels& operator=(const SpeechModels&) = delete;

    // Told after each change, on the main loop.
    Subscription observe(std::function<void(const Property&)> observer) {
        return observers_.subscribe(std::move(observer));
    }

    bool isModelLoaded() const { return isModelLoaded_; }
    double modelLoadingProgress() const { return modelLoadingProgress_; }
    bool isDownloadingModel() const { return isDownloadingModel_; }
    // Which model stands in for the chosen one and why; none while the chosen one is in use.
    std::optional<std::string> modelNotice() const;
    // The name of the model that transcribes now (empty before the first load):
    // what recordings actually use, which may differ from the settings while
    // the chosen model is still on its way or a stand-in is in use.
    std::string modelInUse() const;

    // True when a start may go ahead; otherwise shows why (a warning) and
    // brings the window forward.
    bool guardModelReady();
    // Loads the configured model; on the very first launch (once, onboarding
    // or not) the small model first and the configured one later in the
    // background. `done` runs on the main loop once the first usable load has
    // ended, either way. The configured model is never changed here.
    void loadModelsProgressively(std::function<void()> done = {});
    // Loads `target` in the background once no recording runs. The settings
    // are left alone. `done` runs when the upgrade has ended.
    void upgradeModel(WhisperModel target, std::function<void()> done = {});
    // Switches to another model (the settings view). Refused while recording.
    void reloadModel(WhisperModel model, std::function<void()> done = {});
    // The same for a model by its name (a quantized catalogue model, an
    // imported one); `shown` is the name the messages use.
    void reloadModelNamed(const std::string& name, const std::string& shown, std::function<void()> done = {});

private:
    template <class T>
    void assign(T& field, T value, Property property);
    void notify(Property property) { observers_.notify(property); }
    std::function<void(double)> progressHandler();
    void applyProgress(double fraction);
    void runUpgrade(WhisperModel target, std::function<void()> done);
    void markFirstLaunchDone();
    // The model the settings choose for the final passes.
    std::string configuredModelName(WhisperModel configured) const;
    // After a failed first load: a model on disk stands in when there is one.
    bool fallBack(const std::string& wanted, const ModelLoadError& error, std::function<void()> done);

    Services services_;
    bool isModelLoaded_ = false;
    double modelLoadingProgress_ = 0.0;
    bool isDownloadingModel_ = false;
    ScopedTimer upgradePollTimer_;
    ObserverList<Property> observers_;
    Lifetime lifetime_;
};

}  // namespace quillmere

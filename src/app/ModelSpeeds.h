#pragma once

// How fast the speech models on this computer run, measured in the
// background (ModelSpeedSurvey) and kept in the user defaults per model
// file, and what that decides for a recording: the chosen model transcribes
// live when it keeps up; otherwise the preview model (the fastest one the
// application keeps loaded) writes the live text and the chosen model the
// finished meeting's text afterwards.
//
// Main loop only.

#include "platform/MainLoop.h"
#include "settings/ModelSpeedStore.h"
#include "speech/ModelSpeed.h"
#include "speech/SpeedProbe.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class ModelLibrary;
class TranscriptionService;
class UserDefaults;

class ModelSpeeds {
public:
    // They must outlive the object.
    struct Services {
        MainLoop& loop;
        const ModelLibrary& models;           // the models on disk and their files
        UserDefaults& defaults;               // where the speeds are kept
        TranscriptionService& transcription;  // the models loaded
        SpeedProbe& probe;
        std::function<bool()> isRecording;
    };

    ModelSpeeds(Services services, ModelSpeedSurvey::Options options);
    explicit ModelSpeeds(Services services) : ModelSpeeds(std::move(services), ModelSpeedSurvey::Options{}) {}

    // Measures the models on disk that have no measurement yet, after a delay.
    void start() { survey_.start(); }
    // A model was chosen or downloaded: it is measured unless it was.
    void modelChanged(const std::string& model) { survey_.modelChanged(model); }
    // A recording started: the measurement in progress waits.
    void recordingStarted() { survey_.recordingStarted(); }
    // Quitting: nothing more is measured.
    void stop() { survey_.stop(); }

    // The measured real-time factor of the model of that name on disk.
    std::optional<double> realTimeFactor(const std::string& model) const;
    // For the loaded models: which one transcribes a recording starting now.
    LiveModelPlan planForRecording() const;
    // A new installation's model instead of the built-in default
    // `configured`, once the measurements settle it (settledDefaultModel).
    std::optional<std::string> settledDefault(const std::string& configured) const;

    // Told on the main loop after a model was measured, with its name.
    std::function<void(const std::string& model)> onMeasured;

private:
    std::vector<ModelSpeedSurvey::Target> targets() const;
    std::optional<ModelCandidate> candidate(const std::string& model) const;

    Services services_;
    ModelSpeedStore store_;
    ModelSpeedSurvey survey_;
};

}  // namespace quillmere

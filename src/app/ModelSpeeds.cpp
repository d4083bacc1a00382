/*
 * Turns the models on disk into speed-survey targets keyed by file name and size, stores what the
 * survey measures, and reads it back to build model candidates for a default choice and a
 * recording's live plan. The survey reaches its targets and known factors through lambdas that
 * call back into this object, so each time it asks it sees the model list as it is then. Every
 * query walks presentModels() afresh. A model whose file size cannot be read has no key, so it is
 * never a target and carries no real-time factor.
 */
#include "app/ModelSpeeds.h"

#include "platform/Log.h"
#include "settings/UserDefaults.h"
#include "speech/ModelLibrary.h"
#include "speech/TranscriptionService.h"

#include <system_error>

namespace quillmere {

namespace {

const Logger log("ModelSpeeds");

// The key a model file's speed is kept under: its name and size.
std::optional<std::string> fileKey(const PresentModel& model) {
    std::error_code error;
    const auto size = std::filesystem::file_size(model.path, error);
    // On error, file_size returns -1 as the size; returning no key keeps that value out of any
    // stored key.
    if (error) return std::nullopt;
    // Both parts form the key, so a file with the same name but a different size gets a new key
    // and is measured again.
    return ModelFileIdentity{model.path.filename().string(), size}.key();
}

}  // namespace

// Relies on member order: services_ is set before store_ and survey_ read it. The lambdas capture
// this, which holds because the survey is a member.
ModelSpeeds::ModelSpeeds(Services services, ModelSpeedSurvey::Options options)
    : services_(std::move(services)),
      store_(services_.defaults),
      survey_(ModelSpeedSurvey::Services{services_.loop, services_.probe, [this] { return targets(); },
                                         [this](const std::string& key) { return store_.realTimeFactor(key); },
                                         [this](const ModelSpeedSurvey::Target& target, double factor) {
                                             // A failed write is only logged; nothing is retried
                                             // here.
                                             if (!store_.record(target.key, factor)) {
                                                 log.error("The speed of {} could not be kept", target.model);
                                             }
                                         },
                                         services_.isRecording},
              options) {
    // Passes on only the model's name; with no onMeasured handler set, nothing is told.
    survey_.onMeasured = [this](const ModelSpeedSurvey::Target& target) {
        if (onMeasured) onMeasured(target.model);
    };
}

std::vector<ModelSpeedSurvey::Target> ModelSpeeds::targets() const {
    std::vector<ModelSpeedSurvey::Target> out;
    for (const auto& model : services_.models.presentModels()) {
        // Models without a file key are left out, so the survey never sees them.
        if (auto key = fileKey(model)) out.push_back({model.name, std::move(*key)});
    }
    return out;
}

std::optional<ModelCandidate> ModelSpeeds::candidate(const std::string& model) const {
    for (const auto& present : services_.models.presentModels()) {
        if (present.name != model) continue;
        // A catalogue model is ranked by its file name, any other by its audio layer count; the
        // factor starts empty.
        ModelCandidate out{present.name,
                           present.catalogueEntry != nullptr ? accuracyRank(present.catalogueEntry->fileName)
                                                             : accuracyRankOfLayers(present.shape.audioLayers),
                           std::nullopt};
        // The factor stays empty when the file has no key or the store holds no measurement for
        // it.
        if (auto key = fileKey(present)) out.realTimeFactor = store_.realTimeFactor(*key);
        return out;
    }
    return std::nullopt;
}

std::optional<double> ModelSpeeds::realTimeFactor(const std::string& model) const {
    auto found = candidate(model);
    return found ? found->realTimeFactor : std::nullopt;
}

std::optional<std::string> ModelSpeeds::settledDefault(const std::string& configured) const {
    std::vector<ModelCandidate> present;
    for (const auto& model : services_.models.presentModels()) {
        if (auto found = candidate(model.name)) present.push_back(std::move(*found));
    }
    // Keeps an accuracy of -1 when the configured model is neither on disk nor in the catalogue.
    ModelCandidate wanted{configured, -1, std::nullopt};
    // A configured model on disk brings its measured factor; a model found only in the catalogue
    // brings just its rank.
    if (auto found = candidate(configured)) {
        wanted = *found;
    } else if (const auto* entry = services_.models.catalogue().find(configured)) {
        wanted.accuracy = accuracyRank(entry->fileName);
    }
    return settledDefaultModel(wanted, present);
}

LiveModelPlan ModelSpeeds::planForRecording() const {
    const std::string chosen = services_.transcription.modelName();
    const std::string preview = services_.transcription.previewModelName();
    // By default the chosen model writes both the live and the final text, with nothing improved
    // afterwards.
    LiveModelPlan plan{chosen, chosen, false};
    // With no preview model, the same model twice, or a preview running on the final engine, there
    // is nothing to choose between.
    if (chosen.empty() || preview.empty() || chosen == preview || services_.transcription.previewUsesFinalEngine()) {
        return plan;
    }
    auto chosenModel = candidate(chosen);
    auto previewModel = candidate(preview);
    // A name that is not on disk keeps the default plan.
    if (!chosenModel || !previewModel) return plan;
    plan = planLiveModels(*chosenModel, {*previewModel});
    if (plan.improveAfterRecording) {
        log.info("{} runs at {:.2f}x real time here, too slow to keep up: {} writes the live text and {} the final one",
                 chosen, chosenModel->realTimeFactor.value_or(0.0), plan.liveModel, chosen);
    }
    return plan;
}

}  // namespace quillmere

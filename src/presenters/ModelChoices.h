#pragma once

// The entries of the speech model picker: the three standard models, their
// quantized variants from the model catalogue, and the user's imported
// models. Picking one stores it in the settings and reloads the model.

#include "model/WhisperModel.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class SpeechModels;
class MeetingConfiguration;
class ModelCatalogue;

struct ModelChoice {
    std::string title;                  // "Small", "Small (quantized, 5-bit)", an imported model's name
    std::string description;            // "~150 MB — fast, good accuracy"
    std::optional<WhisperModel> model;  // a standard model
    std::string speechModel;            // otherwise the model's name

    bool operator==(const ModelChoice&) const = default;
};

std::vector<ModelChoice> modelChoices(const ModelCatalogue& catalogue, const std::vector<std::string>& importedNames);

// The entry that matches the settings; -1 when none does (an imported model
// that has been removed).
int selectedModelChoice(const std::vector<ModelChoice>& choices, const MeetingConfiguration& config);

// Stores `choice` and reloads the model, unless it is what the settings
// already name.
void applyModelChoice(const ModelChoice& choice, MeetingConfiguration& config, SpeechModels& models);

}  // namespace quillmere

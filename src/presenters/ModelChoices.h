#pragma once

// The entries of the speech model picker: the three standard models, their
// quantized variants from the model catalogue, and the user's imported
// models. Picking one stores it in the settings and reloads the model.

#include "model/WhisperModel.h"

#include <optional>
#include <string>
#include <string_view>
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
    bool englishOnly = false;           // a model that decodes English only

    bool operator==(const ModelChoice&) const = default;
};

std::vector<ModelChoice> modelChoices(const ModelCatalogue& catalogue, const std::vector<std::string>& importedNames);

// Whether the picker offers `choice` while the language setting is
// `language` ("auto" or a code) and the last recording was in `lastLanguage`:
// a model that knows only English is offered for English, and for automatic
// detection while meetings have been in English.
bool offersModelChoice(const ModelChoice& choice, std::string_view language, std::string_view lastLanguage);

// The multilingual model of the same size as an English-only `choice`
// ("Small" for small.en and its quantized files); nullopt when `choice` is
// multilingual already or has no such counterpart.
std::optional<ModelChoice> multilingualCounterpart(const ModelChoice& choice, const std::vector<ModelChoice>& choices);

// The entry that matches the settings; -1 when none does (an imported model
// that has been removed).
int selectedModelChoice(const std::vector<ModelChoice>& choices, const MeetingConfiguration& config);

// The name of the model `choice` loads.
std::string modelNameOf(const ModelChoice& choice);

// What the settings say of a model's speed on this computer, measured as
// `realTimeFactor`; empty while it is not measured.
std::string modelSpeedNote(std::optional<double> realTimeFactor);

// Stores `choice` and reloads the model, unless it is what the settings
// already name.
void applyModelChoice(const ModelChoice& choice, MeetingConfiguration& config, SpeechModels& models);

}  // namespace quillmere

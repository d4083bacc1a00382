#include "presenters/ModelChoices.h"

#include "app/SpeechModels.h"
#include "settings/MeetingConfiguration.h"
#include "speech/ModelCatalogue.h"

#include <cmath>

namespace quillmere {
namespace {

std::string approximateSize(std::uint64_t bytes) {
    const double megabytes = static_cast<double>(bytes) / 1'000'000.0;
    if (megabytes >= 1000) return "~" + std::to_string(static_cast<int>(std::lround(megabytes / 1000))) + " GB";
    return "~" + std::to_string(static_cast<int>(std::lround(megabytes / 10) * 10)) + " MB";
}

}  // namespace

std::vector<ModelChoice> modelChoices(const ModelCatalogue& catalogue, const std::vector<std::string>& importedNames) {
    std::vector<ModelChoice> choices;
    for (WhisperModel model : kAllWhisperModels) {
        choices.push_back({std::string(displayName(model)), std::string(sizeDescription(model)), model, {}});
    }
    // The quantized variants of each standard model: 8-bit weights give
    // nearly the same text from half the memory, 5-bit from a third, a
    // little less accurately.
    for (WhisperModel model : kAllWhisperModels) {
        const std::string base(finalModelName(model));
        for (const auto& entry : catalogue.entries()) {
            if (entry.variantName.rfind(base + "-q", 0) != 0) continue;
            const bool eightBit = entry.variantName.rfind(base + "-q8", 0) == 0;
            std::string title(displayName(model));
            if (const auto paren = title.find(" ("); paren != std::string::npos) title.resize(paren);
            choices.push_back({title + (eightBit ? " (quantized, 8-bit)" : " (quantized, 5-bit)"),
                               approximateSize(entry.size) + (eightBit ? " — lighter, nearly as accurate"
                                                                       : " — lightest, slightly less accurate"),
                               std::nullopt, entry.variantName});
        }
    }
    for (const auto& name : importedNames) choices.push_back({name, "Imported model", std::nullopt, name});
    return choices;
}

int selectedModelChoice(const std::vector<ModelChoice>& choices, const MeetingConfiguration& config) {
    const std::string& named = config.speechModel.get();
    for (size_t i = 0; i < choices.size(); ++i) {
        const auto& choice = choices[i];
        const bool matches =
            named.empty() ? choice.model == config.selectedModel.get() : (!choice.model && choice.speechModel == named);
        if (matches) return static_cast<int>(i);
    }
    return -1;
}

void applyModelChoice(const ModelChoice& choice, MeetingConfiguration& config, SpeechModels& models) {
    if (choice.model) {
        if (config.speechModel.get().empty() && config.selectedModel.get() == *choice.model) return;
        if (!config.speechModel.get().empty()) config.speechModel.set("");
        if (config.selectedModel.get() != *choice.model) config.selectedModel.set(*choice.model);
        models.reloadModel(*choice.model);
        return;
    }
    if (config.speechModel.get() == choice.speechModel) return;
    config.speechModel.set(choice.speechModel);
    models.reloadModelNamed(choice.speechModel, choice.title);
}

}  // namespace quillmere

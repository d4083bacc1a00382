/*
 * Builds the speech model choices the settings offer and converts them to and from the meeting
 * configuration. modelChoices lists the standard models, then each one's quantized variants from
 * the catalogue, then the catalogue's multilingual sizes, then imported names. selectedModelChoice
 * and applyModelChoice move between a choice and two configuration fields. selectedModel holds a
 * standard model and applies while speechModel is empty; a non-empty speechModel names any other
 * model. offersModelChoice and multilingualCounterpart handle English-only models by meeting
 * language.
 */
#include "presenters/ModelChoices.h"

#include "app/SpeechModels.h"
#include "settings/MeetingConfiguration.h"
#include "speech/ModelCatalogue.h"
#include "speech/ModelSpeed.h"

#include "model/Language.h"

#include <array>
#include <cmath>
#include <iterator>

namespace quillmere {
namespace {

// Decimal units: whole gigabytes from 1000 MB on, below that tens of megabytes. Example:
// 466,000,000 bytes is 466 MB, lround(46.6) * 10 gives "~470 MB"; 1,620,000,000 bytes gives
// lround(1.62), "~2 GB".
std::string approximateSize(std::uint64_t bytes) {
    const double megabytes = static_cast<double>(bytes) / 1'000'000.0;
    if (megabytes >= 1000) return "~" + std::to_string(static_cast<int>(std::lround(megabytes / 1000))) + " GB";
    return "~" + std::to_string(static_cast<int>(std::lround(megabytes / 10) * 10)) + " MB";
}

struct MultilingualChoice {
    std::string_view variant;
    std::string_view title;
    std::string_view blurb;
};

// Each variant is offered only when the catalogue has it, in this order.
constexpr std::array kMultilingualChoices{
    MultilingualChoice{"openai_whisper-tiny-multilingual", "Tiny (multilingual)", "fastest, any language"},
    MultilingualChoice{"openai_whisper-base-multilingual", "Base (multilingual)", "fast, any language"},
    MultilingualChoice{"openai_whisper-small-multilingual", "Small (multilingual)", "fast, good accuracy"},
    MultilingualChoice{"openai_whisper-medium-multilingual", "Medium (multilingual)", "balanced"},
    MultilingualChoice{"openai_whisper-large-v3-turbo", "Large v3 Turbo (multilingual)", "near large-v3, much faster"},
    MultilingualChoice{"openai_whisper-large-v3-turbo-q5_0", "Large v3 Turbo (multilingual, quantized, 5-bit)",
                       "lightest large model"},
};

// The size an English-only model's name says: "small" for "openai_whisper-small-q5_1".
std::string_view sizeOf(const ModelChoice& choice) {
    // A standard model is sized from its enum value; any other choice by finding "whisper-<size>"
    // or "<size>.en" in its variant name, trying the sizes in order.
    if (choice.model) {
        switch (*choice.model) {
        case WhisperModel::smallEn: return "small";
        case WhisperModel::mediumEn: return "medium";
        case WhisperModel::largev3: return "large-v3";
        }
    }
    for (std::string_view size : {"tiny", "base", "small", "medium"}) {
        if (choice.speechModel.find("whisper-" + std::string(size)) != std::string::npos ||
            choice.speechModel.find(std::string(size) + ".en") != std::string::npos) {
            return size;
        }
    }
    return {};
}

}  // namespace

// Choices that are not English-only are always offered. English-only ones are offered for an
// English meeting, or for an automatic language when the last one detected was English.
bool offersModelChoice(const ModelChoice& choice, std::string_view language, std::string_view lastLanguage) {
    if (!choice.englishOnly) return true;
    return language == "en" || (isAutomaticLanguage(language) && lastLanguage == "en");
}

// Example: an English-only small model maps to "openai_whisper-small-multilingual", but only if
// that variant is among `choices`; otherwise, or without a known size, none.
std::optional<ModelChoice> multilingualCounterpart(const ModelChoice& choice, const std::vector<ModelChoice>& choices) {
    if (!choice.englishOnly) return std::nullopt;
    const std::string_view size = sizeOf(choice);
    if (size.empty()) return std::nullopt;
    const std::string wanted = "openai_whisper-" + std::string(size) + "-multilingual";
    for (const auto& candidate : choices) {
        if (!candidate.englishOnly && candidate.speechModel == wanted) return candidate;
    }
    return std::nullopt;
}

std::vector<ModelChoice> modelChoices(const ModelCatalogue& catalogue, const std::vector<std::string>& importedNames) {
    std::vector<ModelChoice> choices;
    choices.reserve(std::size(kAllWhisperModels) + importedNames.size());
    for (WhisperModel model : kAllWhisperModels) {
        // Every standard model except large-v3 is marked English-only, and speechModel stays empty
        // for it.
        choices.push_back({std::string(displayName(model)),
                           std::string(sizeDescription(model)),
                           model,
                           {},
                           model != WhisperModel::largev3});
    }
    // The quantized variants of each standard model: 8-bit weights give
    // nearly the same text from half the memory, 5-bit from a third, a
    // little less accurately.
    for (WhisperModel model : kAllWhisperModels) {
        const std::string base(finalModelName(model));
        for (const auto& entry : catalogue.entries()) {
            // rfind(prefix, 0) == 0 is a prefix test: "<base>-q..." names a quantized variant of
            // that model. Any of these not starting "<base>-q8" is labelled 5-bit.
            if (entry.variantName.rfind(base + "-q", 0) != 0) continue;
            const bool eightBit = entry.variantName.rfind(base + "-q8", 0) == 0;
            std::string title(displayName(model));
            // Cuts the standard title at its first " (" so the quantization note takes the place
            // of any parenthesised part.
            if (const auto paren = title.find(" ("); paren != std::string::npos) title.resize(paren);
            choices.push_back({title + (eightBit ? " (quantized, 8-bit)" : " (quantized, 5-bit)"),
                               approximateSize(entry.size) + (eightBit ? " — lighter, nearly as accurate"
                                                                       : " — lightest, slightly less accurate"),
                               std::nullopt, entry.variantName, isEnglishOnlyModelFile(entry.fileName)});
        }
    }
    // The multilingual sizes, for meetings in any language.
    for (const auto& [variant, title, blurb] : kMultilingualChoices) {
        const CatalogueEntry* entry = catalogue.find(variant);
        if (entry == nullptr) continue;
        choices.push_back({std::string(title), approximateSize(entry->size) + " — " + std::string(blurb), std::nullopt,
                           entry->variantName, false});
    }
    // An imported name serves as both title and speechModel; English-only is judged from the name
    // as a file name.
    for (const auto& name : importedNames)
        choices.push_back({name, "Imported model", std::nullopt, name, isEnglishOnlyModelFile(name)});
    return choices;
}

int selectedModelChoice(const std::vector<ModelChoice>& choices, const MeetingConfiguration& config) {
    // An empty speechModel means a standard model is chosen, matched by enum; otherwise only a
    // non-standard choice with that speechModel matches. Gives -1 when nothing matches.
    const std::string& named = config.speechModel.get();
    for (size_t i = 0; i < choices.size(); ++i) {
        const auto& choice = choices[i];
        const bool matches =
            named.empty() ? choice.model == config.selectedModel.get() : (!choice.model && choice.speechModel == named);
        if (matches) return static_cast<int>(i);
    }
    return -1;
}

std::string modelNameOf(const ModelChoice& choice) {
    // Standard models give their finalModelName; all others give their variant or imported name.
    return choice.model ? std::string(finalModelName(*choice.model)) : choice.speechModel;
}

std::string modelSpeedNote(std::optional<double> realTimeFactor) {
    if (!realTimeFactor) return {};
    // Empty without a measurement; a factor that cannot keep up live gets the note that a faster
    // model writes the live text.
    std::string note = speedDescription(*realTimeFactor) + " on this computer";
    if (!keepsUpLive(*realTimeFactor)) {
        note +=
            " \u2014 too slow to keep up live: a faster model writes the live text, and this one the saved "
            "transcript once the recording stops";
    }
    return note;
}

void applyModelChoice(const ModelChoice& choice, MeetingConfiguration& config, SpeechModels& models) {
    if (choice.model) {
        // Writes only fields that change and reloads only when the choice changes. speechModel is
        // cleared because, as selectedModelChoice reads it, a non-empty one overrides
        // selectedModel.
        if (config.speechModel.get().empty() && config.selectedModel.get() == *choice.model) return;
        if (!config.speechModel.get().empty()) config.speechModel.set("");
        if (config.selectedModel.get() != *choice.model) config.selectedModel.set(*choice.model);
        models.reloadModel(*choice.model);
        return;
    }
    if (config.speechModel.get() == choice.speechModel) return;
    // Both the name and the title go to the reload.
    config.speechModel.set(choice.speechModel);
    models.reloadModelNamed(choice.speechModel, choice.title);
}

}  // namespace quillmere

#pragma once

// The user's choice of final speech model. The raw value is what the settings
// file stores; the folder name is the model's name in the model catalogue.

#include <array>
#include <optional>
#include <string_view>

namespace quillmere {

enum class WhisperModel { smallEn, mediumEn, largev3 };

inline constexpr std::array<WhisperModel, 3> kAllWhisperModels{WhisperModel::smallEn, WhisperModel::mediumEn,
                                                               WhisperModel::largev3};

// The live preview's model: the English-only tiny model, or the multilingual
// one next to a multilingual final model.
inline constexpr std::string_view kPreviewModelName = "openai_whisper-tiny";
inline constexpr std::string_view kMultilingualPreviewModelName = "openai_whisper-tiny-multilingual";

constexpr std::string_view rawValue(WhisperModel model) {
    switch (model) {
    case WhisperModel::smallEn: return "small.en";
    case WhisperModel::mediumEn: return "medium.en";
    case WhisperModel::largev3: return "large-v3";
    }
    return "medium.en";
}

constexpr std::string_view displayName(WhisperModel model) {
    switch (model) {
    case WhisperModel::smallEn: return "Small";
    case WhisperModel::mediumEn: return "Medium (recommended)";
    case WhisperModel::largev3: return "Large v3 (Multilingual)";
    }
    return "Medium (recommended)";
}

constexpr std::string_view sizeDescription(WhisperModel model) {
    switch (model) {
    case WhisperModel::smallEn: return "~150 MB — fast, good accuracy";
    case WhisperModel::mediumEn: return "~460 MB — balanced";
    case WhisperModel::largev3: return "~3 GB — best accuracy, slower";
    }
    return "";
}

// The final model's name in the model catalogue.
constexpr std::string_view finalModelName(WhisperModel model) {
    switch (model) {
    case WhisperModel::smallEn: return "openai_whisper-small";
    case WhisperModel::mediumEn: return "openai_whisper-medium";
    case WhisperModel::largev3: return "openai_whisper-large-v3";
    }
    return "openai_whisper-medium";
}

constexpr std::optional<WhisperModel> whisperModelFromRawValue(std::string_view raw) {
    for (auto model : kAllWhisperModels) {
        if (rawValue(model) == raw) return model;
    }
    return std::nullopt;
}

}  // namespace quillmere

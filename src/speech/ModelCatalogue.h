#pragma once

// The speech models the application uses, by variant name, and the ggml
// files of the public whisper.cpp model repository that hold them.

#include "platform/UserPaths.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

struct CatalogueEntry {
    std::string variantName;  // e.g. "openai_whisper-tiny"
    std::string fileName;     // e.g. "ggml-tiny.en.bin"
    std::uint64_t size = 0;   // bytes
    std::string sha1;         // lower-case hex
    // Entries published with a SHA-256 digest (lower-case hex) instead are
    // verified with that; an entry always carries one of the two.
    std::string sha256{};
    // Where the file lies under the download base URL when that is not the
    // file name itself ("owner/repository/resolve/main/file.gguf").
    std::string urlPath{};

    bool operator==(const CatalogueEntry&) const = default;
};

class ModelCatalogue {
public:
    explicit ModelCatalogue(std::vector<CatalogueEntry> entries) : entries_(std::move(entries)) {}

    // The models of the application, English-only and multilingual, and their quantized variants, with
    // their published sizes and SHA-1 digests.
    static ModelCatalogue standard();

    const std::vector<CatalogueEntry>& entries() const { return entries_; }
    // By variant name; nullptr when unknown.
    const CatalogueEntry* find(std::string_view variantName) const;
    // By variant name, file name, or the file's short name ("small.en" for "ggml-small.en.bin").
    const CatalogueEntry* findByAnyName(std::string_view name) const;

private:
    std::vector<CatalogueEntry> entries_;
};

// Whether a model file knows only English ("ggml-small.en.bin",
// "ggml-tiny.en-q5_1.bin"); the others are multilingual.
bool isEnglishOnlyModelFile(std::string_view fileName);

// The small model that writes the live preview next to a final model: the
// English-only tiny model next to an English-only one, the multilingual tiny
// model next to a multilingual one (a German meeting's preview in German).
// `finalModel` is a variant name, a model file's name or a path.
std::string previewModelFor(std::string_view finalModel);

// Where the model files are downloaded from, without a trailing slash.
inline constexpr std::string_view kDefaultModelBaseUrl = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
inline constexpr std::string_view kModelBaseUrlVariable = "QUILLMERE_MODEL_BASE_URL";

// QUILLMERE_MODEL_BASE_URL when set and not empty (mirrors, tests), else the default.
std::string modelBaseUrl(const UserPaths::Environment& environment = UserPaths::processEnvironment);

}  // namespace quillmere

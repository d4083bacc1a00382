/*
 * Builds the fixed list of downloadable speech models and answers lookups on it, either by exact
 * variant name or loosely by variant name, file name or short file name. previewModelFor uses the
 * loose lookup to pick a tiny preview model with the same language coverage as the final model.
 * modelBaseUrl picks the download host from the environment.
 */
#include "speech/ModelCatalogue.h"

#include "model/WhisperModel.h"

#include <filesystem>

namespace quillmere {

// Each entry sets only the variant name, file name, size and SHA-1, so sha256 and urlPath stay
// empty. The downloader therefore verifies these by SHA-1 and fetches the bare file name under the
// base URL.
ModelCatalogue ModelCatalogue::standard() {
    return ModelCatalogue({
        {"openai_whisper-tiny", "ggml-tiny.en.bin", 77'704'715, "c78c86eb1a8faa21b369bcd33207cc90d64ae9df"},
        {"openai_whisper-small", "ggml-small.en.bin", 487'614'201, "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022"},
        {"openai_whisper-medium", "ggml-medium.en.bin", 1'533'774'781, "8c30f0e44ce9560643ebd10bbe50cd20eafd3723"},
        {"openai_whisper-large-v3", "ggml-large-v3.bin", 3'095'033'483, "ad82bf6a9043ceed055076d0fd39f5f186ff8062"},
        // Quantized weights, faster on a CPU and slightly less accurate. The
        // repository publishes q8_0 (about half the size, closest to the
        // original) for tiny.en, small.en and medium.en, and q5_1 (about a
        // third) for tiny.en and small.en, q5_0 for medium.en and large-v3.
        {"openai_whisper-tiny-q8_0", "ggml-tiny.en-q8_0.bin", 43'550'795, "802d6668e7d411123e672abe4cb6c18f12306abb"},
        {"openai_whisper-small-q8_0", "ggml-small.en-q8_0.bin", 264'477'561,
         "9d75ff4ccfa0a8217870d7405cf8cef0a5579852"},
        {"openai_whisper-medium-q8_0", "ggml-medium.en-q8_0.bin", 823'382'461,
         "b1cf48c12c807e14881f634fb7b6c6ca867f6b38"},
        {"openai_whisper-tiny-q5_1", "ggml-tiny.en-q5_1.bin", 32'166'155, "3fb92ec865cbbc769f08137f22470d6b66e071b6"},
        {"openai_whisper-small-q5_1", "ggml-small.en-q5_1.bin", 190'098'681,
         "20f54878d608f94e4a8ee3ae56016571d47cba34"},
        {"openai_whisper-medium-q5_0", "ggml-medium.en-q5_0.bin", 539'225'533,
         "bb3b5281bddd61605d6fc76bc5b92d8f20284c3b"},
        {"openai_whisper-large-v3-q5_0", "ggml-large-v3-q5_0.bin", 1'081'140'203,
         "e6e2ed78495d403bef4b7cff42ef4aaadcfea8de"},
        // The multilingual models of the other sizes, for meetings in any
        // language. The repository publishes digests for these full-precision
        // files and for large-v3-turbo's q5_0; its other multilingual
        // quantized files carry none, so none of them is offered.
        {"openai_whisper-tiny-multilingual", "ggml-tiny.bin", 77'691'713, "bd577a113a864445d4c299885e0cb97d4ba92b5f"},
        {"openai_whisper-base-multilingual", "ggml-base.bin", 147'951'465, "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
        {"openai_whisper-small-multilingual", "ggml-small.bin", 487'601'967,
         "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
        {"openai_whisper-medium-multilingual", "ggml-medium.bin", 1'533'763'059,
         "fd9727b6e1217c2f614f9b698455c4ffd82463b4"},
        {"openai_whisper-large-v3-turbo", "ggml-large-v3-turbo.bin", 1'624'555'275,
         "4af2b29d7ec73d781377bfd1758ca957a807e941"},
        {"openai_whisper-large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin", 574'041'195,
         "e050f7970618a659205450ad97eb95a18d69c9ee"},
    });
}

// A linear scan with exact, case-sensitive comparison, where the first match wins. The pointer
// points into entries_, so it is valid only while this catalogue lives.
const CatalogueEntry* ModelCatalogue::find(std::string_view variantName) const {
    for (const auto& entry : entries_) {
        if (entry.variantName == variantName) return &entry;
    }
    return nullptr;
}

// The short name strips a leading "ggml-" and a trailing ".bin", so "ggml-tiny.en-q5_1.bin"
// matches "tiny.en-q5_1". All three forms are tried on each entry in order, and the first entry
// matching any of them is returned.
const CatalogueEntry* ModelCatalogue::findByAnyName(std::string_view name) const {
    for (const auto& entry : entries_) {
        std::string_view shortName = entry.fileName;
        if (shortName.starts_with("ggml-")) shortName.remove_prefix(5);
        if (shortName.ends_with(".bin")) shortName.remove_suffix(4);
        if (entry.variantName == name || entry.fileName == name || shortName == name) return &entry;
    }
    return nullptr;
}

// Accepts three spellings of the English-only marker: ".en." as in "ggml-small.en.bin", ".en-" as
// in "ggml-tiny.en-q8_0.bin", and a trailing ".en" as in the short name "small.en". Every other
// name counts as multilingual.
bool isEnglishOnlyModelFile(std::string_view fileName) {
    return fileName.find(".en.") != std::string_view::npos || fileName.find(".en-") != std::string_view::npos ||
           fileName.ends_with(".en");
}

std::string previewModelFor(std::string_view finalModel) {
    const ModelCatalogue catalogue = ModelCatalogue::standard();
    const CatalogueEntry* entry = catalogue.findByAnyName(finalModel);
    // A catalogue entry supplies the real file name. Otherwise the argument is taken as a path and
    // only its last component is judged, so "/models/ggml-base.en.bin" gives the English-only
    // preview.
    const std::string fileName =
        entry != nullptr ? entry->fileName : std::filesystem::path(finalModel).filename().string();
    return std::string(isEnglishOnlyModelFile(fileName) ? kPreviewModelName : kMultilingualPreviewModelName);
}

std::string modelBaseUrl(const UserPaths::Environment& environment) {
    auto value = environment(std::string(kModelBaseUrlVariable));
    // An empty value counts as unset. Trailing slashes are stripped so that appending "/" and a
    // file name never gives a double slash.
    std::string url = value && !value->empty() ? *value : std::string(kDefaultModelBaseUrl);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace quillmere

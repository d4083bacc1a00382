/*
 * Chooses and describes the model files summaries are written with. A fixed two-entry catalogue
 * gives names, file names, download paths, sizes and digests, and lookups accept either a
 * catalogue name or a file name. The folder listing, pickSummaryModel and findSummaryModel apply
 * one order of preference to the GGUF files present, while chosenSummaryModelFile accepts only the
 * named file. The rest derives a memory estimate, the download base address from the environment,
 * and the hint texts shown when a model is absent.
 */
#include "summary/SummaryModels.h"

#include "summarizer/ModelCheck.h"
#include "summary/SummarizerProcess.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quillmere {
namespace {

// Both are the Q4_K_M quantization of Meta's Llama 3.2 instruction-tuned
// models as one GGUF file each; sizes and SHA-256 digests are the ones the
// host publishes for these files. The 1B model writes a usable summary in
// under 1.9 GB of memory (the summarizer's estimate on the safe side, with
// the application's context); the 3B model writes better ones and needs up
// to 3.4 GB. Both read 128K tokens, more than the application gives them.
const std::array<SummaryModel, 2> kCatalogue{{
    {"llama-3.2-1b-instruct", "Llama 3.2 1B Instruct", "Default", "Llama-3.2-1B-Instruct-Q4_K_M.gguf",
     "unsloth/Llama-3.2-1B-Instruct-GGUF/resolve/main/Llama-3.2-1B-Instruct-Q4_K_M.gguf", 807'694'368,
     "3f5a22426976ab26cfe84dba63c1d08391717abb1af893e10f1b2968d862dcc1", true},
    {"llama-3.2-3b-instruct", "Llama 3.2 3B Instruct", "Better summaries", "Llama-3.2-3B-Instruct-Q4_K_M.gguf",
     "unsloth/Llama-3.2-3B-Instruct-GGUF/resolve/main/Llama-3.2-3B-Instruct-Q4_K_M.gguf", 2'019'377'600,
     "6c99cc00ae910f6a532a80022cb4bc1939094527a089c29294b841c0bd87f74d", false},
}};

// The error_code overload makes an unreadable path count as not a regular file instead of
// throwing.
bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::span<const SummaryModel> summaryModelCatalogue() { return kCatalogue; }

// Linear search over the catalogue. A setting may hold either a model name or its file name, and
// both match.
const SummaryModel* findCatalogueSummaryModel(std::string_view nameOrFile) {
    for (const auto& model : kCatalogue) {
        if (model.name == nameOrFile || model.fileName == nameOrFile) return &model;
    }
    return nullptr;
}

std::uint64_t summaryModelMemory(const SummaryModel& model) { return summaryModelMemory(model.size); }

// The estimate uses the context size of a default SummarizerSetup, 4096 tokens.
std::uint64_t summaryModelMemory(std::uint64_t fileBytes) {
    return estimatedModelMemory(fileBytes, SummarizerSetup{}.contextTokens);
}

// An unset or empty variable falls back to the default host. Trailing slashes are removed, so a
// value ending in "//" loses both and paths can be appended after a single '/'.
std::string summaryModelBaseUrl(const UserPaths::Environment& environment) {
    auto value = environment(std::string(kSummaryModelBaseUrlVariable));
    std::string url = value && !value->empty() ? *value : std::string(kDefaultSummaryModelBaseUrl);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::optional<std::filesystem::path> chosenSummaryModelFile(const std::filesystem::path& folder,
                                                            std::string_view chosen) {
    // An empty choice gives nothing; here no other model stands in.
    if (chosen.empty()) return std::nullopt;
    const SummaryModel* model = findCatalogueSummaryModel(chosen);
    // A non-catalogue choice is reduced to its last path component, so "../x.gguf" names x.gguf
    // inside folder.
    const std::filesystem::path fileName =
        model != nullptr ? std::filesystem::path(model->fileName) : std::filesystem::path(chosen).filename();
    // Only a file of the folder: a setting cannot point elsewhere.
    if (fileName.extension() == ".gguf" && isRegularFile(folder / fileName)) return folder / fileName;
    return std::nullopt;
}

// If the folder cannot be opened, the iterator starts at its end through error, giving an empty
// list. is_regular_file also reports through error instead of throwing.
std::vector<std::string> summaryModelFileNames(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".gguf" && entry.is_regular_file(error))
            found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Order of preference: the chosen model's file, then the catalogue default, then the other
// catalogue files in catalogue order, then the alphabetically first GGUF name. For example, with
// "a.gguf" and the second catalogue file present and an unknown choice, the catalogue file is
// picked over "a.gguf".
std::optional<std::string> pickSummaryModel(std::vector<std::string> fileNames, std::string_view chosen) {
    // Non-GGUF names are dropped and the rest sorted, as binary_search in present requires.
    std::erase_if(fileNames,
                  [](const std::string& name) { return std::filesystem::path(name).extension() != ".gguf"; });
    std::sort(fileNames.begin(), fileNames.end());
    const auto present = [&fileNames](std::string_view name) {
        return std::binary_search(fileNames.begin(), fileNames.end(), name);
    };
    if (!chosen.empty()) {
        const SummaryModel* model = findCatalogueSummaryModel(chosen);
        // Only a file of the folder: a setting cannot point elsewhere.
        const std::string fileName =
            model != nullptr ? model->fileName : std::filesystem::path(chosen).filename().string();
        if (present(fileName)) return fileName;
    }
    for (const auto& model : kCatalogue) {
        if (model.isDefault && present(model.fileName)) return model.fileName;
    }
    for (const auto& model : kCatalogue) {
        if (present(model.fileName)) return model.fileName;
    }
    if (fileNames.empty()) return std::nullopt;
    return fileNames.front();
}

// The result is always a file name listed from folder, joined back onto it.
std::optional<std::filesystem::path> findSummaryModel(const std::filesystem::path& folder, std::string_view chosen) {
    auto picked = pickSummaryModel(summaryModelFileNames(folder), chosen);
    if (!picked) return std::nullopt;
    return folder / *picked;
}

// The name of the catalogue entry flagged as default goes into the suggested command.
std::string summaryModelSetupHint() {
    std::string name;
    for (const auto& model : kCatalogue) {
        if (model.isDefault) name = model.name;
    }
    return "No summary model on this computer yet. To add one, open Settings › General › Summary Model and "
           "click Download, or run in a terminal: quillmere models download " +
           name;
}

// A catalogue model can be downloaded, so the hint offers that. Any other name can only be
// imported as a file.
std::string missingSummaryModelHint(std::string_view chosen) {
    const std::string name(chosen);
    if (const SummaryModel* model = findCatalogueSummaryModel(chosen)) {
        return "the chosen summary model " + model->name +
               " is not on this computer; download it in Settings › General › Summary Model, or run: "
               "quillmere models download " +
               model->name;
    }
    return "the chosen summary model " + name +
           " is not on this computer; import the file with: quillmere models import FILE.gguf, or choose another "
           "model in Settings › General › Summary Model";
}

}  // namespace quillmere

#pragma once

// The language models that write summaries: GGUF files in the models folder,
// the published ones the application offers for download, and the one a
// summary is written with.

#include "platform/UserPaths.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// An instruction-tuned model published as one GGUF file, with the size and
// SHA-256 digest its host publishes for it.
struct SummaryModel {
    std::string name;      // e.g. "llama-3.2-1b-instruct"
    std::string title;     // as Settings shows it
    std::string purpose;   // what it is for, as Settings shows it
    std::string fileName;  // in the models folder
    std::string urlPath;   // the file under the model host
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
    bool isDefault = false;
};

// The published models, the default (small enough for a laptop with 8 GB of
// memory) first.
std::span<const SummaryModel> summaryModelCatalogue();

// The catalogue entry by name or file name; nullptr when unknown.
const SummaryModel* findCatalogueSummaryModel(std::string_view nameOrFile);

// The memory a summary with `model` takes: the weights, the key/value cache of
// the context the application runs it with, the working buffers.
std::uint64_t summaryModelMemory(const SummaryModel& model);
// The same for any model file of `fileBytes`.
std::uint64_t summaryModelMemory(std::uint64_t fileBytes);

// Where the published models are downloaded from, without a trailing slash:
// QUILLMERE_SUMMARY_MODEL_BASE_URL when set and not empty (mirrors, tests).
inline constexpr std::string_view kDefaultSummaryModelBaseUrl = "https://huggingface.co";
inline constexpr std::string_view kSummaryModelBaseUrlVariable = "QUILLMERE_SUMMARY_MODEL_BASE_URL";
std::string summaryModelBaseUrl(const UserPaths::Environment& environment = UserPaths::processEnvironment);

// The model summaries are written with, from the GGUF files of `folder`: the
// one `chosen` names (a catalogue name or a file name) when it is there, else
// the catalogue's default, else the other catalogue models in their order,
// else the first GGUF file by name; nullopt when there is none.
std::optional<std::filesystem::path> findSummaryModel(const std::filesystem::path& folder,
                                                      std::string_view chosen = {});

// The same choice among the GGUF file names of a folder (other names are
// passed over): the file name that writes the summaries, nullopt when none.
std::optional<std::string> pickSummaryModel(std::vector<std::string> fileNames, std::string_view chosen = {});

// The GGUF files of `folder`, by file name, sorted; none when it cannot be read.
std::vector<std::string> summaryModelFileNames(const std::filesystem::path& folder);

// The file of `folder` that `chosen` (a catalogue name or a GGUF file name)
// names, only when it is there; no other model stands in.
std::optional<std::filesystem::path> chosenSummaryModelFile(const std::filesystem::path& folder,
                                                            std::string_view chosen);

// What to do about a chosen model that is not on this computer: download a
// published one, import any other.
std::string missingSummaryModelHint(std::string_view chosen);

// What a user without a summary model can do about it: download the
// catalogue's default in Settings, or with the command line.
std::string summaryModelSetupHint();

}  // namespace quillmere

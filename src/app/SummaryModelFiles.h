#pragma once

// The summary models as files of the models folder: the published ones
// downloaded like the speech models (resumable, verified by their SHA-256),
// and a GGUF file the user already has copied in.

#include "platform/Result.h"
#include "platform/UserPaths.h"
#include "speech/ModelDownloader.h"
#include "summary/SummaryModels.h"

#include <filesystem>
#include <string>

namespace quillmere {

// The summary catalogue as download entries, by the models' names.
ModelCatalogue summaryDownloadCatalogue();

// Downloads summary models into `modelsDirectory` from the summary model host.
ModelDownloader summaryModelDownloader(const std::filesystem::path& modelsDirectory,
                                       const UserPaths::Environment& environment = UserPaths::processEnvironment);

struct SummaryModelImport {
    std::filesystem::path path;               // the model in the models folder
    const SummaryModel* published = nullptr;  // the catalogue model the file is
    bool alreadyPresent = false;              // that very file was there already
};

// Copies a GGUF model file into `modelsDirectory` after the check the
// summarizer makes before loading one. A file that is a published model
// takes that model's file name; any other keeps its own name, ending in
// ".gguf". A different file of that name already there is never replaced.
Result<SummaryModelImport, std::string> importSummaryModel(const std::filesystem::path& file,
                                                           const std::filesystem::path& modelsDirectory);

// Whether `file` starts as a GGUF file does (its first four bytes).
bool looksLikeGgufFile(const std::filesystem::path& file);

}  // namespace quillmere

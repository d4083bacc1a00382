#pragma once

// The language models that write summaries: GGUF files in the models folder.

#include <filesystem>
#include <optional>

namespace quillmere {

// The model summaries are written with: the first GGUF file of `folder`, by
// name; nullopt when there is none.
std::optional<std::filesystem::path> findSummaryModel(const std::filesystem::path& folder);

}  // namespace quillmere

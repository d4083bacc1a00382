#include "summary/SummaryModels.h"

#include <algorithm>
#include <vector>

namespace quillmere {

std::optional<std::filesystem::path> findSummaryModel(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".gguf" && entry.is_regular_file(error)) found.push_back(entry.path());
    }
    if (found.empty()) return std::nullopt;
    std::sort(found.begin(), found.end());
    return found.front();
}

}  // namespace quillmere

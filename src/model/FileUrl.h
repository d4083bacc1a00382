#pragma once

// Absolute file URLs ("file:///home/ada/Meeting%201.md"), the form JSON files
// store for file locations.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

std::string fileUrlFromPath(const std::filesystem::path& absolutePath);
// nullopt unless `url` is a file URL with an absolute path and valid escapes.
std::optional<std::filesystem::path> pathFromFileUrl(std::string_view url);

}  // namespace quillmere

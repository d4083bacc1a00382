#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere {

// The SHA-1 digest of a file's contents as lower-case hex; nullopt when the
// file cannot be read.
std::optional<std::string> sha1OfFile(const std::filesystem::path& path);

// The SHA-256 digest of a file's contents as lower-case hex; nullopt when the
// file cannot be read.
std::optional<std::string> sha256OfFile(const std::filesystem::path& path);

}  // namespace quillmere

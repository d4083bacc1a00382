#pragma once

// An open directory (opendir), closed when the owner goes, and a walk over
// its entries.

#include "platform/Result.h"
#include "platform/SystemError.h"

#include <dirent.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace quillmere {

class Directory {
public:
    static Result<Directory, SystemError> open(const std::filesystem::path& path);

    ~Directory();
    Directory(Directory&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)), readError_(other.readError_) {}
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // For the *at() calls relative to the directory.
    int fd() const { return ::dirfd(dir_); }

    // The next entry's name, "." and ".." left out; nullopt at the end or when
    // reading fails, which readError() then tells. The name stays valid until
    // the next call.
    std::optional<std::string_view> next();
    // The errno of the read that ended the walk early; 0 when it reached the end.
    int readError() const { return readError_; }

private:
    explicit Directory(DIR* dir) : dir_(dir) {}

    DIR* dir_;
    int readError_ = 0;
};

}  // namespace quillmere

/*
 * Wraps a DIR* from opendir: the destructor and move-assignment close it, and next walks readdir,
 * skipping . and .., and keeps the errno that ended the walk.
 */
#include "platform/Directory.h"

#include <cerrno>

namespace quillmere {

Result<Directory, SystemError> Directory::open(const std::filesystem::path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail(SystemError{errno});
    return Directory(dir);
}

Directory::~Directory() {
    if (dir_ != nullptr) ::closedir(dir_);
}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        if (dir_ != nullptr) ::closedir(dir_);
        dir_ = std::exchange(other.dir_, nullptr);
        readError_ = other.readError_;
    }
    return *this;
}

std::optional<std::string_view> Directory::next() {
    for (;;) {
        // readdir returns null both at the end and on error; only errno, cleared first, tells the
        // two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir_);
        if (entry == nullptr) {
            readError_ = errno;
            return std::nullopt;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") return name;
    }
}

}  // namespace quillmere

#include "platform/FileSystem.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {

namespace {

Unexpected<FileError> failure(const std::filesystem::path& path, const char* operation, int code = errno) {
    return fail(FileError{path, code, operation});
}

// Moves the finished temporary file to `path` unless something exists there,
// in one step where the file system allows it, so two writers never replace
// each other's file. False with errno set (EEXIST when the name is taken).
bool moveIntoPlaceWithoutReplacing(const std::string& temporary, const std::filesystem::path& path) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // File systems without that rename: a hard link fails as well when the name is taken.
    if (::link(temporary.c_str(), path.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return false;
    // Neither (such as FAT): check, then rename; only another writer in that
    // instant could still be replaced.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

std::string FileError::description() const {
    std::string text = "Could not " + operation + " \"" + path.string() + "\"";
    if (code != 0) text += ": " + std::string(std::strerror(code));
    return text;
}

namespace {

// The permission bits a new file gets: 0666 less the umask. The umask can
// only be read by setting it, which would race with other threads creating
// files, so it comes from /proc (Linux 4.7 and later); 022 where that fails.
mode_t newFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        try {
            const unsigned long mask = std::stoul(line.substr(6), nullptr, 8);
            return static_cast<mode_t>(0666 & ~mask);
        } catch (const std::exception&) {
            break;
        }
    }
    return 0644;
}

mode_t modeFor(const std::filesystem::path& path, const AtomicWriteOptions& options) {
    if (options.mode) return *options.mode;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
    return newFileMode();
}

}  // namespace

Result<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                            AtomicWriteOptions options) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temporaryName = ".";
    temporaryName.append(path.filename().string()).append(".tmp-XXXXXX");
    std::string temporary = (folder / temporaryName).string();
    // mkstemp creates it 0600: nobody else can open it while it fills.
    FileDescriptor file(::mkstemp(temporary.data()));
    if (file.get() < 0) return failure(path, "create a temporary file for");
    const mode_t mode = modeFor(path, options);

    auto abandon = [&](const char* operation) {
        int code = errno;
        file.close();
        ::unlink(temporary.c_str());
        return failure(path, operation, code);
    };

    const char* data = contents.data();
    size_t remaining = contents.size();
    while (remaining > 0) {
        ssize_t written = ::write(file.get(), data, remaining);
        if (written < 0) {
            if (errno == EINTR) continue;
            return abandon("write");
        }
        data += written;
        remaining -= static_cast<size_t>(written);
    }
    if (::fchmod(file.get(), mode) != 0) return abandon("set the permissions of");
    if (::fsync(file.get()) != 0) return abandon("flush");
    if (file.close() != 0) return abandon("close");
    if (!options.replaceExisting) {
        if (!moveIntoPlaceWithoutReplacing(temporary, path)) {
            int code = errno;
            ::unlink(temporary.c_str());
            return failure(path, "create", code);
        }
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return failure(path, "replace", code);
    }
    // Make the rename itself durable.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return {};
}

Result<std::string, FileError> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return failure(path, "open");
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return failure(path, "read");
    return buffer.str();
}

void ensureDirectoryExists(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) return;
    std::filesystem::create_directories(path, error);
}

Result<std::filesystem::path, FileError> moveAside(const std::filesystem::path& path, std::string_view reason) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string base = path.string();
    base.append(".").append(reason).append("-").append(std::to_string(seconds));
    std::filesystem::path target(base);
    for (int attempt = 1; std::filesystem::exists(target); ++attempt) {
        target = std::filesystem::path(base + "-" + std::to_string(attempt));
    }
    if (::rename(path.c_str(), target.c_str()) != 0) return failure(path, "move aside");
    return target;
}

}  // namespace quillmere

#include "platform/FreedesktopTrash.h"

#include "platform/FileDescriptor.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string_view>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

struct TrashFolder {
    fs::path root;  // holds files/ and info/
    // What the record's Path is relative to; empty for absolute paths (the home trash).
    fs::path top;
};

std::string percentEncoded(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') ||
                           std::string_view("/-_.!~*'()").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::string localDate(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// A folder of ours, made with mode 0700 when missing: a real folder (not a
// link) that belongs to `uid`.
bool ensurePrivateFolder(const fs::path& folder, uid_t uid) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid;
}

bool ensureTrashLayout(const fs::path& root, uid_t uid) {
    return ensurePrivateFolder(root, uid) && ensurePrivateFolder(root / "files", uid) &&
           ensurePrivateFolder(root / "info", uid);
}

// The top folder of the filesystem `folder` (resolved) lies on.
fs::path mountTop(fs::path folder, dev_t device) {
    while (folder.has_relative_path()) {
        const fs::path parent = folder.parent_path();
        struct stat info {};
        if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device) break;
        folder = parent;
    }
    return folder;
}

// A rename that never replaces what is at `to`.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A filesystem without the flag: check, then rename.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

// "Notes.md", "Notes (2).md", "Notes (3).md", …
std::string numberedName(const fs::path& name, unsigned number) {
    if (number == 1) return name.string();
    return name.stem().string() + " (" + std::to_string(number) + ")" + name.extension().string();
}

}  // namespace

FreedesktopTrash::Clock FreedesktopTrash::defaultClock() {
    return [] { return std::chrono::system_clock::now(); };
}

FreedesktopTrash::FreedesktopTrash(std::filesystem::path homeTrash, uid_t uid, Clock now)
    : homeTrash_(std::move(homeTrash)), uid_(uid), now_(std::move(now)) {}

Result<TrashedFile, TrashError> FreedesktopTrash::moveToTrash(const std::filesystem::path& file) {
    const auto refuse = [&file](std::string reason) { return fail(TrashError{file, std::move(reason)}); };
    struct stat fileInfo {};
    if (::lstat(file.c_str(), &fileInfo) != 0) return refuse(SystemError{errno}.description());
    std::error_code error;
    // The folder resolved, the name itself not: a link goes to the trash as a link.
    const fs::path folder = fs::canonical(fs::absolute(file, error).parent_path(), error);
    if (error || file.filename().empty()) return refuse("its folder cannot be read");
    const fs::path original = folder / file.filename();

    std::optional<TrashFolder> trash;
    // $XDG_DATA_HOME may not exist yet on a new account.
    fs::create_directories(homeTrash_.parent_path(), error);
    struct stat homeInfo {};
    if (!ensureTrashLayout(homeTrash_, uid_) || ::stat(homeTrash_.c_str(), &homeInfo) != 0) {
        return refuse("the trash folder " + homeTrash_.string() + " cannot be made");
    }
    if (homeInfo.st_dev == fileInfo.st_dev) {
        trash = TrashFolder{homeTrash_, {}};
    } else {
        // Another filesystem: its own trash, at its top folder.
        const fs::path top = mountTop(folder, fileInfo.st_dev);
        const fs::path shared = top / ".Trash";
        struct stat sharedInfo {};
        if (::lstat(shared.c_str(), &sharedInfo) == 0 && S_ISDIR(sharedInfo.st_mode) &&
            (sharedInfo.st_mode & S_ISVTX) != 0 && ensureTrashLayout(shared / std::to_string(uid_), uid_)) {
            trash = TrashFolder{shared / std::to_string(uid_), top};
        } else if (const fs::path own = top / (".Trash-" + std::to_string(uid_)); ensureTrashLayout(own, uid_)) {
            trash = TrashFolder{own, top};
        }
        struct stat trashInfo {};
        if (trash && (::stat(trash->root.c_str(), &trashInfo) != 0 || trashInfo.st_dev != fileInfo.st_dev)) {
            trash.reset();
        }
        if (!trash) {
            return refuse("the drive it is on (" + top.string() + ") has no trash folder Quillmere may use");
        }
    }

    const fs::path recordedPath = trash->top.empty() ? original : original.lexically_relative(trash->top);
    const std::string record =
        "[Trash Info]\nPath=" + percentEncoded(recordedPath.string()) + "\nDeletionDate=" + localDate(now_()) + "\n";
    for (unsigned number = 1; number < 10'000; ++number) {
        const std::string name = numberedName(file.filename(), number);
        const fs::path info = trash->root / "info" / (name + ".trashinfo");
        const fs::path trashed = trash->root / "files" / name;
        // Creating the record exclusively reserves the name.
        FileDescriptor infoFile(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!infoFile.isOpen()) {
            if (errno == EEXIST) continue;
            return refuse("its record in the trash cannot be written (" + SystemError{errno}.description() + ")");
        }
        const bool written =
            ::write(infoFile.get(), record.data(), record.size()) == static_cast<ssize_t>(record.size()) &&
            infoFile.close() == 0;
        if (!written) {
            const int code = errno;
            ::unlink(info.c_str());
            return refuse("its record in the trash cannot be written (" + SystemError{code}.description() + ")");
        }
        if (renameNoReplace(original, trashed) != 0) {
            const int code = errno;
            ::unlink(info.c_str());        // our record, never the file
            if (code == EEXIST) continue;  // a file left in the trash without its record
            return refuse(SystemError{code}.description());
        }
        return TrashedFile{original, trashed, info};
    }
    return refuse("the trash holds too many files of that name");
}

Result<void, TrashError> FreedesktopTrash::restore(const TrashedFile& file) {
    const auto refuse = [&file](std::string reason) { return fail(TrashError{file.original, std::move(reason)}); };
    if (renameNoReplace(file.trashed, file.original) != 0) {
        if (errno == EEXIST)
            return refuse("another file named \"" + file.original.filename().string() + "\" is there now");
        if (errno == ENOENT) {
            struct stat info {};
            if (::lstat(file.trashed.c_str(), &info) != 0) return refuse("it is no longer in the trash");
            return refuse("its folder is gone");
        }
        return refuse(SystemError{errno}.description());
    }
    ::unlink(file.info.c_str());  // the record of a file no longer in the trash
    return {};
}

}  // namespace quillmere

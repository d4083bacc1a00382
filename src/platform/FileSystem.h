#pragma once

// File operations every writer shares: atomic replacement and folder creation.

#include "platform/Result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillmere {

struct FileError {
    std::filesystem::path path;
    int code = 0;           // errno
    std::string operation;  // what failed, e.g. "write"

    std::string description() const;
};

struct AtomicWriteOptions {
    // Permission bits of the new file; 0644 unless set (0600 for private files).
    mode_t mode = 0644;
    // False: an existing file at the path is never replaced; the write then
    // fails with EEXIST and leaves that file as it was.
    bool replaceExisting = true;
};

// Replaces `path` with `contents`: writes a temporary file in the same folder,
// flushes it to disk and renames it over the old file, so readers see either
// the old or the new content, never a partial file. The folder must exist.
Result<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                            AtomicWriteOptions options = {});

// Reads a whole file.
Result<std::string, FileError> readFile(const std::filesystem::path& path);

// Creates the folder and its missing parents when nothing exists at `path`.
// Reports nothing: a later write into the folder reports the problem.
void ensureDirectoryExists(const std::filesystem::path& path);

// Moves a file that could not be read aside ("name.corrupt-<stamp>"), so that it
// is never overwritten. Returns the new path.
Result<std::filesystem::path, FileError> moveAside(const std::filesystem::path& path, std::string_view reason);

}  // namespace quillmere

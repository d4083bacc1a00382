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
    // Permission bits of the file, whatever it had before (0600 for private
    // files). Unset: a replaced file keeps its own bits, a new one gets what
    // the user's umask leaves of 0666.
    std::optional<mode_t> mode;

    // False: an existing file at the path is never replaced; the write then
    // fails with EEXIST and leaves that file as it was.
    bool replaceExisting = true;

    // Only the user may read or write it: settings, corrections, autosaves.
    static AtomicWriteOptions privateFile() { return AtomicWriteOptions{0600}; }
};

// Replaces `path` with `contents`: writes a temporary file in the same folder,
// flushes it to disk and renames it over the old file, so readers see either
// the old or the new content, never a partial file. The folder must exist.
// The temporary file is private until its permissions are set, so a private
// file's content is never readable by others, not even for a moment.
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

#pragma once

// Moving files to the desktop's trash and back. A file in the trash can be
// restored from there by the desktop's file manager as well; nothing is ever
// unlinked.

#include "platform/Result.h"

#include <filesystem>
#include <string>

namespace quillmere {

// Where a file went: restore() takes it back.
struct TrashedFile {
    std::filesystem::path original;  // where it was
    std::filesystem::path trashed;   // the file in the trash's "files" folder
    std::filesystem::path info;      // its ".trashinfo" record
};

struct TrashError {
    std::filesystem::path file;
    std::string reason;  // for the user: "… is on a drive without a trash folder"

    std::string description() const {
        return "Could not move \"" + file.filename().string() + "\" to the trash: " + reason;
    }
};

class Trash {
public:
    virtual ~Trash() = default;

    virtual Result<TrashedFile, TrashError> moveToTrash(const std::filesystem::path& file) = 0;
    // Moves the file back to where it was; refused while another file has
    // taken that name.
    virtual Result<void, TrashError> restore(const TrashedFile& file) = 0;
};

}  // namespace quillmere

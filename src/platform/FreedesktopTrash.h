#pragma once

// The trash as the freedesktop.org trash specification lays it out, so the
// desktop's file manager lists and restores what we put there:
//
//   - a file on the same filesystem as the home trash ($XDG_DATA_HOME/Trash)
//     goes there: the file into "files/", a record "info/NAME.trashinfo" with
//     its original path (percent-encoded) and the deletion date beside it;
//   - a file on another filesystem goes to that filesystem's trash at its top
//     folder: "$top/.Trash/$uid" when "$top/.Trash" is a real folder with the
//     sticky bit, else "$top/.Trash-$uid" (made when missing, refused when it
//     is a link or belongs to someone else), with the path in the record
//     relative to $top;
//   - a file is only ever renamed, never copied across filesystems nor
//     unlinked; a name already in the trash gets " (2)", " (3)", … before its
//     extension, reserved by creating the record exclusively.

#include "platform/Trash.h"

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace quillmere {

class FreedesktopTrash final : public Trash {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `homeTrash` is $XDG_DATA_HOME/Trash; `uid` names the per-user trash on other filesystems.
    explicit FreedesktopTrash(std::filesystem::path homeTrash, uid_t uid, Clock now = defaultClock());

    Result<TrashedFile, TrashError> moveToTrash(const std::filesystem::path& file) override;
    Result<void, TrashError> restore(const TrashedFile& file) override;

    static Clock defaultClock();

private:
    std::filesystem::path homeTrash_;
    uid_t uid_;
    Clock now_;
};

}  // namespace quillmere

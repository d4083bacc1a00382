#pragma once

// The directory watcher over Linux inotify: each watch owns its inotify
// descriptor and a thread that waits on it, and stops the thread (through an
// eventfd) and closes both descriptors when destroyed.

#include "platform/DirectoryWatcher.h"

namespace quillmere {

class InotifyDirectoryWatcher final : public DirectoryWatcher {
public:
    Result<std::unique_ptr<DirectoryWatch>, SystemError> watch(const std::filesystem::path& folder,
                                                               Handler changed) override;
};

}  // namespace quillmere

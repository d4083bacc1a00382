#pragma once

// Watching the entries directly in one folder for changes other programs make:
// files created, removed, renamed in or out, written and closed, or their
// attributes changed. A watch says which names changed, or that events were
// lost and anything may have changed. Subfolders are not watched.

#include "platform/Result.h"
#include "platform/SystemError.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmere {

struct DirectoryChanges {
    // The entries the events named, in the order they came (a name may repeat).
    std::vector<std::string> names;
    // Events were lost (the queue overflowed): anything in the folder may have changed.
    bool overflowed = false;
    // The folder itself was removed, moved or unmounted: the watch has ended.
    bool folderGone = false;
};

// Watches until destroyed.
class DirectoryWatch {
public:
    virtual ~DirectoryWatch() = default;
};

class DirectoryWatcher {
public:
    using Handler = std::function<void(const DirectoryChanges&)>;

    virtual ~DirectoryWatcher() = default;

    // Starts watching `folder`. `changed` runs on a thread of the watcher's own
    // (never the caller's), with what a burst of events named; never after the
    // returned watch is destroyed.
    virtual Result<std::unique_ptr<DirectoryWatch>, SystemError> watch(const std::filesystem::path& folder,
                                                                       Handler changed) = 0;
};

}  // namespace quillmere

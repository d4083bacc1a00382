#pragma once

// Tells when another program changed one file. Editors write a file in
// several steps, so a burst of changes is reported once, after none came for
// a moment. Editors (and this program) save by writing a new file and renaming
// it over the old one, which ends a watch on the old file: the new one is
// watched as soon as it is there, and while there is no file its folder is
// watched until it comes back.

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"

#include <QFileSystemWatcher>

#include <chrono>
#include <filesystem>
#include <functional>

namespace quillmere {

class MeetingFileWatch {
public:
    static constexpr Duration kSettle = std::chrono::milliseconds(150);

    // Watches `file` from now on; `changed` runs on `loop` once a burst of
    // changes settled.
    MeetingFileWatch(MainLoop& loop, std::filesystem::path file, std::function<void()> changed);
    MeetingFileWatch(const MeetingFileWatch&) = delete;
    MeetingFileWatch& operator=(const MeetingFileWatch&) = delete;

    // A change was seen and is not reported yet.
    bool isChangePending() const { return settleTimer_.active(); }
    // The owner reads the file now, which covers the changes seen so far:
    // they are not reported.
    void dropPendingChange();

private:
    void watch();
    void sawChange();

    MainLoop& loop_;
    std::filesystem::path file_;
    std::function<void()> changed_;
    QFileSystemWatcher watcher_;
    ScopedTimer settleTimer_;
    Lifetime lifetime_;
};

}  // namespace quillmere

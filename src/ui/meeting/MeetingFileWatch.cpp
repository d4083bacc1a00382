/*
 * Reports changes to one file once they settle. The watcher's file and folder signals both go to
 * sawChange, which renews the watch and restarts one delayed call. Only when that call fires with
 * no change in between does it watch again and run the owner's callback.
 */
#include "ui/meeting/MeetingFileWatch.h"

namespace quillmere {

MeetingFileWatch::MeetingFileWatch(MainLoop& loop, std::filesystem::path file, std::function<void()> changed)
    : loop_(loop), file_(std::move(file)), changed_(std::move(changed)) {
    QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, &watcher_, [this] { sawChange(); });
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, &watcher_, [this] { sawChange(); });
    watch();
}

void MeetingFileWatch::dropPendingChange() { settleTimer_.reset(); }

void MeetingFileWatch::watch() {
    const QString file = QString::fromStdString(file_.string());
    const QString folder = QString::fromStdString(file_.parent_path().string());
    // A file replaced by renaming leaves the watch list; it is watched again
    // once it is back.
    if (std::filesystem::exists(file_)) {
        if (!watcher_.files().contains(file)) watcher_.addPath(file);
        // While the file exists its folder is dropped, so only changes to the file itself restart
        // the wait.
        if (watcher_.directories().contains(folder)) watcher_.removePath(folder);
    } else if (!watcher_.directories().contains(folder)) {
        watcher_.addPath(folder);
    }
}

void MeetingFileWatch::sawChange() {
    watch();
    // Each change restarts the wait.
    settleTimer_ = ScopedTimer(loop_, loop_.postDelayed(kSettle, lifetime_.guard([this] {
        settleTimer_.reset();
        watch();
        changed_();
    })));
}

}  // namespace quillmere

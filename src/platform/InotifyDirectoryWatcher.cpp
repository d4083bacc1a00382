#include "platform/InotifyDirectoryWatcher.h"

#include "platform/FileDescriptor.h"
#include "platform/Log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace quillmere {
namespace {

const Logger log("DirectoryWatch");

// IN_CLOSE_WRITE rather than IN_MODIFY: a file being written is reported
// once, when its writer is done. An atomic replace arrives as IN_MOVED_TO.
constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr std::uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

class InotifyWatch final : public DirectoryWatch {
public:
    InotifyWatch(FileDescriptor inotify, FileDescriptor wake, DirectoryWatcher::Handler changed)
        : inotify_(std::move(inotify)), wake_(std::move(wake)), changed_(std::move(changed)) {
        thread_ = std::thread([this] { run(); });
    }

    ~InotifyWatch() override {
        const std::uint64_t one = 1;
        // An eventfd write of 1 cannot block or fail short of a full counter.
        while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {}
        thread_.join();
    }

    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

private:
    void run() {
        alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
        for (;;) {
            std::array<pollfd, 2> fds{pollfd{inotify_.get(), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                log.error("Waiting for folder changes failed: {}", SystemError{errno}.description());
                return;
            }
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;

            DirectoryChanges changes;
            // Everything queued now, so that a burst comes as one notice.
            for (;;) {
                const ssize_t count = ::read(inotify_.get(), buffer.data(), buffer.size());
                if (count < 0) {
                    if (errno == EINTR) continue;
                    if (errno != EAGAIN) {
                        log.error("Reading folder changes failed: {}", SystemError{errno}.description());
                        changes.overflowed = true;
                    }
                    break;
                }
                if (count == 0) break;
                for (size_t offset = 0; offset < static_cast<size_t>(count);) {
                    inotify_event event{};
                    std::memcpy(&event, buffer.data() + offset, sizeof event);
                    const char* name = buffer.data() + offset + sizeof(inotify_event);
                    offset += sizeof(inotify_event) + event.len;
                    if ((event.mask & IN_Q_OVERFLOW) != 0) changes.overflowed = true;
                    if ((event.mask & (kFolderEvents | IN_IGNORED)) != 0) changes.folderGone = true;
                    if (event.len > 0) changes.names.emplace_back(name, ::strnlen(name, event.len));
                }
            }
            if (!changes.names.empty() || changes.overflowed || changes.folderGone) changed_(changes);
            if (changes.folderGone) return;
        }
    }

    FileDescriptor inotify_;
    FileDescriptor wake_;
    DirectoryWatcher::Handler changed_;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<DirectoryWatch>, SystemError> InotifyDirectoryWatcher::watch(const std::filesystem::path& folder,
                                                                                    Handler changed) {
    FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.isOpen()) return fail(SystemError{errno});
    // IN_ONLYDIR: a folder replaced by a file is refused rather than watched as one.
    if (::inotify_add_watch(inotify.get(), folder.c_str(), kEntryEvents | kFolderEvents | IN_ONLYDIR) < 0) {
        return fail(SystemError{errno});
    }
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.isOpen()) return fail(SystemError{errno});
    return std::unique_ptr<DirectoryWatch>(
        std::make_unique<InotifyWatch>(std::move(inotify), std::move(wake), std::move(changed)));
}

}  // namespace quillmere

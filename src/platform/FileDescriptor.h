#pragma once

// Owns a file descriptor: closed when the owner goes, or earlier by close(),
// which returns close(2)'s result for callers that must know a write landed.
// Move-only; release() hands the descriptor over without closing it.

#include <unistd.h>

#include <utility>

namespace quillmere {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.release();
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // The descriptor, no longer owned: the caller closes it.
    int release() { return std::exchange(fd_, -1); }
    // 0 when nothing was open.
    int close() {
        int result = 0;
        if (fd_ >= 0) result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_ = -1;
};

}  // namespace quillmere

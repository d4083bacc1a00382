/*
 * Move-only owner of one libsndfile handle. The destructor, reset and move assignment each close
 * any handle already held, and a move leaves the source empty, so each SNDFILE is closed by
 * exactly one owner.
 */
#pragma once

// Owns one libsndfile handle and closes it.

#include <sndfile.h>

#include <utility>

namespace quillmere {

class SndFileHandle {
public:
    SndFileHandle() = default;
    explicit SndFileHandle(SNDFILE* file) : file_(file) {}
    ~SndFileHandle() { reset(); }
    SndFileHandle(SndFileHandle&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    SndFileHandle& operator=(SndFileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            file_ = std::exchange(other.file_, nullptr);
        }
        return *this;
    }
    SndFileHandle(const SndFileHandle&) = delete;
    SndFileHandle& operator=(const SndFileHandle&) = delete;

    SNDFILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // The pointer is cleared after sf_close, so a second reset, or the destructor after a reset,
    // closes nothing.
    void reset() {
        if (file_ != nullptr) sf_close(file_);
        file_ = nullptr;
    }

private:
    SNDFILE* file_ = nullptr;
};

}  // namespace quillmere

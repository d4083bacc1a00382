// The descriptor owner: exactly one owner closes, once.

#include "platform/FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

namespace quillmere {
namespace {

int openDevNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, ClosesWhenItsOwnerGoes) {
    int raw = -1;
    {
        const FileDescriptor fd(openDevNull());
        raw = fd.get();
        ASSERT_TRUE(fd.isOpen());
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));
}

TEST(FileDescriptor, AMoveHandsOverOwnership) {
    FileDescriptor first(openDevNull());
    const int raw = first.get();
    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first.isOpen());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    EXPECT_EQ(second.get(), raw);
    first = FileDescriptor();
    EXPECT_TRUE(isOpen(raw));

    // Assigning over an open descriptor closes it.
    FileDescriptor third(openDevNull());
    const int replaced = third.get();
    third = std::move(second);
    EXPECT_FALSE(isOpen(replaced));
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(isOpen(raw));
}

TEST(FileDescriptor, ReleaseLeavesTheDescriptorOpen) {
    int raw = -1;
    {
        FileDescriptor fd(openDevNull());
        raw = fd.release();
        EXPECT_FALSE(fd.isOpen());
    }
    EXPECT_TRUE(isOpen(raw));
    ::close(raw);
}

TEST(FileDescriptor, CloseReportsWhatCloseSaid) {
    FileDescriptor fd(openDevNull());
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd.isOpen());
    EXPECT_EQ(fd.close(), 0);  // nothing left to close

    // A descriptor someone else closed already: close(2) fails, and says so.
    const int raw = openDevNull();
    ::close(raw);
    FileDescriptor stale(raw);
    errno = 0;
    EXPECT_EQ(stale.close(), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace quillmere

#pragma once

// Unix-domain sockets between processes of one user: a private folder for
// the socket file, the checks a client makes before it trusts a socket file,
// and the peer's credentials as the kernel reports them (SO_PEERCRED), which
// no process can forge.

#include "platform/FileDescriptor.h"
#include "platform/Result.h"

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace quillmere {

struct LocalSocketError {
    std::string message;
    const std::string& description() const { return message; }
};

// Creates `folder` (mode 0700) when missing and makes sure that it is a real
// folder (not a symbolic link) owned by `user` that nobody else can enter:
// group and other read and search permissions found on it are removed. An
// error when it is someone else's, not a folder, or shared (writable by
// others or sticky, as /tmp): such a folder is left as it is.
Result<void, LocalSocketError> preparePrivateFolder(const std::filesystem::path& folder, uid_t user);

// An error unless `path` is a socket (not a link to one) owned by `user` in a
// folder owned by `user` that no one else may write to.
Result<void, LocalSocketError> checkOwnSocketFile(const std::filesystem::path& path, uid_t user);

// The user id of the process at the other end of a connected Unix socket.
Result<uid_t, LocalSocketError> peerUser(int socket);

// A connected stream socket to `path`; the error carries errno in `code`
// (ENOENT, ECONNREFUSED: nobody listens there).
struct LocalConnectError {
    int code = 0;
    std::string message;
    const std::string& description() const { return message; }
};
Result<FileDescriptor, LocalConnectError> connectLocalSocket(const std::filesystem::path& path);

}  // namespace quillmere

#include "platform/LocalSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace quillmere {
namespace {

std::string systemMessage(std::string_view what, const std::filesystem::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

Result<void, LocalSocketError> preparePrivateFolder(const std::filesystem::path& folder, uid_t user) {
    if (folder.has_parent_path()) {
        std::error_code ignored;
        std::filesystem::create_directories(folder.parent_path(), ignored);
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(LocalSocketError{systemMessage("cannot create", folder, errno)});
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(LocalSocketError{systemMessage("cannot read", folder, errno)});
    if (!S_ISDIR(info.st_mode)) return fail(LocalSocketError{folder.string() + " is not a folder"});
    if (info.st_uid != user) {
        return fail(LocalSocketError{folder.string() + " belongs to user " + std::to_string(info.st_uid)});
    }
    if ((info.st_mode & (S_ISVTX | S_IWGRP | S_IWOTH)) != 0) {
        // A shared folder such as /tmp: not ours to close.
        return fail(LocalSocketError{folder.string() + " is shared with other users"});
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), info.st_mode & 0700) != 0) {
        return fail(LocalSocketError{systemMessage("cannot make private", folder, errno)});
    }
    return {};
}

Result<void, LocalSocketError> checkOwnSocketFile(const std::filesystem::path& path, uid_t user) {
    struct stat folder {};
    const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (::stat(parent.c_str(), &folder) != 0)
        return fail(LocalSocketError{systemMessage("cannot read", parent, errno)});
    if (folder.st_uid != user || (folder.st_mode & 022) != 0) {
        return fail(LocalSocketError{parent.string() + " may be changed by another user"});
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return fail(LocalSocketError{systemMessage("cannot read", path, errno)});
    if (!S_ISSOCK(info.st_mode)) return fail(LocalSocketError{path.string() + " is not a socket"});
    if (info.st_uid != user) {
        return fail(LocalSocketError{path.string() + " belongs to user " + std::to_string(info.st_uid)});
    }
    return {};
}

Result<uid_t, LocalSocketError> peerUser(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return fail(LocalSocketError{std::string("no peer credentials: ") + std::strerror(errno)});
    }
    return credentials.uid;
}

Result<FileDescriptor, LocalConnectError> connectLocalSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        return fail(LocalConnectError{ENAMETOOLONG, "socket path too long: " + text});
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isOpen()) return fail(LocalConnectError{errno, std::string("socket: ") + std::strerror(errno)});
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(LocalConnectError{errno, systemMessage("cannot connect to", path, errno)});
    return socket;
}

}  // namespace quillmere

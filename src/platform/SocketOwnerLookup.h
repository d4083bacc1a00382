#pragma once

// Who is at the other end of a local TCP connection. A server that accepted a
// loopback connection asks which user owns the client's socket, so that it can
// serve only its own user; KernelSocketOwnerLookup asks the kernel, tests use
// a fake.

#include "platform/Result.h"

#include <array>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace quillmere {

struct TcpEndpoint {
    // AF_INET or AF_INET6.
    int family = 0;
    // Network byte order; an IPv4 address fills the first four bytes.
    std::array<std::uint8_t, 16> address{};
    // Host byte order.
    std::uint16_t port = 0;

    static TcpEndpoint ipv4(std::uint32_t hostOrderAddress, std::uint16_t port);
    bool operator==(const TcpEndpoint&) const = default;
};

struct SocketOwnerError {
    std::string message;
    const std::string& description() const { return message; }
};

class SocketOwnerLookup {
public:
    virtual ~SocketOwnerLookup() = default;
    // The uid owning the peer socket of an accepted connection whose own ends
    // are `local` (the server's) and `remote` (the client's): the socket whose
    // address is `remote` and whose peer is `local`. Called from any thread.
    virtual Result<uid_t, SocketOwnerError> peerOwner(const TcpEndpoint& local, const TcpEndpoint& remote) = 0;
};

}  // namespace quillmere

#pragma once

// Finds a TCP socket's owner in the kernel's socket table: first by an exact
// netlink sock_diag query, and where that facility is missing (a kernel
// without the inet_diag module, a sandbox that forbids netlink) by reading
// /proc/net/tcp or /proc/net/tcp6.
//
// Only a live connection counts: a listener that happens to hold the address,
// or a socket in TIME_WAIT (which has no owner any more), is "not found".

#include "platform/SocketOwnerLookup.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmere {

struct KernelSocketOwnerLookupOptions {
    bool useNetlink = true;
    // Where tcp and tcp6 are read from when netlink cannot answer.
    std::filesystem::path procNet = "/proc/net";
};

class KernelSocketOwnerLookup final : public SocketOwnerLookup {
public:
    explicit KernelSocketOwnerLookup(KernelSocketOwnerLookupOptions options = {});

    Result<uid_t, SocketOwnerError> peerOwner(const TcpEndpoint& local, const TcpEndpoint& remote) override;

    // The owner of the connected socket whose address is `self` and whose peer
    // is `peer`, in a /proc/net/tcp or tcp6 table; nullopt when it has no such row.
    static std::optional<uid_t> ownerInProcTable(std::string_view table, const TcpEndpoint& self,
                                                 const TcpEndpoint& peer);

private:
    const KernelSocketOwnerLookupOptions options_;
};

}  // namespace quillmere

#include "platform/KernelSocketOwnerLookup.h"

#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quillmere {

namespace {

// Rows that have an address but no owner: a listener that holds the peer's
// address, a connection that has ended (TIME_WAIT reports uid 0, which must
// not pass for root), and a half-open server-side request.
bool isOwnedConnectionState(unsigned state) {
    return state != TCP_LISTEN && state != TCP_TIME_WAIT && state != 12 /* TCP_NEW_SYN_RECV */;
}

// A server's end of a connection it has not accepted yet has no inode; kernels
// before 6.x report its owner as root then, which must not pass for root:
// the owner is not known until the server accepts.
bool isUnacceptedOnOlderKernel(unsigned uid, unsigned long inode) { return uid == 0 && inode == 0; }

size_t addressBytes(int family) { return family == AF_INET6 ? 16 : 4; }

bool sameAddress(const TcpEndpoint& endpoint, const void* bytes) {
    return std::memcmp(endpoint.address.data(), bytes, addressBytes(endpoint.family)) == 0;
}

// An IPv6 socket that talks to an IPv4 address (a dual-stack client) shows
// the address as ::ffff:a.b.c.d.
TcpEndpoint mappedToIPv6(const TcpEndpoint& endpoint) {
    if (endpoint.family != AF_INET) return endpoint;
    TcpEndpoint mapped;
    mapped.family = AF_INET6;
    mapped.address[10] = 0xff;
    mapped.address[11] = 0xff;
    std::memcpy(mapped.address.data() + 12, endpoint.address.data(), 4);
    mapped.port = endpoint.port;
    return mapped;
}

bool isExactly(const inet_diag_msg& found, const TcpEndpoint& self, const TcpEndpoint& peer) {
    if (found.idiag_family != self.family) {
        if (self.family != AF_INET || found.idiag_family != AF_INET6) return false;
        return isExactly(found, mappedToIPv6(self), mappedToIPv6(peer));
    }
    return ntohs(found.id.idiag_sport) == self.port && ntohs(found.id.idiag_dport) == peer.port &&
           sameAddress(self, found.id.idiag_src) && sameAddress(peer, found.id.idiag_dst);
}

struct NetlinkAnswer {
    std::optional<uid_t> owner;  // empty: the kernel knows no such connection
};

// nullopt when netlink cannot be asked at all (then /proc is read instead).
std::optional<NetlinkAnswer> askNetlink(const TcpEndpoint& self, const TcpEndpoint& peer, int& error) {
    const FileDescriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (socket.get() < 0) {
        error = errno;
        return std::nullopt;
    }
    timeval timeout{1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = static_cast<std::uint8_t>(self.family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    // The kernel looks the socket up as for a packet it received: "src" is
    // the socket's own end, "dst" its peer.
    request.body.id.idiag_sport = htons(self.port);
    request.body.id.idiag_dport = htons(peer.port);
    std::memcpy(request.body.id.idiag_src, self.address.data(), addressBytes(self.family));
    std::memcpy(request.body.id.idiag_dst, peer.address.data(), addressBytes(peer.family));
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) <
        0) {
        error = errno;
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t received = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return std::nullopt;
        }
        const size_t size = static_cast<size_t>(received);
        const size_t headerSize = NLMSG_ALIGN(sizeof(nlmsghdr));
        for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
            const auto* message = reinterpret_cast<const nlmsghdr*>(buffer + offset);
            if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size - offset) break;
            const char* payload = buffer + offset + headerSize;
            const size_t payloadSize = message->nlmsg_len - std::min<size_t>(message->nlmsg_len, headerSize);
            offset += NLMSG_ALIGN(message->nlmsg_len);
            if (message->nlmsg_type == NLMSG_ERROR && payloadSize >= sizeof(nlmsgerr)) {
                const auto* failure = reinterpret_cast<const nlmsgerr*>(payload);
                if (failure->error == -ENOENT) return NetlinkAnswer{};
                error = -failure->error;
                return std::nullopt;
            }
            if (message->nlmsg_type == NLMSG_DONE) return NetlinkAnswer{};
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || payloadSize < sizeof(inet_diag_msg)) continue;
            const auto* found = reinterpret_cast<const inet_diag_msg*>(payload);
            // The lookup falls back to listeners; only the exact connection counts.
            if (!isExactly(*found, self, peer) || !isOwnedConnectionState(found->idiag_state)) return NetlinkAnswer{};
            if (isUnacceptedOnOlderKernel(found->idiag_uid, found->idiag_inode)) return NetlinkAnswer{};
            return NetlinkAnswer{found->idiag_uid};
        }
    }
}

std::optional<std::uint32_t> parseHex(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints
// each 32-bit word of the address as a number in the machine's byte order.
std::optional<TcpEndpoint> parseProcEndpoint(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view hexAddress = text.substr(0, colon);
    TcpEndpoint endpoint;
    if (hexAddress.size() == 8) {
        endpoint.family = AF_INET;
    } else if (hexAddress.size() == 32) {
        endpoint.family = AF_INET6;
    } else {
        return std::nullopt;
    }
    for (size_t word = 0; word * 8 < hexAddress.size(); ++word) {
        const auto value = parseHex(hexAddress.substr(word * 8, 8));
        if (!value) return std::nullopt;
        std::memcpy(endpoint.address.data() + word * 4, &*value, 4);
    }
    const auto port = parseHex(text.substr(colon + 1));
    if (!port || *port > 0xffff) return std::nullopt;
    endpoint.port = static_cast<std::uint16_t>(*port);
    return endpoint;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ') ++at;
        if (at > start) out.push_back(line.substr(start, at - start));
    }
    return out;
}

std::string describe(const TcpEndpoint& endpoint) {
    char text[INET6_ADDRSTRLEN] = "?";
    ::inet_ntop(endpoint.family, endpoint.address.data(), text, sizeof text);
    return std::string(text) + ":" + std::to_string(endpoint.port);
}

}  // namespace

TcpEndpoint TcpEndpoint::ipv4(std::uint32_t hostOrderAddress, std::uint16_t port) {
    TcpEndpoint endpoint;
    endpoint.family = AF_INET;
    const std::uint32_t networkOrder = htonl(hostOrderAddress);
    std::memcpy(endpoint.address.data(), &networkOrder, 4);
    endpoint.port = port;
    return endpoint;
}

KernelSocketOwnerLookup::KernelSocketOwnerLookup(KernelSocketOwnerLookupOptions options)
    : options_(std::move(options)) {}

std::optional<uid_t> KernelSocketOwnerLookup::ownerInProcTable(std::string_view table, const TcpEndpoint& self,
                                                               const TcpEndpoint& peer) {
    size_t at = table.find('\n');  // the first line holds the column names
    while (at != std::string_view::npos && at < table.size()) {
        const size_t end = table.find('\n', at + 1);
        const std::string_view line =
            table.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
        at = end;
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
        const auto columns = fields(line);
        if (columns.size() < 10) continue;
        const auto own = parseProcEndpoint(columns[1]);
        const auto other = parseProcEndpoint(columns[2]);
        const auto state = parseHex(columns[3]);
        if (!own || !other || !state || *own != self || *other != peer || !isOwnedConnectionState(*state)) continue;
        uid_t uid = 0;
        const auto [uidEnd, error] = std::from_chars(columns[7].data(), columns[7].data() + columns[7].size(), uid);
        if (error != std::errc() || uidEnd != columns[7].data() + columns[7].size()) return std::nullopt;
        if (isUnacceptedOnOlderKernel(uid, columns[9] == "0" ? 0 : 1)) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

Result<uid_t, SocketOwnerError> KernelSocketOwnerLookup::peerOwner(const TcpEndpoint& local,
                                                                   const TcpEndpoint& remote) {
    if ((local.family != AF_INET && local.family != AF_INET6) || local.family != remote.family) {
        return fail(SocketOwnerError{"not a TCP/IP connection"});
    }
    std::string netlinkProblem;
    if (options_.useNetlink) {
        int error = 0;
        if (auto answer = askNetlink(remote, local, error)) {
            if (answer->owner) return *answer->owner;
            return fail(SocketOwnerError{"no socket " + describe(remote) + " connected to " + describe(local)});
        }
        netlinkProblem = std::string("sock_diag: ") + std::strerror(error) + "; ";
    }
    if (local.family == AF_INET) {
        const auto v4Table = readFile(options_.procNet / "tcp");
        if (!v4Table) return fail(SocketOwnerError{netlinkProblem + v4Table.error().description()});
        if (auto owner = ownerInProcTable(*v4Table, remote, local)) return *owner;
    }
    // A dual-stack client's socket is listed with the IPv6 ones.
    const auto v6Table = readFile(options_.procNet / "tcp6");
    if (v6Table) {
        if (auto owner = ownerInProcTable(*v6Table, mappedToIPv6(remote), mappedToIPv6(local))) return *owner;
    } else if (local.family == AF_INET6) {
        return fail(SocketOwnerError{netlinkProblem + v6Table.error().description()});
    }
    return fail(SocketOwnerError{netlinkProblem + "no socket " + describe(remote) + " connected to " + describe(local) +
                                 " in " + options_.procNet.string()});
}

}  // namespace quillmere

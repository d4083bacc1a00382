// The owner of a connection's client socket, from the kernel and from
// /proc/net tables.

#include "platform/KernelSocketOwnerLookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// Owns one descriptor and closes it on destruction unless it is negative, as socket() returns on
// failure. Copying is deleted so no descriptor is closed twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// sockaddr_in holds address and port in network byte order, while TcpEndpoint::ipv4 takes them in
// host order, as with INADDR_LOOPBACK below.
TcpEndpoint endpointOf(const sockaddr_in& address) {
    return TcpEndpoint::ipv4(ntohl(address.sin_addr.s_addr), ntohs(address.sin_port));
}

// A loopback connection made in this process: the server's end as accepted.
struct LoopbackConnection {
    // The listener binds to loopback with port 0, so the kernel picks a free port, which
    // getsockname reads back for connect. connect finishes the handshake before accept returns the
    // server's end. local is that end's address, and remote is the client's address as the server
    // sees it.
    LoopbackConnection() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener.get(), 1), 0);
        EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A pointer, because Socket can be neither copied nor moved and the descriptor exists only
        // after accept.
        accepted = std::make_unique<Socket>(::accept(listener.get(), nullptr, nullptr));
        sockaddr_in own{};
        sockaddr_in peer{};
        length = sizeof own;
        ::getsockname(accepted->get(), reinterpret_cast<sockaddr*>(&own), &length);
        length = sizeof peer;
        ::getpeername(accepted->get(), reinterpret_cast<sockaddr*>(&peer), &length);
        local = endpointOf(own);
        remote = endpointOf(peer);
    }

    // Members are built before the constructor body runs, so both sockets already exist when it
    // binds and connects.
    Socket listener{::socket(AF_INET, SOCK_STREAM, 0)};
    Socket client{::socket(AF_INET, SOCK_STREAM, 0)};
    std::unique_ptr<Socket> accepted;
    TcpEndpoint local;
    TcpEndpoint remote;
};

TEST(KernelSocketOwnerLookup, FindsTheOwnerOfALiveConnectionBothWays) {
    LoopbackConnection connection;
    for (const bool netlink : {true, false}) {
        SCOPED_TRACE(netlink ? "sock_diag" : "/proc/net/tcp");
        KernelSocketOwnerLookup lookup(KernelSocketOwnerLookupOptions{netlink, "/proc/net"});
        // Asks who owns the peer end of the connection the server sees. Both ends belong to this
        // process, so the owner must be its effective uid.
        auto owner = lookup.peerOwner(connection.local, connection.remote);
        ASSERT_TRUE(owner) << owner.error().message;
        EXPECT_EQ(*owner, ::geteuid());
    }
}

TEST(KernelSocketOwnerLookup, AClientThatDoesNotExistHasNoOwner) {
    LoopbackConnection connection;
    TcpEndpoint stranger = connection.remote;
    // Any port other than the client's would do, so 1 is used unless the client is on 1.
    stranger.port = static_cast<std::uint16_t>(connection.remote.port == 1 ? 2 : 1);
    for (const bool netlink : {true, false}) {
        SCOPED_TRACE(netlink ? "sock_diag" : "/proc/net/tcp");
        KernelSocketOwnerLookup lookup(KernelSocketOwnerLookupOptions{netlink, "/proc/net"});
        EXPECT_FALSE(lookup.peerOwner(connection.local, stranger).ok());
        // Default endpoints carry no address family, so the lookup must fail for them too.
        EXPECT_FALSE(lookup.peerOwner(TcpEndpoint{}, TcpEndpoint{}).ok()) << "no address family";
    }
}

TEST(KernelSocketOwnerLookup, ReadsProcTablesWhenNetlinkIsNotUsed) {
    const fs::path folder = fs::temp_directory_path() / ("quillmere-procnet-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // 127.0.0.1:41000 -> 127.0.0.1:19876 owned by 1000; the server's end by 0.
    std::ofstream(folder / "tcp")
        << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
           "   0: 0100007F:4D24 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
           "   1: 0100007F:A028 0100007F:4DA4 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
           "   2: 0100007F:4DA4 0100007F:A028 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n";
    KernelSocketOwnerLookup lookup(KernelSocketOwnerLookupOptions{false, folder});
    const auto server = TcpEndpoint::ipv4(INADDR_LOOPBACK, 19876);
    const auto client = TcpEndpoint::ipv4(INADDR_LOOPBACK, 41000);
    // Of the three rows, only the one whose local end is the client and whose remote end is the
    // server matches. It gives 1000, not the 0 of the listener or of the server's end.
    auto owner = lookup.peerOwner(server, client);
    ASSERT_TRUE(owner) << owner.error().message;
    EXPECT_EQ(*owner, 1000u);
    // Tables that cannot be read refuse, never pass.
    KernelSocketOwnerLookup missing(KernelSocketOwnerLookupOptions{false, folder / "absent"});
    EXPECT_FALSE(missing.peerOwner(server, client).ok());
    fs::remove_all(folder);
}

TEST(KernelSocketOwnerLookup, ProcTableRows) {
    const auto server = TcpEndpoint::ipv4(INADDR_LOOPBACK, 19876);
    const auto client = TcpEndpoint::ipv4(INADDR_LOOPBACK, 41000);
    const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
    auto row = [](const std::string& local, const std::string& remote, const std::string& state,
                  const std::string& uid) {
        return "   7: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " + uid +
               "        0 99 1\n";
    };
    struct Case {
        std::string name;
        std::string table;
        std::optional<uid_t> expected;
    };
    const std::vector<Case> cases = {
        {"established", row("0100007F:A028", "0100007F:4DA4", "01", "1000"), 1000},
        {"client closed, server not yet", row("0100007F:A028", "0100007F:4DA4", "08", "1000"), 1000},
        {"time-wait rows have no owner", row("0100007F:A028", "0100007F:4DA4", "06", "0"), std::nullopt},
        {"a listener on the address", row("0100007F:A028", "00000000:0000", "0A", "1000"), std::nullopt},
        {"another peer port", row("0100007F:A028", "0100007F:4DA5", "01", "1000"), std::nullopt},
        {"another address", row("0200007F:A028", "0100007F:4DA4", "01", "1000"), std::nullopt},
        {"broken uid", row("0100007F:A028", "0100007F:4DA4", "01", "x"), std::nullopt},
        {"root's own connection", row("0100007F:A028", "0100007F:4DA4", "01", "0"), 0},
        // A server's end before its accept, on kernels that report no owner for it.
        {"no inode, no owner",
         "   7: 0100007F:A028 0100007F:4DA4 01 00000000:00000000 00:00000000 00000000 0        0 0 1\n", std::nullopt},
        {"short row", "   7: 0100007F:A028 0100007F:4DA4 01\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ownerInProcTable takes the client before the server, the reverse of peerOwner.
        // Established and close-wait rows with a numeric uid and a nonzero inode match. Time-wait
        // rows, listeners and short rows do not, and a uid of 0 is returned as 0 rather than
        // treated as absent.
        EXPECT_EQ(KernelSocketOwnerLookup::ownerInProcTable(header + c.table, client, server), c.expected);
    }

    // tcp6 rows: ::1 and a dual-stack client's ::ffff:127.0.0.1.
    TcpEndpoint v6Server;
    v6Server.family = AF_INET6;
    v6Server.address[15] = 1;
    v6Server.port = 19876;
    TcpEndpoint v6Client = v6Server;
    v6Client.port = 41000;
    // tcp6 rows hold the address as 32 hex digits. The row text is the kernel's form of the
    // loopback address built above, and the match yields that row's uid, 1001.
    EXPECT_EQ(
        KernelSocketOwnerLookup::ownerInProcTable(header + row("00000000000000000000000001000000:A028",
                                                               "00000000000000000000000001000000:4DA4", "01", "1001"),
                                                  v6Client, v6Server),
        1001u);
    TcpEndpoint mappedServer;
    mappedServer.family = AF_INET6;
    mappedServer.address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    mappedServer.port = 19876;
    TcpEndpoint mappedClient = mappedServer;
    mappedClient.port = 41000;
    // The IPv4-mapped address is looked up as an IPv6 one in tcp6 form, yielding uid 1002.
    EXPECT_EQ(
        KernelSocketOwnerLookup::ownerInProcTable(header + row("0000000000000000FFFF00000100007F:A028",
                                                               "0000000000000000FFFF00000100007F:4DA4", "01", "1002"),
                                                  mappedClient, mappedServer),
        1002u);
}

}  // namespace
}  // namespace quillmere

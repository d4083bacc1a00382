#include "api/ApiClient.h"

#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/KernelSocketOwnerLookup.h"
#include "platform/LocalSocket.h"
#include "platform/Utf8Text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll treats a negative timeout as "wait forever"; once the deadline has
// passed, poll only checks readiness and a zero result becomes a timeout.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

ApiClientError connectionError(std::string detail) { return {ApiClientError::Kind::connection, std::move(detail)}; }

ApiClientError noInstance(std::string detail) { return {ApiClientError::Kind::noInstance, std::move(detail)}; }

std::string loopbackName(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Keeps both ends of the connection because the owner lookup identifies the server's socket by
// this exact pair of endpoints.
struct TcpConnection {
    FileDescriptor socket;
    TcpEndpoint localEnd;
    TcpEndpoint serverEnd;
};

// refused is set only for ECONNREFUSED; sendApiRequest treats that case as a possibly stale port
// file and any other failure as a plain connection error.
struct TcpConnectError {
    bool refused = false;  // nobody listens on the port
    ApiClientError error;
};

Result<TcpConnection, TcpConnectError> connectLoopback(std::uint16_t port) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs started with exec.
    TcpConnection connection{FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), {}, {}};
    if (!connection.socket.isOpen()) return fail(TcpConnectError{false, connectionError(std::strerror(errno))});
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Always the loopback address, so the port file can choose a port but never a host.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(connection.socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        return fail(TcpConnectError{error == ECONNREFUSED, connectionError(std::strerror(error))});
    }
    sockaddr_in own{};
    socklen_t size = sizeof own;
    if (::getsockname(connection.socket.get(), reinterpret_cast<sockaddr*>(&own), &size) != 0) {
        return fail(TcpConnectError{false, connectionError(std::strerror(errno))});
    }
    connection.localEnd = TcpEndpoint::ipv4(ntohl(own.sin_addr.s_addr), ntohs(own.sin_port));
    connection.serverEnd = TcpEndpoint::ipv4(INADDR_LOOPBACK, port);
    return connection;
}

// The user owning the server's end of `connection`. The kernel lists that
// end once it has completed the connection, which a busy server's backlog can
// delay for a moment.
Result<uid_t, SocketOwnerError> serverUser(SocketOwnerLookup& owners, const TcpConnection& connection, Duration wait) {
    // The lookup runs at least once even when wait is zero. It retries after 1, 2, 4, … ms pauses
    // capped at 50 ms, and returns the last failed lookup once the wait runs out.
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        auto owner = owners.peerOwner(connection.localEnd, connection.serverEnd);
        if (owner || Clock::now() >= until) return owner;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Connection: close makes the server end the connection after its answer, and exchangeOn relies on
// that close as the end of the reply. Content-Length counts the body's bytes, and a request
// without a body ends with the blank line alone.
std::string requestBytes(std::string_view host, std::string_view method, std::string_view path,
                         const std::optional<std::string>& body) {
    std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
    request += "Host: " + std::string(host) + "\r\n";
    request += "User-Agent: quillmere-cli\r\nAccept: application/json\r\nConnection: close\r\n";
    if (body) {
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n";
        request += *body;
    } else {
        request += "\r\n";
    }
    return request;
}

// Sends `bytes` on a connected socket and reads the answer until the server
// closes the connection.
Result<std::string, ApiClientError> exchangeOn(int socket, std::string_view bytes, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Each poll gets only the time left until the shared deadline, so a server that stops
        // reading cannot stall the client past it.
        pollfd ready{socket, POLLOUT, 0};
        if (::poll(&ready, 1, millisecondsLeft(deadline)) <= 0)
            return fail(ApiClientError{ApiClientError::Kind::timeout, {}});
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE, which would end the command-line process.
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            // Any other send error stops sending but not reading.
            break;  // the server may have answered early (413, 403): read what it sent
        }
        sent += static_cast<size_t>(n);
    }
    std::string received;
    char buffer[16384];
    for (;;) {
        pollfd ready{socket, POLLIN, 0};
        // Zero means the deadline ran out; EINTR retries with the recomputed remaining time.
        const int polled = ::poll(&ready, 1, millisecondsLeft(deadline));
        if (polled == 0) return fail(ApiClientError{ApiClientError::Kind::timeout, {}});
        if (polled < 0) {
            if (errno == EINTR) continue;
            return fail(connectionError(std::strerror(errno)));
        }
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        // A zero-byte read is the server's orderly close, which ends the answer.
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // An error after some bytes have arrived keeps what was read and leaves parseApiReply
            // to judge it; an error before any byte is a connection error.
            if (!received.empty()) break;
            return fail(connectionError(std::strerror(errno)));
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    return received;
}

// Transport failures pass through unchanged; only bytes that were actually received reach the
// parser.
Result<ApiReply, ApiClientError> exchangeAndParse(int socket, const std::string& bytes, Clock::time_point deadline) {
    auto raw = exchangeOn(socket, bytes, deadline);
    if (!raw.ok()) return fail(std::move(raw).error());
    return parseApiReply(*raw);
}

void removeStalePortFile(const std::filesystem::path& portFile, std::uint16_t port) {
    // Only if it still names the port that led nowhere: an instance starting
    // now may have published its own.
    auto text = readFile(portFile);
    // The comparison is exact: a file holding "8421" is removed after port 8421 led nowhere, one
    // holding "8422" is kept.
    if (text.ok() && *text == std::to_string(port)) {
        std::error_code ignored;
        std::filesystem::remove(portFile, ignored);
    }
}

}  // namespace

std::string ApiClientError::description() const {
    switch (kind) {
    case Kind::noInstance: return "Quillmere is not running (" + detail + ")";
    case Kind::connection: return "could not reach Quillmere: " + detail;
    case Kind::timeout: return "Quillmere did not answer in time";
    case Kind::badResponse: return "unexpected answer from Quillmere: " + detail;
    }
    // Reached only for a kind outside the four enumerators.
    return detail;
}

std::filesystem::path apiSocketFileNextTo(const std::filesystem::path& portFile) {
    return portFile.parent_path() / "api.sock";
}

ApiClientOptions ApiClientOptions::forPortFile(const std::filesystem::path& portFile) {
    ApiClientOptions options;
    options.portFile = portFile;
    options.socketFile = apiSocketFileNextTo(portFile);
    return options;
}

Result<std::uint16_t, ApiClientError> readApiPort(const std::filesystem::path& portFile) {
    auto text = readFile(portFile);
    // A missing or unreadable file means no instance is running, not a connection error.
    if (!text.ok()) return fail(noInstance("no port file at " + portFile.string()));
    auto port = parseInteger(*text);
    // Ports 0 and above 65535 are rejected; "70000" gives noInstance.
    if (!port || *port <= 0 || *port > 65535) return fail(noInstance("no port in " + portFile.string()));
    return static_cast<std::uint16_t>(*port);
}

Result<ApiReply, ApiClientError> sendApiRequest(const ApiClientOptions& options, std::string_view method,
                                                std::string_view path, const std::optional<std::string>& body) {
    // One deadline for the whole request, including the time spent waiting for the owner lookup.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(options.timeout);
    const uid_t user = options.user.value_or(::geteuid());

    // Whether nothing of ours answers on the socket, so that a port file
    // leading elsewhere is stale rather than a second way in.
    bool socketAbsent = true;
    // With no socket path the socket step is skipped and socketAbsent stays true, so a dead port
    // file may be removed.
    if (!options.socketFile.empty()) {
        auto connection = connectLocalSocket(options.socketFile);
        if (connection) {
            // Set as soon as anything answers on the socket, even when it turns out not to be the
            // user's, so the port file is then never deleted.
            socketAbsent = false;
            // A socket of someone else's (a link, another owner, a process of
            // another user behind it) is not ours: nothing is sent there.
            auto file = checkOwnSocketFile(options.socketFile, user);
            auto peer = peerUser(connection->get());
            // Only when both the file check and the peer's uid match does the request go over the
            // socket; otherwise it falls through to TCP without sending anything here.
            if (file && peer && *peer == user) {
                return exchangeAndParse(connection->get(), requestBytes("localhost", method, path, body), deadline);
            }
        } else {
            // Only ENOENT and ECONNREFUSED count as "nothing there"; any other error, such as
            // EACCES, leaves socketAbsent false and the port file in place.
            socketAbsent = connection.error().code == ENOENT || connection.error().code == ECONNREFUSED;
        }
    }

    auto port = readApiPort(options.portFile);
    if (!port.ok()) return fail(std::move(port).error());
    auto connection = connectLoopback(*port);
    if (!connection) {
        // A failure other than refusal is reported as it is, and the port file is left alone.
        if (!connection.error().refused) return fail(connection.error().error);
        // A live socket means the instance exists, so a refused port is only reported and the file
        // is kept.
        if (!socketAbsent) return fail(connectionError("nothing listens on " + loopbackName(*port)));
        removeStalePortFile(options.portFile, *port);
        return fail(noInstance("nothing listens on " + loopbackName(*port) + "; removed the stale port file"));
    }
    // An injected lookup takes precedence, which lets tests stand in for the kernel's socket
    // table.
    auto owners = options.socketOwners ? options.socketOwners : std::make_shared<KernelSocketOwnerLookup>();
    auto owner = serverUser(*owners, *connection, options.ownerWait);
    // When the owner cannot be found the port file is kept, because the cause may be slowness
    // rather than staleness.
    if (!owner) {
        return fail(connectionError("cannot tell who listens on " + loopbackName(*port) + " (" +
                                    owner.error().description() + "); nothing was sent"));
    }
    // Another user's program on the port receives nothing; its port file is removed only if no
    // socket of the user's answered either.
    if (*owner != user) {
        const std::string who = loopbackName(*port) + " belongs to user " + std::to_string(*owner);
        if (!socketAbsent) return fail(connectionError(who + "; nothing was sent"));
        removeStalePortFile(options.portFile, *port);
        return fail(noInstance(who + ", not to this one; nothing was sent and the stale port file was removed"));
    }
    return exchangeAndParse(connection->socket.get(), requestBytes(loopbackName(*port), method, path, body), deadline);
}

// Applies the same refused-versus-other split as sendApiRequest but checks no owner and removes no
// file.
Result<std::string, ApiClientError> exchangeRawBytes(std::uint16_t port, std::string_view bytes, Duration timeout) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    auto connection = connectLoopback(port);
    if (!connection) {
        if (connection.error().refused) {
            return fail(noInstance("nothing listens on " + loopbackName(port) + "; stale port file?"));
        }
        return fail(connection.error().error);
    }
    return exchangeOn(connection->socket.get(), bytes, deadline);
}

// Needs the "HTTP/1.1 " prefix, a blank line ending the head, and at least 12 bytes, so that the
// three status characters exist. For "HTTP/1.1 404 Not Found\r\n…" substr(9, 3) gives "404". The
// body is everything after the first blank line, and the header fields are not read.
Result<ApiReply, ApiClientError> parseApiReply(const std::string& text) {
    ApiReply reply;
    const size_t headEnd = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos || text.size() < 12) {
        return fail(ApiClientError{ApiClientError::Kind::badResponse, "no HTTP answer"});
    }
    auto status = parseInteger(std::string_view(text).substr(9, 3));
    if (!status) return fail(ApiClientError{ApiClientError::Kind::badResponse, "no status code"});
    reply.status = static_cast<int>(*status);
    reply.body = text.substr(headEnd + 4);
    return reply;
}

}  // namespace quillmere

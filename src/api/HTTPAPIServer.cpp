/*
 * Serves the local HTTP API on a loopback TCP port and, when a path is set, a private Unix socket,
 * using a pool of I/O threads. Each accepted connection is first checked against the served user
 * by asking who owns the client's end. Only then does a Session read the request and refuse it by
 * its head (Host, Origin, content type) or by size. A complete request is posted to the main loop,
 * where routeHTTPAPIRequest answers it under Core's mutex, and the bytes are posted back to the
 * connection's strand to be written before a short linger. Core is shared by the server object,
 * the I/O threads and main-loop jobs; the destructor marks it dead, stops the threads, and removes
 * the port file and socket file only while they are still this server's own.
 */
#include "api/HTTPAPIServer.h"

#include "api/ApiClient.h"
#include "api/HTTPAPIRouter.h"
#include "api/HTTPRequestReader.h"
#include "api/RefusedConnectionTally.h"
#include "platform/FileSystem.h"
#include "platform/KernelSocketOwnerLookup.h"
#include "platform/LocalSocket.h"
#include "platform/Log.h"
#include "platform/UserPaths.h"
#include "platform/Utf8Text.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quillmere {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

namespace {

const Logger log("HTTPServer");

// After the answer, what the client still sends is read and dropped for a
// moment, so that closing does not reset the connection before the client has
// read the answer.
constexpr auto kLingerTime = std::chrono::seconds(1);
// Cap on what the linger drains: once more than 1 MiB has arrived after the answer, the connection
// is closed at once rather than waiting out kLingerTime.
constexpr size_t kLingerBytes = 1024 * 1024;

// Lowercases ASCII letters only; every other byte, including non-ASCII, is kept, so the result
// does not depend on locale.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Turns an Asio endpoint into the form the socket-owner lookup takes: 4 address bytes for IPv4 or
// 16 for IPv6, copied to the front of out.address, with the port in host order.
TcpEndpoint toTcpEndpoint(const boost::asio::ip::tcp::endpoint& endpoint) {
    TcpEndpoint out;
    const auto address = endpoint.address();
    if (address.is_v4()) {
        out.family = AF_INET;
        const auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), out.address.begin());
    } else {
        out.family = AF_INET6;
        const auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), out.address.begin());
    }
    out.port = endpoint.port();
    return out;
}

bool isLoopbackName(std::string_view name) { return name == "127.0.0.1" || name == "localhost" || name == "[::1]"; }

// Checks only the shape, 1 to 5 ASCII digits, not the value: "99999" passes and "" fails.
bool isDecimal(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Splits "name[:port]" (name possibly a bracketed IPv6 address); false when
// the shape is wrong.
bool splitHostPort(std::string_view text, std::string_view& name, std::optional<std::string_view>& port) {
    // Examples: "[::1]:8080" gives name "[::1]" and port "8080"; "localhost" gives no port;
    // "[::1]x" fails because what follows the bracket is not ':'; "a:b:c" gives name "a" and port
    // "b:c".
    size_t nameEnd;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        nameEnd = close + 1;
    } else {
        nameEnd = text.find(':');
        if (nameEnd == std::string_view::npos) nameEnd = text.size();
    }
    name = text.substr(0, nameEnd);
    const std::string_view rest = text.substr(nameEnd);
    if (rest.empty()) {
        port.reset();
        return true;
    }
    if (rest.front() != ':') return false;
    port = rest.substr(1);
    return true;
}

}  // namespace

// A Host passes only when it names a loopback host and either has no port or the port text equals
// the listening port exactly. With port 8123, "LOCALHOST:8123" passes and "localhost:08123" does
// not, because the port is compared as a string.
bool isLoopbackHost(std::string_view host, std::uint16_t port) {
    const std::string lowered = asciiLowercased(host);
    std::string_view name;
    std::optional<std::string_view> portText;
    if (!splitHostPort(lowered, name, portText) || !isLoopbackName(name)) return false;
    return !portText || *portText == std::to_string(port);
}

// Compares only the media type before any ';', trimmed of spaces and tabs and lowercased.
// "Application/JSON; charset=utf-8" matches; "application/json-patch+json" does not.
bool isJsonContentType(std::string_view contentType) {
    const std::string lowered = asciiLowercased(contentType);
    std::string_view type = lowered;
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    return type == "application/json";
}

// Requires an http or https origin on a loopback host; any decimal port is accepted and none is
// compared with the listening port.
bool isLoopbackOrigin(std::string_view origin) {
    const std::string lowered = asciiLowercased(origin);
    std::string_view rest = lowered;
    if (rest.substr(0, 7) == "http://") {
        rest.remove_prefix(7);
    } else if (rest.substr(0, 8) == "https://") {
        rest.remove_prefix(8);
    } else {
        return false;  // "null", file pages, extensions, anything else
    }
    std::string_view name;
    std::optional<std::string_view> portText;
    if (!splitHostPort(rest, name, portText) || !isLoopbackName(name)) return false;
    return !portText || isDecimal(*portText);
}

// One way in: the TCP port or the Unix socket, with the served user's
// connection slots on it.
// The acceptor goes with the I/O context; the counts stay until the last
// connection has counted itself out.
template <class Protocol>
struct Listener {
    // Held by pointer so that the destructor can close the acceptor while the Listener, which
    // sessions still point to, stays alive.
    std::unique_ptr<typename Protocol::acceptor> acceptor;
    // Raised when a session is made and lowered only in the Session destructor; accepting pauses
    // when it reaches options.maxConnectionsPerUser.
    std::atomic<size_t> connections{0};
    // At the connection limit the listener stops accepting; further clients
    // wait in the listen backlog until a connection ends.
    std::atomic<bool> paused{false};

    explicit Listener(asio::io_context& io) : acceptor(std::make_unique<typename Protocol::acceptor>(io)) {}
    bool isOpen() const { return acceptor && acceptor->is_open(); }
};

// Shared ownership lets main-loop jobs, which capture shared_from_this, outlive the HTTPAPIServer;
// they then find `alive` false and return.
struct HTTPAPIServer::Core : std::enable_shared_from_this<HTTPAPIServer::Core> {
    // Without options, socket owners come from the kernel lookup and the served user is the
    // process's effective uid.
    Core(MainLoop& mainLoop, HTTPAPIHost& apiHost, HTTPAPIServerOptions serverOptions)
        : loop(mainLoop),
          options(std::move(serverOptions)),
          socketOwners(options.socketOwners ? options.socketOwners : std::make_shared<KernelSocketOwnerLookup>()),
          servedUser(options.servedUser.value_or(::geteuid())),
          host(&apiHost),
          refusals(std::chrono::duration_cast<RefusedConnectionTally::Clock::duration>(options.refusalReportInterval)) {
    }

    MainLoop& loop;
    const HTTPAPIServerOptions options;
    const std::shared_ptr<SocketOwnerLookup> socketOwners;
    const uid_t servedUser;
    std::filesystem::path portFile;
    std::filesystem::path socketFile;  // empty while there is no Unix listener
    // Recorded by lstat after the socket is bound; the destructor removes the file only while its
    // inode and device still match.
    struct stat socketFileIdentity {};

    // Guards `alive` and `host` against the server going away while the main
    // loop routes.
    std::mutex mutex;
    // Cleared by the destructor under `mutex`. Every route job checks it under the same lock, so
    // none touches `host` after the server is gone.
    bool alive = true;
    HTTPAPIHost* host;

    // Serializes the tally between accept handlers on several I/O threads, the report timer and
    // the destructor's flush.
    std::mutex refusalMutex;
    RefusedConnectionTally refusals;
    // Running total for refusedConnections(); reports do not reset it.
    std::atomic<size_t> refusedCount{0};

    // Created by start(); while it is null, the destructor skips the whole I/O teardown.
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<Listener<tcp>> tcpListener;
    std::unique_ptr<Listener<local>> localListener;
    std::unique_ptr<asio::steady_timer> reportTimer;
    std::vector<std::thread> threads;

    // Routes posted to the main loop and not yet picked up, capped at options.maxQueuedRoutes.
    std::atomic<size_t> queuedRoutes{0};
    // Stays 0 until a TCP port is bound; 0 also tells the destructor that no port file was
    // written.
    std::atomic<std::uint16_t> port{0};
    // Cleared before the I/O teardown so that sessions closing during it do not post new accepts.
    std::atomic<bool> running{true};

    template <class Protocol>
    void accept(Listener<Protocol>& listener);
    template <class Protocol>
    void connectionClosed(Listener<Protocol>& listener);
    // Who owns the client's end of `socket`; an error when it cannot be told.
    Result<uid_t, SocketOwnerError> clientUser(tcp::socket& socket);
    Result<uid_t, SocketOwnerError> clientUser(local::socket& socket);
    void refused(std::optional<uid_t> user, const std::string& reason);
    void reportRefusals();
    bool bindTcp();
    bool bindLocal(const std::filesystem::path& path);
};

namespace {

using Core = HTTPAPIServer::Core;
using SteadyClock = std::chrono::steady_clock;

// One connection. Every pending handler holds a shared_ptr to it, so it lives until the last
// handler has run. The socket comes from a strand, and the timers use the socket's executor, so
// the handlers of one session never run at the same time.
template <class Protocol>
class Session : public std::enable_shared_from_this<Session<Protocol>> {
public:
    using Socket = typename Protocol::socket;

    Session(Core& core, Listener<Protocol>& listener, Socket socket)
        : core_(core),
          listener_(listener),
          socket_(std::move(socket)),
          deadline_(socket_.get_executor()),
          routeTimer_(socket_.get_executor()),
          reader_(core.options.bodyLimit),
          accepted_(SteadyClock::now()) {}

    // The only place a connection is counted out; this may resume a paused listener.
    ~Session() { core_.connectionClosed(listener_); }

    void start() {
        // The head deadline counts from acceptance, not from the first byte.
        armUntil(accepted_ + core_.options.headTimeout);
        read();
    }

private:
    std::shared_ptr<Session> self() { return this->shared_from_this(); }

    // Closes the connection when `duration` passes before the next arm().
    void arm(Duration duration) { armUntil(SteadyClock::now() + duration); }

    // Each arm bumps the generation. A wait that has already completed but belongs to an earlier
    // deadline sees a different generation and leaves the socket open, so replacing the head
    // deadline with the read deadline cannot close the connection early.
    void armUntil(SteadyClock::time_point deadline) {
        const auto generation = ++deadlineGeneration_;
        deadline_.expires_at(deadline);
        deadline_.async_wait([self = self(), generation](const boost::system::error_code& error) {
            if (error || generation != self->deadlineGeneration_) return;
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        });
    }

    void disarm() {
        // The bump also voids a wait whose expiry is already queued, which cancel() alone could
        // not stop.
        ++deadlineGeneration_;
        deadline_.cancel();
    }

    void read() {
        socket_.async_read_some(asio::buffer(buffer_), [self = self()](const boost::system::error_code& error,
                                                                       size_t size) { self->onRead(error, size); });
    }

    // The answer a request gets from its head alone, before the body is read.
    std::optional<HTTPAPIResponse> refusalByHead(const HTTPRequest& request, HTTPRequestReader::State state) const {
        // Checks in order: a Host that is not loopback on this port, then an Origin on any request
        // that is not GET or HEAD, or a GET or HEAD whose Origin is not loopback. A request
        // without Host or Origin is not refused here.
        const std::uint16_t port = core_.port.load();
        if (request.host && !isLoopbackHost(*request.host, port)) return httpAPIError(403, "Forbidden");
        const bool changesState = request.method != "GET" && request.method != "HEAD";
        if (request.origin && (changesState || !isLoopbackOrigin(*request.origin))) {
            return httpAPIError(403, "Forbidden");
        }
        // A body already known to be too large or broken gets that answer.
        const bool readable =
            state == HTTPRequestReader::State::needMore || state == HTTPRequestReader::State::complete;
        // A 415 is given only while the body can still be read, so a 413 or 400 from the reader
        // wins. Without a Content-Type, a state-changing request is refused only when it announces
        // a body; a bare POST passes.
        if (readable && changesState &&
            (request.contentType ? !isJsonContentType(*request.contentType) : request.announcesBody)) {
            return httpAPIError(415, "The request body must be JSON (Content-Type: application/json)");
        }
        return std::nullopt;
    }

    void onRead(const boost::system::error_code& error, size_t size) {
        if (error) {
            // Closed, reset or timed out before the request was complete: no answer.
            close();
            return;
        }
        const auto state = reader_.feed(std::string_view(buffer_.data(), size));
        // The head is judged once, on the read that completes it; later body chunks skip this.
        if (reader_.headComplete() && !headChecked_) {
            headChecked_ = true;
            const auto& request = reader_.request();
            if (auto refusal = refusalByHead(request, state)) {
                respond(*refusal);
                return;
            }
            // Replaces the head deadline with one that also counts from acceptance, so the whole
            // request must arrive within readTimeout.
            armUntil(accepted_ + core_.options.readTimeout);
            // 100 Continue is sent only after the head has passed and the body is still to come; a
            // refused request gets its refusal instead. Reading resumes once Continue is written.
            if (state == HTTPRequestReader::State::needMore && request.expectsContinue) {
                sendContinue();
                return;
            }
        }
        switch (state) {
        case HTTPRequestReader::State::needMore: read(); return;
        case HTTPRequestReader::State::complete: route(); return;
        case HTTPRequestReader::State::bodyTooLarge: respond(httpAPIError(413, "Request body too large")); return;
        case HTTPRequestReader::State::headTooLarge: respond(httpAPIError(431, "Request header too large")); return;
        case HTTPRequestReader::State::malformed: respond(httpAPIError(400, "Malformed request")); return;
        }
    }

    void sendContinue() {
        // Static, so the buffer outlives the asynchronous write.
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = self()](const boost::system::error_code& error, size_t) {
                              if (error) {
                                  self->close();
                              } else {
                                  self->read();
                              }
                          });
    }

    void route() {
        // No read deadline while routing; routeTimer_ bounds that wait instead.
        disarm();
        const auto& request = reader_.request();
        // Closed without an answer, since an error body would have to repeat bytes that are not
        // text.
        if (!isValidUtf8(request.method) || !isValidUtf8(request.target) || !isValidUtf8(request.body)) {
            close();  // not text: no answer
            return;
        }
        // fetch_add returns the count before this route. With maxQueuedRoutes 8 and eight already
        // queued, this request gets 503 and its increment is undone.
        if (core_.queuedRoutes.fetch_add(1) >= core_.options.maxQueuedRoutes) {
            core_.queuedRoutes.fetch_sub(1);
            respond(httpAPIError(503, "unavailable"));
            return;
        }
        // routeState_ decides which of the timer and the main-loop job answers: whichever moves it
        // away from kWaiting first answers, and the other does nothing.
        routeTimer_.expires_after(core_.options.routeTimeout);
        routeTimer_.async_wait([self = self()](const boost::system::error_code& error) {
            if (error) return;
            int waiting = kWaiting;
            if (self->routeState_.compare_exchange_strong(waiting, kTimedOut)) {
                self->respond(httpAPIError(503, "unavailable"));
            }
        });

        std::optional<std::string> body;
        if (!request.body.empty()) body = request.body;
        // Weak, so the queued job does not keep a closed connection alive; Core is held strongly
        // so its mutex and flags stay valid.
        std::weak_ptr<Session> weak = this->weak_from_this();
        core_.loop.post([core = core_.shared_from_this(), weak, method = request.method, target = request.target,
                         body = std::move(body)] {
            // Lowered when the job runs, whatever it then decides, so skipped jobs also free their
            // slot.
            core->queuedRoutes.fetch_sub(1);
            // Held through the whole routing, so the destructor's lock waits for a route in
            // progress before clearing `host`.
            std::lock_guard lock(core->mutex);
            if (!core->alive) return;
            auto self = weak.lock();
            if (!self) return;
            int waiting = kWaiting;
            if (!self->routeState_.compare_exchange_strong(waiting, kRouting)) return;  // answered 503 already
            HTTPAPIResponse response = core->host != nullptr ? routeHTTPAPIRequest(*core->host, method, target, body)
                                                             : httpAPIError(503, "unavailable");
            // The bytes are built on the main loop, but writing is posted back to the socket's
            // strand so that only I/O threads touch the socket. A timer expiry already queued then
            // fails its compare-exchange, because the state is kRouting.
            asio::post(self->socket_.get_executor(), [self, bytes = httpAPIResponseBytes(response)]() mutable {
                self->routeTimer_.cancel();
                self->respondBytes(std::move(bytes));
            });
        });
    }

    void respond(const HTTPAPIResponse& response) { respondBytes(httpAPIResponseBytes(response)); }

    void respondBytes(std::string bytes) {
        // Kept in a member so the buffer stays valid until async_write completes.
        response_ = std::move(bytes);
        arm(core_.options.writeTimeout);
        asio::async_write(socket_, asio::buffer(response_),
                          [self = self()](const boost::system::error_code& error, size_t) {
                              if (error) {
                                  self->close();
                              } else {
                                  self->linger();
                              }
                          });
    }

    // Half-closes the sending side, then reads and drops input for up to kLingerTime, so the
    // client sees the answer before the connection is torn down.
    void linger() {
        boost::system::error_code ignored;
        socket_.shutdown(Socket::shutdown_send, ignored);
        arm(kLingerTime);
        drain();
    }

    void drain() {
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = self()](const boost::system::error_code& error, size_t size) {
                                    // `error` includes end of file, which ends the drain as soon
                                    // as the client closes.
                                    self->drained_ += size;
                                    if (error || self->drained_ > kLingerBytes) {
                                        self->close();
                                    } else {
                                        self->drain();
                                    }
                                });
    }

    // Closing makes pending reads and writes complete with errors; their handlers then drop the
    // last references and the Session is destroyed.
    void close() {
        disarm();
        routeTimer_.cancel();
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    // States of routeState_, changed only by compare-exchange from kWaiting.
    static constexpr int kWaiting = 0;
    static constexpr int kRouting = 1;
    static constexpr int kTimedOut = 2;

    Core& core_;
    Listener<Protocol>& listener_;
    Socket socket_;
    asio::steady_timer deadline_;
    asio::steady_timer routeTimer_;
    std::uint64_t deadlineGeneration_ = 0;
    HTTPRequestReader reader_;
    const SteadyClock::time_point accepted_;
    std::array<char, 8192> buffer_{};
    std::string response_;
    size_t drained_ = 0;
    bool headChecked_ = false;
    // Atomic because both the main-loop job and the route timer on the I/O strand change it.
    std::atomic<int> routeState_{kWaiting};
};

std::string portList(const std::vector<std::uint16_t>& ports) {
    std::string text;
    // Example: {8123, 8124} gives "8123, 8124".
    for (const auto port : ports) text += (text.empty() ? "" : ", ") + std::to_string(port);
    return text;
}

}  // namespace

// For TCP the owner is found from the pair of endpoints, the local one first; either endpoint
// failing to resolve is reported as the error.
Result<uid_t, SocketOwnerError> HTTPAPIServer::Core::clientUser(tcp::socket& socket) {
    boost::system::error_code error;
    const auto localEnd = socket.local_endpoint(error);
    if (error) return fail(SocketOwnerError{error.message()});
    const auto remoteEnd = socket.remote_endpoint(error);
    if (error) return fail(SocketOwnerError{error.message()});
    return socketOwners->peerOwner(toTcpEndpoint(localEnd), toTcpEndpoint(remoteEnd));
}

// For the Unix socket the owner comes from the peer's credentials on the native handle.
Result<uid_t, SocketOwnerError> HTTPAPIServer::Core::clientUser(local::socket& socket) {
    auto user = peerUser(socket.native_handle());
    if (!user) return fail(SocketOwnerError{user.error().description()});
    return *user;
}

// Always counted. The tally returns a log line only when one is due, and that line is logged
// outside the lock. A known but different user is passed with an empty reason; a failed lookup
// passes no user and the error text.
void HTTPAPIServer::Core::refused(std::optional<uid_t> user, const std::string& reason) {
    refusedCount.fetch_add(1);
    std::optional<std::string> line;
    {
        std::lock_guard lock(refusalMutex);
        line = refusals.refused(user, reason, SteadyClock::now());
    }
    if (line) log.info("HTTP API: {}", *line);
}

void HTTPAPIServer::Core::reportRefusals() {
    std::optional<std::string> line;
    {
        std::lock_guard lock(refusalMutex);
        line = refusals.due(SteadyClock::now());
    }
    if (line) log.info("HTTP API: {}", *line);
    // Re-arms itself every refusalReportInterval until the timer is cancelled or the I/O context
    // is stopped.
    reportTimer->expires_after(options.refusalReportInterval);
    reportTimer->async_wait([this](const boost::system::error_code& error) {
        if (!error) reportRefusals();
    });
}

template <class Protocol>
void HTTPAPIServer::Core::accept(Listener<Protocol>& listener) {
    listener.acceptor->async_accept(asio::make_strand(*io), [this, &listener](const boost::system::error_code& error,
                                                                              typename Protocol::socket socket) {
        // Aborted or closed: the accept loop ends here and is not re-armed.
        if (error == asio::error::operation_aborted || !listener.isOpen()) return;
        if (!error) {
            // Decided before anything is read and before a slot is taken:
            // another user's connections cost one lookup each.
            auto user = clientUser(socket);
            if (!user || *user != servedUser) {
                if (user) {
                    // For a known but different user, an empty reason is recorded.
                    refused(*user, {});
                } else {
                    refused(std::nullopt, user.error().description());
                }
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                // Counted before the Session exists, so its destructor's decrement always has a
                // matching increment.
                listener.connections.fetch_add(1);
                std::make_shared<Session<Protocol>>(*this, listener, std::move(socket))->start();
            }
        }
        // With a limit of 4, the fourth connection raises `paused`. If a session ended in between,
        // the count is checked again. Then either this handler takes the flag back and keeps
        // accepting, or connectionClosed already took it and has posted an accept, so this one
        // returns.
        if (listener.connections.load() >= options.maxConnectionsPerUser) {
            listener.paused = true;
            // A connection may have ended before the flag was up.
            if (listener.connections.load() >= options.maxConnectionsPerUser || !listener.paused.exchange(false))
                return;
        }
        accept(listener);
    });
}

template <class Protocol>
void HTTPAPIServer::Core::connectionClosed(Listener<Protocol>& listener) {
    listener.connections.fetch_sub(1);
    // Only the closer that clears `paused` posts the new accept, so at most one accept loop runs
    // per listener.
    if (running.load() && listener.paused.exchange(false)) {
        asio::post(*io, [this, &listener] {
            if (listener.isOpen()) accept(listener);
        });
    }
}

bool HTTPAPIServer::Core::bindTcp() {
    // Binds IPv4 loopback only. On any failure the local Listener is destroyed, which closes the
    // socket. The port is read back after binding, so trying 0 stores the port the system chose.
    auto tryPort = [this](std::uint16_t candidate) {
        auto listener = std::make_unique<Listener<tcp>>(*io);
        auto& acceptor = *listener->acceptor;
        boost::system::error_code error;
        acceptor.open(tcp::v4(), error);
        if (error) return false;
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), candidate), error);
        if (!error) acceptor.listen(options.listenBacklog, error);
        if (error) return false;  // the acceptor closes its socket
        const auto bound = acceptor.local_endpoint(error);
        if (error) return false;
        tcpListener = std::move(listener);
        port.store(bound.port());
        return true;
    };
    for (const std::uint16_t candidate : options.candidatePorts) {
        if (tryPort(candidate)) return true;
    }
    if (options.anyFreePortWhenTaken && tryPort(0)) {
        log.info("HTTP API: ports {} are taken; listening on port {} instead", portList(options.candidatePorts),
                 port.load());
        return true;
    }
    return false;
}

bool HTTPAPIServer::Core::bindLocal(const std::filesystem::path& path) {
    // sun_path must also hold the terminating NUL, so the path must be strictly shorter than the
    // field.
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
        log.error("HTTP API: no Unix socket: the path {} is too long", path.string());
        return false;
    }
    const uid_t self = ::geteuid();
    if (auto folder = preparePrivateFolder(path.parent_path(), self); !folder) {
        log.error("HTTP API: no Unix socket: {}", folder.error().description());
        return false;
    }
    // is_symlink is checked as well because exists() follows links and reports false for a
    // dangling one. A file that accepts a connection belongs to a live instance; one that does not
    // is removed.
    if (std::filesystem::is_symlink(path) || std::filesystem::exists(path)) {
        if (connectLocalSocket(path).ok()) {
            log.error("HTTP API: another instance already answers on {}", path.string());
            return false;
        }
        // Left by an instance that ended without cleaning up.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    auto listener = std::make_unique<Listener<local>>(*io);
    auto& acceptor = *listener->acceptor;
    boost::system::error_code error;
    acceptor.open(local(), error);
    if (!error) acceptor.bind(local::endpoint(path.string()), error);
    // The mode is narrowed to 0600 before listen, so no connection is queued while the file has
    // wider permissions.
    if (!error && ::chmod(path.c_str(), 0600) != 0) error.assign(errno, boost::system::system_category());
    if (!error) acceptor.listen(options.listenBacklog, error);
    if (!error && ::lstat(path.c_str(), &socketFileIdentity) != 0) {
        error.assign(errno, boost::system::system_category());
    }
    // Any failure after bind removes the file that bind may have created.
    if (error) {
        log.error("HTTP API: cannot listen on {}: {}", path.string(), error.message());
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    localListener = std::move(listener);
    socketFile = path;
    return true;
}

HTTPAPIServer::HTTPAPIServer(MainLoop& loop, HTTPAPIHost& host, HTTPAPIServerOptions options)
    : core_(std::make_shared<Core>(loop, host, std::move(options))) {
    // Only the port-file path is settled here; nothing is bound until start().
    core_->portFile = core_->options.portFile.value_or(defaultPortFile());
}

HTTPAPIServer::~HTTPAPIServer() {
    auto& core = *core_;
    {
        // Waits for any route running on the main loop, because route jobs hold this mutex.
        std::lock_guard lock(core.mutex);
        core.alive = false;
        core.host = nullptr;
    }
    core.running = false;
    if (core.io) {
        // After the join no handler runs. Resetting the acceptors and then the I/O context
        // destroys the pending handlers, releasing Sessions whose destructors still reach their
        // listeners; so the listeners are reset only afterwards.
        core.io->stop();
        for (auto& thread : core.threads) thread.join();
        core.threads.clear();
        // Closes the listeners and every connection; waiting main-loop jobs
        // find the core dead and leave. The listeners themselves go after the
        // connections, which count themselves out of them.
        if (core.tcpListener) core.tcpListener->acceptor.reset();
        if (core.localListener) core.localListener->acceptor.reset();
        core.reportTimer.reset();
        core.io.reset();
        core.tcpListener.reset();
        core.localListener.reset();
    }
    {
        std::lock_guard lock(core.refusalMutex);
        // Logs whatever the tally has not reported yet.
        if (auto line = core.refusals.flush()) log.info("HTTP API: {}", *line);
    }
    const std::uint16_t port = core.port.load();
    if (port != 0) {
        // Another instance may have published its own port since.
        auto text = readFile(core.portFile);
        // Removed only while it still holds this server's port.
        if (text.ok() && *text == std::to_string(port)) removePortFileIfExists(core.portFile);
    }
    if (!core.socketFile.empty()) {
        // Only the socket this server made: another instance may have replaced it.
        struct stat now {};
        if (::lstat(core.socketFile.c_str(), &now) == 0 && now.st_ino == core.socketFileIdentity.st_ino &&
            now.st_dev == core.socketFileIdentity.st_dev) {
            std::error_code ignored;
            std::filesystem::remove(core.socketFile, ignored);
        }
    }
}

bool HTTPAPIServer::start() {
    auto& core = *core_;
    // A repeated call binds nothing and reports whether something is listening.
    if (core.io) return core.port.load() != 0 || !core.socketFile.empty();
    core.io = std::make_unique<asio::io_context>(static_cast<int>(std::max<size_t>(core.options.ioThreads, 1)));
    const auto socketPath = core.options.socketFile.value_or(apiSocketFileNextTo(core.portFile));
    // An empty path means no Unix listener; failing to bind it is logged and does not stop the TCP
    // listener.
    if (!socketPath.empty()) core.bindLocal(socketPath);
    if (core.bindTcp()) {
        const std::uint16_t port = core.port.load();
        ensureDirectoryExists(core.portFile.parent_path());
        // The port is published before accepting starts, and a failed write is only logged while
        // the server still listens.
        auto written = writeFileAtomically(core.portFile, std::to_string(port), AtomicWriteOptions::privateFile());
        if (!written.ok()) log.error("HTTP API: could not publish the port: {}", written.error());
        core.accept(*core.tcpListener);
        log.info("HTTP API listening on localhost:{}", port);
    } else {
        log.error("HTTP API: could not bind to any port");
    }
    if (core.localListener) {
        core.accept(*core.localListener);
        log.info("HTTP API listening on {}", core.socketFile.string());
    }
    // When neither binds, `io` stays created, so a later start() returns false without trying
    // again.
    if (!core.tcpListener && !core.localListener) return false;
    core.reportTimer = std::make_unique<asio::steady_timer>(*core.io);
    core.reportTimer->expires_after(core.options.refusalReportInterval);
    core.reportTimer->async_wait([&core](const boost::system::error_code& error) {
        if (!error) core.reportRefusals();
    });
    for (size_t i = 0; i < std::max<size_t>(core.options.ioThreads, 1); ++i) {
        core.threads.emplace_back([io = core.io.get()] {
            // The work guard keeps run() from returning when there is nothing to do; only the
            // destructor's stop() ends these threads.
            auto guard = asio::make_work_guard(*io);
            io->run();
        });
    }
    return true;
}

std::uint16_t HTTPAPIServer::port() const { return core_->port.load(); }

std::filesystem::path HTTPAPIServer::socketFile() const { return core_->socketFile; }

std::size_t HTTPAPIServer::refusedConnections() const { return core_->refusedCount.load(); }

std::filesystem::path HTTPAPIServer::defaultPortFile() { return UserPaths::fromEnvironment().apiPortFile(); }

void HTTPAPIServer::removePortFileIfExists() { removePortFileIfExists(defaultPortFile()); }

// Errors, including a missing file, are ignored.
void HTTPAPIServer::removePortFileIfExists(const std::filesystem::path& portFile) {
    std::error_code ignored;
    std::filesystem::remove(portFile, ignored);
}

}  // namespace quillmere

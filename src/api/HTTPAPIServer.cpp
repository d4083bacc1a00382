#include "api/HTTPAPIServer.h"

#include "api/HTTPAPIRouter.h"
#include "api/HTTPRequestReader.h"
#include "platform/FileSystem.h"
#include "platform/KernelSocketOwnerLookup.h"
#include "platform/Log.h"
#include "platform/UserPaths.h"
#include "platform/Utf8Text.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace quillmere {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

const Logger log("HTTPServer");

// After the answer, what the client still sends is read and dropped for a
// moment, so that closing does not reset the connection before the client has
// read the answer.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 1024 * 1024;

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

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

bool isLoopbackHost(std::string_view host, std::uint16_t port) {
    const std::string lowered = asciiLowercased(host);
    std::string_view name;
    std::optional<std::string_view> portText;
    if (!splitHostPort(lowered, name, portText) || !isLoopbackName(name)) return false;
    return !portText || *portText == std::to_string(port);
}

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

struct HTTPAPIServer::Core : std::enable_shared_from_this<HTTPAPIServer::Core> {
    Core(MainLoop& mainLoop, HTTPAPIHost& apiHost, HTTPAPIServerOptions serverOptions)
        : loop(mainLoop),
          options(std::move(serverOptions)),
          socketOwners(options.socketOwners ? options.socketOwners : std::make_shared<KernelSocketOwnerLookup>()),
          servedUser(options.servedUser.value_or(::geteuid())),
          host(&apiHost) {}

    MainLoop& loop;
    const HTTPAPIServerOptions options;
    const std::shared_ptr<SocketOwnerLookup> socketOwners;
    const uid_t servedUser;
    std::filesystem::path portFile;

    // Guards `alive` and `host` against the server going away while the main
    // loop routes.
    std::mutex mutex;
    bool alive = true;
    HTTPAPIHost* host;

    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;

    std::atomic<size_t> connections{0};
    std::atomic<size_t> queuedRoutes{0};
    std::atomic<std::uint16_t> port{0};
    // At the connection limit the server stops accepting; further clients
    // wait in the listen backlog until a connection ends.
    std::atomic<bool> acceptPaused{false};
    std::atomic<bool> running{true};

    void accept();
    void connectionClosed();
};

namespace {

using Core = HTTPAPIServer::Core;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Core& core, tcp::socket socket)
        : core_(core),
          socket_(std::move(socket)),
          deadline_(socket_.get_executor()),
          routeTimer_(socket_.get_executor()),
          reader_(core.options.bodyLimit) {}

    ~Session() { core_.connectionClosed(); }

    void start() {
        if (!peerIsServedUser()) {
            // Nothing of the request is read: another user learns only the refusal.
            respond(httpAPIError(403, "Forbidden"));
            return;
        }
        arm(core_.options.readTimeout);
        read();
    }

private:
    bool peerIsServedUser() {
        boost::system::error_code error;
        const auto local = socket_.local_endpoint(error);
        if (error) return false;
        const auto remote = socket_.remote_endpoint(error);
        if (error) return false;
        const auto owner = core_.socketOwners->peerOwner(toTcpEndpoint(local), toTcpEndpoint(remote));
        if (!owner) {
            log.error("HTTP API: refused a connection whose owner is unknown: {}", owner.error());
            return false;
        }
        if (*owner != core_.servedUser) {
            log.info("HTTP API: refused a connection from user {}", static_cast<unsigned long>(*owner));
            return false;
        }
        return true;
    }

    // Closes the connection when `duration` passes before the next arm().
    void arm(Duration duration) {
        const auto generation = ++deadlineGeneration_;
        deadline_.expires_after(duration);
        deadline_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& error) {
            if (error || generation != self->deadlineGeneration_) return;
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        });
    }

    void disarm() {
        ++deadlineGeneration_;
        deadline_.cancel();
    }

    void read() {
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
                                    self->onRead(error, size);
                                });
    }

    void onRead(const boost::system::error_code& error, size_t size) {
        if (error) {
            // Closed, reset or timed out before the request was complete: no answer.
            close();
            return;
        }
        const auto state = reader_.feed(std::string_view(buffer_.data(), size));
        if (reader_.headComplete() && !headChecked_) {
            headChecked_ = true;
            const auto& request = reader_.request();
            const std::uint16_t port = core_.port.load();
            if ((request.host && !isLoopbackHost(*request.host, port)) ||
                (request.origin && !isLoopbackOrigin(*request.origin))) {
                respond(httpAPIError(403, "Forbidden"));
                return;
            }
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
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                              if (error) {
                                  self->close();
                              } else {
                                  self->read();
                              }
                          });
    }

    void route() {
        disarm();
        const auto& request = reader_.request();
        if (!isValidUtf8(request.method) || !isValidUtf8(request.target) || !isValidUtf8(request.body)) {
            close();  // not text: no answer
            return;
        }
        if (core_.queuedRoutes.fetch_add(1) >= core_.options.maxQueuedRoutes) {
            core_.queuedRoutes.fetch_sub(1);
            respond(httpAPIError(503, "unavailable"));
            return;
        }
        routeTimer_.expires_after(core_.options.routeTimeout);
        routeTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error) return;
            int waiting = kWaiting;
            if (self->routeState_.compare_exchange_strong(waiting, kTimedOut)) {
                self->respond(httpAPIError(503, "unavailable"));
            }
        });

        std::optional<std::string> body;
        if (!request.body.empty()) body = request.body;
        std::weak_ptr<Session> weak = weak_from_this();
        core_.loop.post([core = core_.shared_from_this(), weak, method = request.method, target = request.target,
                         body = std::move(body)] {
            core->queuedRoutes.fetch_sub(1);
            std::lock_guard lock(core->mutex);
            if (!core->alive) return;
            auto self = weak.lock();
            if (!self) return;
            int waiting = kWaiting;
            if (!self->routeState_.compare_exchange_strong(waiting, kRouting)) return;  // answered 503 already
            HTTPAPIResponse response = core->host != nullptr ? routeHTTPAPIRequest(*core->host, method, target, body)
                                                             : httpAPIError(503, "unavailable");
            asio::post(self->socket_.get_executor(), [self, bytes = httpAPIResponseBytes(response)]() mutable {
                self->routeTimer_.cancel();
                self->respondBytes(std::move(bytes));
            });
        });
    }

    void respond(const HTTPAPIResponse& response) { respondBytes(httpAPIResponseBytes(response)); }

    void respondBytes(std::string bytes) {
        response_ = std::move(bytes);
        arm(core_.options.writeTimeout);
        asio::async_write(socket_, asio::buffer(response_),
                          [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                              if (error) {
                                  self->close();
                              } else {
                                  self->linger();
                              }
                          });
    }

    void linger() {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        arm(kLingerTime);
        drain();
    }

    void drain() {
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
                                    self->drained_ += size;
                                    if (error || self->drained_ > kLingerBytes) {
                                        self->close();
                                    } else {
                                        self->drain();
                                    }
                                });
    }

    void close() {
        disarm();
        routeTimer_.cancel();
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    static constexpr int kWaiting = 0;
    static constexpr int kRouting = 1;
    static constexpr int kTimedOut = 2;

    Core& core_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    asio::steady_timer routeTimer_;
    std::uint64_t deadlineGeneration_ = 0;
    HTTPRequestReader reader_;
    std::array<char, 8192> buffer_{};
    std::string response_;
    size_t drained_ = 0;
    bool headChecked_ = false;
    std::atomic<int> routeState_{kWaiting};
};

}  // namespace

void HTTPAPIServer::Core::accept() {
    acceptor->async_accept(asio::make_strand(*io), [this](const boost::system::error_code& error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor->is_open()) return;
        if (!error) {
            connections.fetch_add(1);
            std::make_shared<Session>(*this, std::move(socket))->start();
        }
        if (connections.load() >= options.maxConnections) {
            acceptPaused = true;
            // A connection may have ended before the flag was up.
            if (connections.load() >= options.maxConnections || !acceptPaused.exchange(false)) return;
        }
        accept();
    });
}

void HTTPAPIServer::Core::connectionClosed() {
    connections.fetch_sub(1);
    if (running.load() && acceptPaused.exchange(false)) {
        asio::post(*io, [this] {
            if (acceptor && acceptor->is_open()) accept();
        });
    }
}

HTTPAPIServer::HTTPAPIServer(MainLoop& loop, HTTPAPIHost& host, HTTPAPIServerOptions options)
    : core_(std::make_shared<Core>(loop, host, std::move(options))) {
    core_->portFile = core_->options.portFile.value_or(defaultPortFile());
}

HTTPAPIServer::~HTTPAPIServer() {
    {
        std::lock_guard lock(core_->mutex);
        core_->alive = false;
        core_->host = nullptr;
    }
    core_->running = false;
    if (core_->io) {
        core_->io->stop();
        for (auto& thread : core_->threads) thread.join();
        core_->threads.clear();
        // Closes the listener and every connection; waiting main-loop jobs
        // find the core dead and leave.
        core_->acceptor.reset();
        core_->io.reset();
    }
    const std::uint16_t port = core_->port.load();
    if (port != 0) {
        // Another instance may have published its own port since.
        auto text = readFile(core_->portFile);
        if (text.ok() && *text == std::to_string(port)) removePortFileIfExists(core_->portFile);
    }
}

bool HTTPAPIServer::start() {
    auto& core = *core_;
    if (core.io) return core.port.load() != 0;
    core.io = std::make_unique<asio::io_context>(static_cast<int>(std::max<size_t>(core.options.ioThreads, 1)));
    for (const std::uint16_t candidate : core.options.candidatePorts) {
        auto acceptor = std::make_unique<tcp::acceptor>(*core.io);
        boost::system::error_code error;
        acceptor->open(tcp::v4(), error);
        if (error) continue;
        acceptor->set_option(tcp::acceptor::reuse_address(true), error);
        acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), candidate), error);
        if (!error) acceptor->listen(core.options.listenBacklog, error);
        if (error) continue;  // the acceptor closes its socket
        const auto bound = acceptor->local_endpoint(error);
        if (error) continue;
        core.acceptor = std::move(acceptor);
        core.port.store(bound.port());
        break;
    }
    if (!core.acceptor) {
        log.error("HTTP API: could not bind to any port");
        return false;
    }
    const std::uint16_t port = core.port.load();
    ensureDirectoryExists(core.portFile.parent_path());
    auto written = writeFileAtomically(core.portFile, std::to_string(port), AtomicWriteOptions::privateFile());
    if (!written.ok()) log.error("HTTP API: could not publish the port: {}", written.error());
    core.accept();
    for (size_t i = 0; i < std::max<size_t>(core.options.ioThreads, 1); ++i) {
        core.threads.emplace_back([io = core.io.get()] {
            auto guard = asio::make_work_guard(*io);
            io->run();
        });
    }
    log.info("HTTP API listening on localhost:{}", port);
    return true;
}

std::uint16_t HTTPAPIServer::port() const { return core_->port.load(); }

std::filesystem::path HTTPAPIServer::defaultPortFile() { return UserPaths::fromEnvironment().apiPortFile(); }

void HTTPAPIServer::removePortFileIfExists() { removePortFileIfExists(defaultPortFile()); }

void HTTPAPIServer::removePortFileIfExists(const std::filesystem::path& portFile) {
    std::error_code ignored;
    std::filesystem::remove(portFile, ignored);
}

}  // namespace quillmere

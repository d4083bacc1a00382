#pragma once

// The local HTTP API: a loopback-only listener that lets scripts and tools
// read the status, the live transcript and past meetings, and start, pause,
// resume and stop recordings. It publishes its port in the runtime folder so
// that clients (`quillmere status` and friends) can find it.
//
// Connections are read and written by a few I/O threads of the server's own;
// each complete request is routed on the main loop while the connection waits,
// and answered 503 when the main loop does not get to it in time. How many
// connections and main-loop jobs may be outstanding is bounded, so a stalled
// main loop cannot pile up clients. Requests that name another Host or come
// from a web page (Origin) are refused: a browser must not be able to drive the
// recorder (DNS rebinding, cross-site requests). Only the user who runs the
// server is served: a connection whose client socket belongs to another user,
// or whose owner cannot be found, is answered 403 before anything is read.

#include "api/HTTPAPIHost.h"
#include "platform/MainLoop.h"
#include "platform/SocketOwnerLookup.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmere {

struct HTTPAPIServerOptions {
    // Tried in order; 0 lets the system choose (tests).
    std::vector<std::uint16_t> candidatePorts{19876, 19877, 19878};
    // Where the bound port is published; the runtime folder's ".api-port" when unset.
    std::optional<std::filesystem::path> portFile;
    // Connections the kernel holds before they are accepted. Bursts of
    // clients (scripts in parallel, a status bar polling) overflow a backlog
    // of 8 and then wait for the kernel's connection retries (1 s and more).
    int listenBacklog = 64;
    std::size_t bodyLimit = 64 * 1024;
    // The whole request must arrive within this time, else the connection is closed.
    Duration readTimeout = std::chrono::seconds(10);
    // Writing the answer.
    Duration writeTimeout = std::chrono::seconds(10);
    // How long a request waits for the main loop before it is answered 503.
    Duration routeTimeout = std::chrono::seconds(5);
    // Connections being read, routed or answered at once; more wait in the
    // listen backlog until one ends.
    std::size_t maxConnections = 64;
    // Requests posted to the main loop and not yet run; more are answered 503
    // without posting, so a stalled main loop does not collect jobs.
    std::size_t maxQueuedRoutes = 64;
    std::size_t ioThreads = 2;
    // Who owns a client's socket; the kernel's socket table when unset.
    std::shared_ptr<SocketOwnerLookup> socketOwners;
    // The only user served; the server's own effective uid when unset.
    std::optional<uid_t> servedUser;
};

class HTTPAPIServer {
public:
    // `host` must outlive the server; routing reaches it on `loop` only.
    HTTPAPIServer(MainLoop& loop, HTTPAPIHost& host, HTTPAPIServerOptions options = {});
    // Stops listening, drops open connections and removes the port file if it
    // still names this server. Requests still waiting for the main loop are
    // not routed.
    ~HTTPAPIServer();
    HTTPAPIServer(const HTTPAPIServer&) = delete;
    HTTPAPIServer& operator=(const HTTPAPIServer&) = delete;

    // Binds the first free candidate port on 127.0.0.1, publishes the port
    // file and begins accepting. False (and an error line in the log) when no
    // candidate could be bound. Call once.
    bool start();
    // The bound port; 0 until start() succeeded.
    std::uint16_t port() const;

    // Deletes the published port file, ignoring every error (application exit).
    static void removePortFileIfExists();
    static void removePortFileIfExists(const std::filesystem::path& portFile);
    static std::filesystem::path defaultPortFile();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// Host header values that name this server: 127.0.0.1, localhost or [::1],
// with or without `port`.
bool isLoopbackHost(std::string_view host, std::uint16_t port);
// Origin header values of pages served from the loopback address.
bool isLoopbackOrigin(std::string_view origin);

}  // namespace quillmere

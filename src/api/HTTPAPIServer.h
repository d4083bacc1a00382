#pragma once

// The local HTTP API: lets scripts and tools read the status, the live
// transcript and past meetings, and start, pause, resume and stop recordings.
// It listens on two doors: a Unix socket in the user's private runtime folder
// (mode 0700), which the command line uses and where the file system and the
// kernel's peer credentials vouch for both ends, and 127.0.0.1 for other
// programs, whose port it publishes in the runtime folder.
//
// Connections are read and written by a few I/O threads of the server's own;
// each complete request is routed on the main loop while the connection waits,
// and answered 503 when the main loop does not get to it in time. How many
// connections and main-loop jobs may be outstanding is bounded, so a stalled
// main loop cannot pile up clients.
//
// Only the user who runs the server is served. A connection of another user
// (by the kernel's socket table for TCP, by SO_PEERCRED for the Unix socket),
// or whose owner cannot be found, is closed as soon as it is accepted: it
// takes no connection slot, gets no answer and is counted in a summary logged
// once a minute. Slots are counted per listener for the served user, so a
// flood of TCP connections leaves the command line's socket free. The request
// head must arrive within a few seconds of the connection and the whole
// request soon after. Requests that name another Host are refused; so is any
// request from a web page (Origin) that would change something, and such
// requests must be JSON (or carry no body), which a page cannot send without
// asking first: a browser must not be able to drive the recorder.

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
    // When every candidate is taken (another program, another user got there
    // first), any free loopback port, published like the others.
    bool anyFreePortWhenTaken = true;
    // Where the bound port is published; the runtime folder's ".api-port" when unset.
    std::optional<std::filesystem::path> portFile;
    // The Unix socket; "api.sock" next to the port file when unset. An empty
    // path: TCP only.
    std::optional<std::filesystem::path> socketFile;
    // Connections the kernel holds before they are accepted. Bursts of
    // clients (scripts in parallel, a status bar polling) overflow a backlog
    // of 8 and then wait for the kernel's connection retries (1 s and more).
    int listenBacklog = 128;
    std::size_t bodyLimit = 64 * 1024;
    // The request line and headers must arrive within this time after the
    // connection was accepted, else the connection is closed unanswered.
    Duration headTimeout = std::chrono::seconds(3);
    // The whole request, body included, within this time after the accept.
    Duration readTimeout = std::chrono::seconds(5);
    // Writing the answer.
    Duration writeTimeout = std::chrono::seconds(10);
    // How long a request waits for the main loop before it is answered 503.
    Duration routeTimeout = std::chrono::seconds(5);
    // Connections of the served user being read, routed or answered at once,
    // on each listener; more wait in the listen backlog until one ends.
    std::size_t maxConnectionsPerUser = 256;
    // Requests posted to the main loop and not yet run; more are answered 503
    // without posting, so a stalled main loop does not collect jobs.
    std::size_t maxQueuedRoutes = 64;
    std::size_t ioThreads = 2;
    // Who owns a client's socket; the kernel's socket table when unset.
    std::shared_ptr<SocketOwnerLookup> socketOwners;
    // The only user served; the server's own effective uid when unset.
    std::optional<uid_t> servedUser;
    // How often refused connections are summed up in the log.
    Duration refusalReportInterval = std::chrono::minutes(1);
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

    // Listens on the Unix socket and on the first free candidate port on
    // 127.0.0.1 (any free one when all are taken), publishes the port file and
    // begins accepting. False (and an error line in the log) when neither
    // could be opened. Call once.
    bool start();
    // The bound port; 0 until start() succeeded or when no port could be bound.
    std::uint16_t port() const;
    // The Unix socket listened on; empty when there is none.
    std::filesystem::path socketFile() const;
    // Connections closed at accept because another user (or nobody known) owns them.
    std::size_t refusedConnections() const;

    // Deletes the published port file, ignoring every error.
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
// A Content-Type that names JSON ("application/json", parameters allowed).
bool isJsonContentType(std::string_view contentType);

}  // namespace quillmere

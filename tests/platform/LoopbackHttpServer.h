/*
 * Serves files over HTTP on the loopback interface from a background thread that the constructor
 * starts and the destructor stops and joins. The thread accepts one connection at a time, reads
 * the request head, chooses the reply from the redirect table, the file table and the current
 * Behaviour, and then closes the connection. Tests set up addFile, redirect and setBehaviour from
 * their own thread and read the recorded requests back through requests(). All of these share one
 * mutex with the serving thread.
 */
#pragma once

// A small HTTP/1.1 file server on 127.0.0.1 with an ephemeral port, for tests
// of the real download code. One request per connection. It honours
// "Range: bytes=N-" unless told not to, and can cut a response short, answer
// with an error status or redirect.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::testing {

// Owns the listening socket and the serving thread; the thread member makes it non-copyable.
class LoopbackHttpServer {
public:
    struct Behaviour {
        bool ignoreRange = false;
        std::optional<size_t> cutAfterBytes;              // close the connection after this many body bytes
        int status = 0;                                   // answer every request with this status (0: normal)
        std::optional<std::uint64_t> rangeStartOverride;  // claim a different start in Content-Range
    };

    // Each factory sets exactly one field and leaves the others at their defaults, so a combined
    // behaviour has to be built field by field.
    static Behaviour cutAfter(size_t bytes) {
        Behaviour b;
        b.cutAfterBytes = bytes;
        return b;
    }
    static Behaviour ignoringRange() {
        Behaviour b;
        b.ignoreRange = true;
        return b;
    }
    static Behaviour failingWith(int status) {
        Behaviour b;
        b.status = status;
        return b;
    }
    // Only the Content-Range header changes. For "bytes=4-" on 10 bytes with a claimed start of 2,
    // the header reads "bytes 2-9/10", but the body still starts at offset 4.
    static Behaviour claimingRangeStart(std::uint64_t start) {
        Behaviour b;
        b.rangeStartOverride = start;
        return b;
    }

    struct Request {
        std::string path;
        std::string range;  // the Range header, empty when none
    };

    LoopbackHttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket");
        // SO_REUSEADDR lets a new server bind again while earlier test connections on that address
        // linger.
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free ephemeral port, so tests running at the same time do
        // not collide.
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            throw std::runtime_error("bind/listen");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last, so serve() only ever sees a listening socket and a known port_.
        thread_ = std::thread([this] { serve(); });
    }

    // The serving thread notices stopping_ within its 20 ms poll. Joining before closing the
    // listener means serve() never polls a closed descriptor.
    ~LoopbackHttpServer() {
        stopping_.store(true);
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    // The "/models" prefix matches the one that addFile and redirect put in front of each name, so
    // recorded paths start with "/models/".
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/models"; }

    void addFile(const std::string& name, std::string bytes) {
        std::lock_guard lock(mutex_);
        files_["/models/" + name] = std::move(bytes);
    }
    void redirect(const std::string& name, const std::string& target) {
        std::lock_guard lock(mutex_);
        redirects_["/models/" + name] = target;
    }
    void setBehaviour(Behaviour behaviour) {
        std::lock_guard lock(mutex_);
        behaviour_ = behaviour;
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A port on which nothing listens.
    static std::uint16_t closedPort() {
        // The probe is destroyed on return and closes its listener, so the returned port has
        // nothing listening on it.
        LoopbackHttpServer probe;
        return probe.port();
    }

private:
    void serve() {
        while (!stopping_.load()) {
            pollfd waiting{listener_, POLLIN, 0};
            // The short poll timeout is what bounds how long the destructor waits for the loop to
            // see stopping_.
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            handle(connection);
            ::close(connection);
        }
    }

    // Loops over partial sends. MSG_NOSIGNAL makes a peer that has gone away a send error instead
    // of SIGPIPE, and any error or zero-byte send returns false.
    static bool sendAll(int fd, const char* data, size_t length) {
        while (length > 0) {
            const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    // Matches "\r\nName: " exactly, case included, so the request line is never mistaken for a
    // header. For "...\r\nRange: bytes=4-\r\n" it returns "bytes=4-"; a missing header gives an
    // empty string.
    static std::string header(const std::string& head, const std::string& name) {
        const std::string key = "\r\n" + name + ": ";
        const auto start = head.find(key);
        if (start == std::string::npos) return {};
        const auto end = head.find("\r\n", start + key.size());
        return head.substr(start + key.size(), end - start - key.size());
    }

    void handle(int fd) {
        std::string head;
        char buffer[4096];
        // Reads until the blank line that ends the head, or 64 KiB. If 2 s pass or the peer closes
        // first, nothing is recorded and no reply is sent.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 2000) <= 0) return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<size_t>(n));
        }
        const auto firstSpace = head.find(' ');
        const auto secondSpace = head.find(' ', firstSpace + 1);
        // The path is the text between the first two spaces of the request line: "GET
        // /models/a.txt HTTP/1.1" gives "/models/a.txt".
        Request request{head.substr(firstSpace + 1, secondSpace - firstSpace - 1), header(head, "Range")};

        std::string body;
        std::string status = "200 OK";
        std::string extra;
        Behaviour behaviour;
        {
            std::lock_guard lock(mutex_);
            // The request is recorded before any reply is chosen, so redirects, 404s and forced
            // errors all appear in requests().
            requests_.push_back(request);
            behaviour = behaviour_;
            // Redirects are checked first, so a redirected name still gets its 302 when a failing
            // status is set.
            if (auto target = redirects_.find(request.path); target != redirects_.end()) {
                const std::string response = "HTTP/1.1 302 Found\r\nLocation: " + target->second +
                                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                sendAll(fd, response.data(), response.size());
                return;
            }
            auto file = files_.find(request.path);
            // A forced status wins over whether the file exists, and its reason phrase is always
            // "Error".
            if (behaviour.status != 0) {
                status = std::to_string(behaviour.status) + " Error";
                body = "error page";
            } else if (file == files_.end()) {
                status = "404 Not Found";
                body = "not found";
            } else {
                body = file->second;
                if (!request.range.empty() && !behaviour.ignoreRange) {
                    // substr(6) skips "bytes=". For "bytes=4-" on "0123456789", start is 4 and
                    // total is 10, which gives "bytes 4-9/10" and the body "456789".
                    const std::uint64_t start = std::stoull(request.range.substr(6));  // "bytes=N-"
                    const std::uint64_t total = body.size();
                    if (start >= total) {
                        status = "416 Range Not Satisfiable";
                        extra = "Content-Range: bytes */" + std::to_string(total) + "\r\n";
                        body.clear();
                    } else {
                        status = "206 Partial Content";
                        const auto claimed = behaviour.rangeStartOverride.value_or(start);
                        extra = "Content-Range: bytes " + std::to_string(claimed) + "-" + std::to_string(total - 1) +
                                "/" + std::to_string(total) + "\r\n";
                        body = body.substr(start);
                    }
                }
            }
        }
        // Content-Length always states the full body size, even when cutAfterBytes is set, so the
        // client sees the connection close before the promised bytes arrive.
        const std::string response = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\n" + extra + "Connection: close\r\n\r\n";
        if (!sendAll(fd, response.data(), response.size())) return;
        // For cutAfter(100) on a 1000-byte file, the header promises 1000 bytes but only 100 are
        // sent.
        const size_t bodyBytes = std::min(body.size(), behaviour.cutAfterBytes.value_or(body.size()));
        sendAll(fd, body.data(), bodyBytes);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Written by the destructor and read by the serving thread, so it is atomic and not guarded by
    // the mutex.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // mutable so that requests(), a const method, can lock it; it guards the two tables, the
    // behaviour and the request log.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> redirects_;
    Behaviour behaviour_;
    std::vector<Request> requests_;
};

}  // namespace quillmere::testing

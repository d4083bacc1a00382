// GET /api/v1/status from 50 concurrent loopback clients, one request per
// connection as the API serves them: requests per second, latency
// percentiles and errors. The application behind the server is a fake that
// answers at once, so the figures are the server's own cost.
//
//   quillmere_http_api_benchmarks                 the Google Benchmark run
//   quillmere_http_api_benchmarks --serve         a server for wrk; prints its port
//   quillmere_http_api_benchmarks --contention [SECONDS]
//       the owner's status latency (one client, TCP checked against the
//       socket table, and the Unix socket) while nobody else connects, while
//       another user (uid 65534; needs root) keeps 300 connections coming,
//       and while the owner's own client holds 200 slow connections

#include "api/ApiClient.h"
#include "api/HTTPAPIServer.h"
#include "api/HTTPAPITestSupport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace quillmere;
using namespace std::chrono_literals;

struct RunningServer {
    std::filesystem::path folder;
    testing::FakeAPIHost host;
    testing::LoopThread loop;
    std::unique_ptr<HTTPAPIServer> server;
    ApiClientOptions tcpClient;
    ApiClientOptions socketClient;

    RunningServer() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
        host.state = RecordingState::recording;
        host.meeting = Meeting{};
        host.meeting->title = "Benchmark meeting";
        HTTPAPIServerOptions options;
        options.candidatePorts = {0};
        options.portFile = folder / "run" / ".api-port";
        server = std::make_unique<HTTPAPIServer>(loop.loop(), host, options);
        server->start();
        tcpClient.portFile = *options.portFile;
        tcpClient.timeout = 30s;
        socketClient = ApiClientOptions::forPortFile(*options.portFile);
        socketClient.timeout = 30s;
    }
    ~RunningServer() {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void BM_StatusFiftyConnections(benchmark::State& state) {
    RunningServer running;
    const int clients = static_cast<int>(state.range(0));
    const auto duration = std::chrono::seconds(state.range(1));
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
        std::vector<size_t> errors(static_cast<size_t>(clients), 0);
        std::vector<std::thread> threads;
        const auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                auto& mine = latencies[static_cast<size_t>(i)];
                while (!stop.load(std::memory_order_relaxed)) {
                    const auto start = std::chrono::steady_clock::now();
                    auto reply = sendApiRequest(running.tcpClient, "GET", "/api/v1/status");
                    const auto end = std::chrono::steady_clock::now();
                    if (!reply.ok() || reply->status != 200) {
                        ++errors[static_cast<size_t>(i)];
                    } else {
                        mine.push_back(std::chrono::duration<double, std::milli>(end - start).count());
                    }
                }
            });
        }
        std::this_thread::sleep_for(duration);
        stop = true;
        for (auto& thread : threads) thread.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

        std::vector<double> all;
        for (auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
        std::sort(all.begin(), all.end());
        size_t errorCount = 0;
        for (size_t e : errors) errorCount += e;
        auto percentile = [&](double p) {
            return all.empty()
                       ? 0.0
                       : all[std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())))];
        };
        state.counters["requests_per_s"] = static_cast<double>(all.size()) / seconds;
        state.counters["p50_ms"] = percentile(0.50);
        state.counters["p99_ms"] = percentile(0.99);
        state.counters["max_ms"] = all.empty() ? 0.0 : all.back();
        state.counters["errors"] = static_cast<double>(errorCount);
        state.counters["requests"] = static_cast<double>(all.size());
    }
}
BENCHMARK(BM_StatusFiftyConnections)->Args({50, 10})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int serve() {
    RunningServer running;
    std::printf("%u\n", static_cast<unsigned>(running.server->port()));
    std::fflush(stdout);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keeps `count` connections to `port` open, each sending a request line and
// then a header byte every half second; reopens whatever the server closes,
// until `stop`. No allocation once started: also runs in a forked child.
void holdConnections(std::uint16_t port, int count, const std::atomic<bool>& stop, bool sendRequest) {
    static thread_local pollfd held[512];
    for (int i = 0; i < count; ++i) {
        held[i] = {connectTo(port), POLLIN, 0};
        if (sendRequest && held[i].fd >= 0)
            (void)!::send(held[i].fd, "GET /api/v1/status HTTP/1.1\r\n", 29, MSG_NOSIGNAL);
    }
    auto lastTrickle = std::chrono::steady_clock::now();
    while (!stop.load()) {
        ::poll(held, static_cast<nfds_t>(count), 50);
        for (int i = 0; i < count; ++i) {
            char buffer[256];
            if (held[i].fd >= 0 && held[i].revents == 0) continue;
            if (held[i].fd >= 0 && ::recv(held[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;
            if (held[i].fd >= 0) ::close(held[i].fd);
            held[i].fd = connectTo(port);
            if (sendRequest && held[i].fd >= 0)
                (void)!::send(held[i].fd, "GET /api/v1/status HTTP/1.1\r\n", 29, MSG_NOSIGNAL);
        }
        if (sendRequest && std::chrono::steady_clock::now() - lastTrickle > 500ms) {
            lastTrickle = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                if (held[i].fd >= 0) (void)!::send(held[i].fd, "X", 1, MSG_NOSIGNAL);
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        if (held[i].fd >= 0) ::close(held[i].fd);
    }
}

void printLatencies(const char* scenario, const char* way, const ApiClientOptions& client,
                    std::chrono::seconds duration) {
    std::vector<double> latencies;
    size_t errors = 0;
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        const auto start = std::chrono::steady_clock::now();
        auto reply = sendApiRequest(client, "GET", "/api/v1/status");
        const auto end = std::chrono::steady_clock::now();
        if (!reply.ok() || reply->status != 200) {
            ++errors;
        } else {
            latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return latencies.empty() ? 0.0
                                 : latencies[std::min(latencies.size() - 1,
                                                      static_cast<size_t>(p * static_cast<double>(latencies.size())))];
    };
    std::printf("%-40s %-7s requests %6zu  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  errors %zu\n", scenario, way,
                latencies.size(), percentile(0.50), percentile(0.99), latencies.empty() ? 0.0 : latencies.back(),
                errors);
    std::fflush(stdout);
}

int contention(std::chrono::seconds duration) {
    RunningServer running;
    const auto port = running.server->port();
    auto measure = [&](const char* scenario) {
        std::this_thread::sleep_for(1s);  // the load settles
        printLatencies(scenario, "tcp", running.tcpClient, duration);
        printLatencies(scenario, "socket", running.socketClient, duration);
    };
    measure("quiet");

    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(3);
            static std::atomic<bool> never{false};
            ::alarm(static_cast<unsigned>(duration.count() * 2 + 10));
            holdConnections(port, 300, never, true);
            ::_exit(0);
        }
        measure("another user keeps 300 connections");
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::printf("%-40s refused %zu connections\n", "", running.server->refusedConnections());
    } else {
        std::printf("another user's connections: skipped (needs root)\n");
    }

    std::atomic<bool> stop{false};
    std::thread slow([&] { holdConnections(port, 200, stop, true); });
    measure("the owner holds 200 slow connections");
    stop = true;
    slow.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--serve") == 0) return serve();
    if (argc >= 2 && std::strcmp(argv[1], "--contention") == 0) {
        return contention(std::chrono::seconds(argc >= 3 ? std::atoi(argv[2]) : 10));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

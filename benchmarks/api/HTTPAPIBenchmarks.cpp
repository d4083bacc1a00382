// GET /api/v1/status from 50 concurrent loopback clients, one request per
// connection as the API serves them: requests per second, latency
// percentiles and errors. The application behind the server is a fake that
// answers at once, so the figures are the server's own cost.
//
//   quillmere_http_api_benchmarks                 the Google Benchmark run
//   quillmere_http_api_benchmarks --serve         a server for wrk; prints its port

#include "api/ApiClient.h"
#include "api/HTTPAPIServer.h"
#include "api/HTTPAPITestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace quillmere;
using namespace std::chrono_literals;

struct RunningServer {
    testing::FakeAPIHost host;
    testing::LoopThread loop;
    std::unique_ptr<HTTPAPIServer> server;

    RunningServer() {
        host.state = RecordingState::recording;
        host.meeting = Meeting{};
        host.meeting->title = "Benchmark meeting";
        HTTPAPIServerOptions options;
        options.candidatePorts = {0};
        options.portFile =
            std::filesystem::temp_directory_path() / ("quillmere-bench-port-" + std::to_string(::getpid()));
        server = std::make_unique<HTTPAPIServer>(loop.loop(), host, options);
        server->start();
    }
};

void BM_StatusFiftyConnections(benchmark::State& state) {
    RunningServer running;
    const auto port = running.server->port();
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
                    auto reply = sendApiRequest(port, "GET", "/api/v1/status", std::nullopt, 5s);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--serve") == 0) return serve();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

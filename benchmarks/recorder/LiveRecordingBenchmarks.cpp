// A two-party conversation recorded live, as a user runs it: `quillmere
// --headless` with the real tiny.en model for both passes, on the private test
// audio server (scripts/test-audio-server.sh start), in real time. One side's
// turns play into the virtual microphone, the other's onto the default
// output, from the sentences of scripts/prepare-benchmark-speech.sh (turns of
// three sentences). Reports:
//   cpu_cores            process CPU time over wall time while recording
//   cpu_s_per_min        CPU seconds per recorded minute
//   rss_<n>min_MB        resident size after n minutes; rss_peak_MB (VmHWM),
//                        rss_final_MB just before the stop
//   latency_mean_s/max_s when each chunk's final text arrived after its audio
//                        was complete (from the log)
//   live_wer_pct         word error rate of the written transcript
//   file_wer_pct         `quillmere transcribe` on the same two tracks
// Argument: 0 nobody watches the live transcript, 1 an API client reads it
// every 2 s. QUILLMERE_LIVE_BENCH_MINUTES sets the length (3 by default);
// QUILLMERE_LIVE_BENCH_BINARY runs another build of quillmere (for a before
// and after); QUILLMERE_LIVE_BENCH_KEEP_LOG prints the instance's log, the
// reference and both transcripts;
// QUILLMERE_LIVE_BENCH_NO_FILE leaves out `quillmere transcribe`,
// QUILLMERE_LIVE_BENCH_FILE_ONLY the live recording;
// QUILLMERE_LIVE_BENCH_MODEL names another ggml file for both passes. A model
// with random weights does not stand in for a real one here: its windows
// decode to the token limit at every fallback temperature, several times the
// work of real speech.

#include "../SpokenSentences.h"
#include "audio/TestAudioServer.h"

#include "model/Meeting.h"
#include "transcripts/TranscriptStorageService.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TestAudioServer;

constexpr int kRate = 16'000;

void writeWav(const std::filesystem::path& file, const std::vector<float>& samples) {
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (float sample : samples) {
        const auto value = static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
        out.write(reinterpret_cast<const char*>(&value), 2);
    }
}

struct Conversation {
    std::vector<float> mic;
    std::vector<float> others;
    std::string reference;
    double seconds = 0.0;
};

// Turns of three sentences, taking sides in turn, the microphone first, until
// `seconds` are filled.
Conversation buildConversation(const bench::SpokenSentences& sentences, double seconds) {
    Conversation out;
    constexpr size_t kTurnSentences = 3;
    const auto gap = static_cast<size_t>(0.8 * kRate);
    std::vector<float> mic(static_cast<size_t>(kRate), 0.0f);
    std::vector<float> others(mic.size(), 0.0f);
    bool micTurn = true;
    for (size_t first = 0; first + kTurnSentences <= sentences.spans.size(); first += kTurnSentences) {
        const size_t from = sentences.spans[first].first;
        const size_t to = sentences.spans[first + kTurnSentences - 1].second;
        if (static_cast<double>(mic.size() + to - from) / kRate > seconds) break;
        auto& speaking = micTurn ? mic : others;
        auto& silent = micTurn ? others : mic;
        speaking.insert(speaking.end(), sentences.samples.begin() + static_cast<long>(from),
                        sentences.samples.begin() + static_cast<long>(to));
        silent.resize(speaking.size(), 0.0f);
        mic.resize(mic.size() + gap, 0.0f);
        others.resize(mic.size(), 0.0f);
        for (size_t i = first; i < first + kTurnSentences; ++i) out.reference += sentences.texts[i] + " ";
        micTurn = !micTurn;
    }
    out.seconds = static_cast<double>(mic.size()) / kRate;
    out.mic = std::move(mic);
    out.others = std::move(others);
    return out;
}

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// utime + stime of a process, in seconds.
double processCpuSeconds(pid_t pid) {
    std::istringstream stat(readText("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    // The command name may hold spaces; fields are counted after its ')'.
    std::string all = stat.str();
    const auto close = all.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream rest(all.substr(close + 2));
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 13) return 0.0;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;  // fields 14 and 15 of the line
}

// A "VmRSS:" or "VmHWM:" line of /proc/PID/status, in MB.
double statusMegabytes(pid_t pid, const std::string& key) {
    std::istringstream status(readText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0.0;
}

std::optional<Meeting> onlyMeeting(const std::filesystem::path& folder) {
    TranscriptStorageService storage;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".md") continue;
        if (auto meeting = storage.loadMeetingWithSegments(it->path())) return meeting;
    }
    return std::nullopt;
}

std::string meetingText(const Meeting& meeting) {
    std::string text;
    for (const auto& segment : meeting.segments) text += segment.text + " ";
    return text;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(250ms);
    }
    return condition();
}

// The model both passes use: the real tiny.en unless
// QUILLMERE_LIVE_BENCH_MODEL names another.
std::optional<std::filesystem::path> benchmarkModel() {
    const char* value = std::getenv("QUILLMERE_LIVE_BENCH_MODEL");
    if (value == nullptr || *value == '\0') return testing::realTinyModel();
    return std::filesystem::path(value);
}

void BM_LiveConversation(benchmark::State& state) {
    const bool watched = state.range(0) != 0;
    const auto model = benchmarkModel();
    const auto* sentences = bench::spokenSentences(QUILLMERE_BENCH_SPEECH_DIR);
    TestAudioServer server = TestAudioServer::shared();
    if (!model || sentences == nullptr) return state.SkipWithError("test model or bench speech not prepared");
    if (!server.reachable()) return state.SkipWithError("no test audio server (scripts/test-audio-server.sh start)");
    double minutes = 3.0;
    if (const char* value = std::getenv("QUILLMERE_LIVE_BENCH_MINUTES")) minutes = std::max(1.0, std::atof(value));

    std::string binary = QUILLMERE_BINARY;
    if (const char* value = std::getenv("QUILLMERE_LIVE_BENCH_BINARY"); value != nullptr && *value != '\0')
        binary = value;
    test::TemporaryFolder folder;
    const Conversation conversation = buildConversation(*sentences, minutes * 60.0);
    const auto micFile = folder.path() / "mic.wav";
    const auto othersFile = folder.path() / "others.wav";
    writeWav(micFile, conversation.mic);
    writeWav(othersFile, conversation.others);

    const bool fileOnly = std::getenv("QUILLMERE_LIVE_BENCH_FILE_ONLY") != nullptr;
    for (auto _ : state) {
        if (fileOnly) continue;
        const auto home = folder.path() / "home";
        std::filesystem::create_directories(home);
        std::ofstream(home / "settings.json") << R"({"hasCompletedOnboarding": true, "autoDetectMeetings": false})";
        const auto log = folder.path() / "quillmere.log";
        test::ChildProcess app({binary, "--headless", "--model", model->string()},
                               {{"QUILLMERE_HOME", home.string()},
                                {"PULSE_SERVER", server.address()},
                                {"DBUS_SESSION_BUS_ADDRESS", ""},
                                {"XDG_RUNTIME_DIR", ""}},
                               log);
        auto call = [&](const std::string& method, const std::string& path) {
            return test::runCommand({"curl", "-s", "--max-time", "10", "-X", method,
                                     "http://127.0.0.1:" + readText(home / ".api-port") + path})
                .output;
        };
        const bool ready = waitUntil(
            [&] {
                return std::filesystem::exists(home / ".api-port") &&
                       call("GET", "/api/v1/status").find("\"isModelLoaded\":true") != std::string::npos;
            },
            120s);
        if (!ready) return state.SkipWithError("quillmere did not start");

        call("POST", "/api/v1/start");
        const auto started = Clock::now();
        const double cpuAtStart = processCpuSeconds(app.pid());
        test::ChildProcess micPlayer(std::vector<std::string>{"paplay", "--server=" + server.address(),
                                                              std::string("--device=") + TestAudioServer::kMicFeed,
                                                              micFile.string()});
        test::ChildProcess othersPlayer(
            std::vector<std::string>{"paplay", "--server=" + server.address(), othersFile.string()});
        const auto playing = std::chrono::duration<double>(conversation.seconds + 2.0);
        int minute = 0;
        auto lastPoll = Clock::now();
        while (Clock::now() - started < playing) {
            std::this_thread::sleep_for(500ms);
            if (watched && Clock::now() - lastPoll >= 2s) {
                call("GET", "/api/v1/current");
                lastPoll = Clock::now();
            }
            const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
            if (elapsed >= 60.0 * (minute + 1)) {
                ++minute;
                state.counters["rss_" + std::to_string(minute) + "min_MB"] = statusMegabytes(app.pid(), "VmRSS:");
            }
        }
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        const double cpu = processCpuSeconds(app.pid()) - cpuAtStart;
        state.counters["rss_final_MB"] = statusMegabytes(app.pid(), "VmRSS:");
        call("POST", "/api/v1/stop");
        const bool written = waitUntil([&] { return onlyMeeting(home / "transcripts").has_value(); }, 300s);
        state.counters["rss_peak_MB"] = statusMegabytes(app.pid(), "VmHWM:");
        app.terminate();
        if (!written) return state.SkipWithError("no transcript written");

        state.counters["cpu_cores"] = cpu / wall;
        state.counters["cpu_s_per_min"] = cpu / (wall / 60.0);
        const auto meeting = *onlyMeeting(home / "transcripts");
        state.counters["live_wer_pct"] =
            100.0 * testing::wordErrors(conversation.reference, meetingText(meeting)).rate();

        const std::string logText = readText(log);
        const std::regex latencyLine(R"(final text (\d+)ms after its audio was complete)");
        double sum = 0.0;
        double worst = 0.0;
        int chunks = 0;
        for (std::sregex_iterator it(logText.begin(), logText.end(), latencyLine), end; it != end; ++it) {
            const double seconds = std::stod((*it)[1].str()) / 1000.0;
            sum += seconds;
            worst = std::max(worst, seconds);
            ++chunks;
        }
        state.counters["latency_mean_s"] = chunks > 0 ? sum / chunks : 0.0;
        state.counters["latency_max_s"] = worst;
        state.counters["chunks"] = chunks;
        if (std::getenv("QUILLMERE_LIVE_BENCH_KEEP_LOG") != nullptr) {
            std::cerr << logText << "\n--- reference\n"
                      << conversation.reference << "\n--- live transcript\n"
                      << meetingText(meeting) << "\n";
        }
    }

    state.counters["audio_s"] = conversation.seconds;
    if (std::getenv("QUILLMERE_LIVE_BENCH_NO_FILE") != nullptr) return;
    // The same two tracks as files, final passes only.
    const auto fileHome = folder.path() / "file-home";
    const auto fileOut = folder.path() / "file-out";
    std::filesystem::create_directories(fileHome);
    std::filesystem::create_directories(fileOut);
    const auto result = test::runCommand({binary, "transcribe", micFile.string(), "--others", othersFile.string(),
                                          "--model", model->string(), "-o", fileOut.string()},
                                         {{"QUILLMERE_HOME", fileHome.string()}});
    if (auto meeting = onlyMeeting(fileOut); result.exitCode == 0 && meeting) {
        state.counters["file_wer_pct"] =
            100.0 * testing::wordErrors(conversation.reference, meetingText(*meeting)).rate();
        if (std::getenv("QUILLMERE_LIVE_BENCH_KEEP_LOG") != nullptr)
            std::cerr << "--- file transcript\n" << meetingText(*meeting) << "\n";
    }
}
BENCHMARK(BM_LiveConversation)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quillmere

BENCHMARK_MAIN();

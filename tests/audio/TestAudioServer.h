#pragma once

// The private PulseAudio server of scripts/test-audio-server.sh, seen from the
// tests: its address, pactl and paplay/parec against it, generated speech and
// tones, and bounded waits for what the server does in real time.
//
// Tests that need a server skip (with the reason) when none is reachable;
// scripts/test starts one before ctest. Nothing here ever talks to the user's
// own audio server: every command names the test server's address.

#include "platform/VirtualMainLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillmere::test {

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output
};

// Runs a program (no shell) and waits for it.
CommandResult runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// A program running in the background; terminated and reaped when destroyed.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(const std::vector<std::string>& argv);
    // With `env` overriding variables of ours, standard output and error
    // appended to `output`.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::filesystem::path& output);
    ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess() { terminate(); }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void terminate();
    void signal(int number) const;
    // The exit status (128 + the signal when one ended it); nullopt while it
    // still runs after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
};

class TestAudioServer {
public:
    static constexpr const char* kSpeakers = "quillmere_test_speakers";
    static constexpr const char* kMicFeed = "quillmere_test_mic_feed";
    static constexpr const char* kMic = "quillmere_test_mic";

    // The server scripts/test starts (in $QUILLMERE_TEST_PULSE_DIR or the default folder).
    static TestAudioServer shared();
    // A server of the test's own in `dir`, not started yet.
    static TestAudioServer inFolder(std::filesystem::path dir);

    const std::string& address() const { return address_; }
    bool reachable() const;
    bool start() const;
    bool stop() const;
    bool kill() const;  // SIGKILL, like a crash

    CommandResult pactl(std::vector<std::string> args) const;
    // Loads a module and returns its index.
    std::optional<std::uint32_t> loadModule(const std::string& name, const std::vector<std::string>& args) const;
    void unloadModule(std::uint32_t index) const;
    std::optional<std::uint32_t> sourceIndex(const std::string& name) const;
    std::string defaultSink() const;

    // Plays a sound file to a sink (empty: the default) and waits until it has played.
    bool play(const std::filesystem::path& file, const std::string& sink = {}) const;
    // Records from a source (empty: the default) into nothing, until destroyed.
    ChildProcess record(const std::string& source = {}) const;

private:
    TestAudioServer(std::filesystem::path dir, std::string address)
        : dir_(std::move(dir)), address_(std::move(address)) {}
    bool script(const std::string& command) const;

    std::filesystem::path dir_;  // empty for the shared server's default folder
    std::string address_;
};

// A fresh temporary folder, removed with its contents at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Speech by espeak-ng into a WAV file (22 050 Hz mono); false when it fails.
bool writeSpeech(const std::filesystem::path& file, const std::string& text);
// A sine tone by sox into a WAV file.
bool writeTone(const std::filesystem::path& file, int sampleRate, double frequency, double seconds, double amplitude);
// A sound file as 16 kHz mono float samples (sox), for reference values.
std::vector<float> readAs16kMono(const std::filesystem::path& file);

// The first and one-past-last sample whose magnitude exceeds `threshold`.
std::optional<std::pair<size_t, size_t>> audibleSpan(const std::vector<float>& samples, float threshold);
// Upward zero crossings per second, at 16 kHz.
double dominantFrequency(const std::vector<float>& samples);

// Polls `condition` (running the loop's due jobs in between) until it holds
// or `timeout` passes. For waiting on a real audio server only.
bool waitFor(const std::function<bool()>& condition, VirtualMainLoop* loop = nullptr,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quillmere::test

#define QUILLMERE_REQUIRE_TOOL(name)                                                       \
    do {                                                                                   \
        if (::quillmere::test::runCommand({"sh", "-c", "command -v " name}).exitCode != 0) \
            GTEST_SKIP() << name " is not installed (scripts/setup.sh installs it)";       \
    } while (false)

#define QUILLMERE_REQUIRE_AUDIO_SERVER(server)                                               \
    do {                                                                                     \
        if (!(server).reachable())                                                           \
            GTEST_SKIP() << "no test audio server at " << (server).address()                 \
                         << " (scripts/test-audio-server.sh start; scripts/test starts it)"; \
    } while (false)

/*
 * Runs external tools for the audio tests and wraps a private PulseAudio server. Children are
 * started with posix_spawnp, standard input from /dev/null and standard output captured through a
 * pipe, appended to a file or discarded. TestAudioServer holds a folder and a unix socket address:
 * start, stop and kill run a bash script with the folder passed in QUILLMERE_TEST_PULSE_DIR, while
 * queries run pactl against the address and parse its text. ChildProcess owns a pid until it reaps
 * it, then sets pid_ to -1. sox and espeak-ng helpers write and read audio, next to simple signal
 * measures, a polling waitFor and ThreadSanitizer suppressions for libpulse.
 */
#include "audio/TestAudioServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

// The process environment that environmentWith copies from.
extern char** environ;

namespace quillmere::test {

namespace {

// Pointers into `strings`, ended by nullptr as spawn calls need; they stay valid only while
// `strings` lives unchanged, which is why spawn keeps its own copies until posix_spawnp returns.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Copies the current environment without any variable named in `overrides`, then appends the
// overrides, so {"QUILLMERE_TEST_PULSE_DIR": "/x"} replaces an inherited value instead of adding a
// second entry.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!overrides.count(name)) env.push_back(text);
    }
    for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
    return env;
}

// `stdoutFd` (or /dev/null) becomes standard output, and standard error too
// when `alsoStderr`.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int stdoutFd,
            bool alsoStderr = false) {
    std::vector<std::string> args = argv;
    std::vector<std::string> envStrings = environmentWith(env);
    auto argp = pointers(args);
    auto envp = pointers(envStrings);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is always /dev/null, so a child never waits on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) {
        // The pipe's ends are close-on-exec; the duplicate made at descriptor 1 does not carry
        // that flag, so only the duplicate reaches the child.
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        if (alsoStderr) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 2);
    } else {
        // Without a descriptor, output is discarded while standard error stays inherited.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // posix_spawnp looks argv[0] up on PATH; -1 is the failure mark callers check.
    if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The script's path comes from the QUILLMERE_TEST_AUDIO_SERVER_SCRIPT macro.
std::string scriptPath() { return QUILLMERE_TEST_AUDIO_SERVER_SCRIPT; }

// Only trailing whitespace, such as pactl's closing newline, is removed.
std::string trim(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

}  // namespace

// Runs argv to the end and returns its standard output (standard error is not captured) and exit
// status; a failed pipe or spawn returns a default CommandResult.
CommandResult runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = spawn(argv, env, fds[1]);
    // The parent's write end must close at once, or read would never see end of file while the
    // parent itself still held a writer.
    close(fds[1]);
    CommandResult result;
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    char chunk[4096];
    // Reads to end of file, retrying on EINTR; any other error ends reading with what was
    // gathered.
    for (;;) {
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n > 0) {
            result.output.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by a signal gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Environment unchanged, output discarded, standard error inherited.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) : pid_(spawn(argv, {}, -1)) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::filesystem::path& output) {
    // Appending lets several children share one log; if the file cannot be opened, no process is
    // started.
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    pid_ = spawn(argv, env, fd, true);
    // The child keeps its own duplicates on 1 and 2, so the parent's copy can close.
    close(fd);
}

void ChildProcess::signal(int number) const {
    // Nothing is sent once the child was reaped or never started.
    if (pid_ > 0) ::kill(pid_, number);
}

// Polls every 100 ms without blocking; the status is the exit code or 128 plus the signal, so a
// child killed by SIGTERM (15) gives 143. A reaped child sets pid_ to -1, so a later call returns
// nullopt, as a timeout does.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// Blocks until the child is reaped, with no time limit, so a child that ignores SIGTERM holds the
// caller.
void ChildProcess::terminate() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

// Per user by default, so users of one machine do not share a server; the address is the socket
// named native inside the folder.
TestAudioServer TestAudioServer::shared() {
    const char* dir = std::getenv("QUILLMERE_TEST_PULSE_DIR");
    std::filesystem::path folder = dir != nullptr && *dir != '\0'
                                       ? std::filesystem::path(dir)
                                       : std::filesystem::path("/tmp/quillmere-test-pulse-" + std::to_string(getuid()));
    return TestAudioServer(folder, "unix:" + (folder / "native").string());
}

// The same address scheme for a folder of the caller's own.
TestAudioServer TestAudioServer::inFolder(std::filesystem::path dir) {
    const std::string address = "unix:" + (dir / "native").string();
    return TestAudioServer(std::move(dir), address);
}

bool TestAudioServer::script(const std::string& command) const {
    // The folder reaches the script through the environment, so start, stop and kill act on this
    // server's folder and no other.
    return runCommand({"bash", scriptPath(), command}, {{"QUILLMERE_TEST_PULSE_DIR", dir_.string()}}).exitCode == 0;
}

// Reachable means pactl could query the server at all.
bool TestAudioServer::reachable() const { return pactl({"info"}).exitCode == 0; }
bool TestAudioServer::start() const { return script("start"); }
bool TestAudioServer::stop() const { return script("stop"); }
bool TestAudioServer::kill() const { return script("kill"); }

CommandResult TestAudioServer::pactl(std::vector<std::string> args) const {
    // Each pactl call runs under `timeout 10`, so an unresponsive server makes the call fail
    // instead of hanging the test.
    args.insert(args.begin(), {"timeout", "10", "pactl", "--server=" + address_});
    return runCommand(args);
}

std::optional<std::uint32_t> TestAudioServer::loadModule(const std::string& name,
                                                         const std::vector<std::string>& args) const {
    std::vector<std::string> command{"load-module", name};
    command.insert(command.end(), args.begin(), args.end());
    const CommandResult result = pactl(command);
    if (result.exitCode != 0) return std::nullopt;
    // pactl prints the new module's index; std::stoul throws if the output is not a number.
    return static_cast<std::uint32_t>(std::stoul(trim(result.output)));
}

void TestAudioServer::unloadModule(std::uint32_t index) const { pactl({"unload-module", std::to_string(index)}); }

// Lines of `pactl list short sources` begin with the index and the name, so
// "3\tquillmere_test_extra\t..." gives 3 for that name; the first match wins.
std::optional<std::uint32_t> TestAudioServer::sourceIndex(const std::string& name) const {
    std::istringstream lines(pactl({"list", "short", "sources"}).output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, sourceName;
        fields >> index >> sourceName;
        if (sourceName == name) return static_cast<std::uint32_t>(std::stoul(index));
    }
    return std::nullopt;
}

std::string TestAudioServer::defaultSink() const { return trim(pactl({"get-default-sink"}).output); }

// paplay returns once the file has played, bounded by 120 s; an empty sink leaves the choice to
// the server's default.
bool TestAudioServer::play(const std::filesystem::path& file, const std::string& sink) const {
    std::vector<std::string> command{"timeout", "120", "paplay", "--server=" + address_};
    if (!sink.empty()) command.push_back("--device=" + sink);
    command.push_back(file.string());
    return runCommand(command).exitCode == 0;
}

// An empty source records the default one; the recorded data goes to /dev/null, and the caller
// owns the running process.
ChildProcess TestAudioServer::record(const std::string& source) const {
    std::vector<std::string> command{"parec", "--server=" + address_};
    if (!source.empty()) command.push_back("--device=" + source);
    return ChildProcess(command);
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-audio-XXXXXX").string();
    // mkdtemp creates the folder under a unique name; on failure path_ stays empty and the
    // destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // Errors are swallowed, since a destructor must not throw.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool writeSpeech(const std::filesystem::path& file, const std::string& text) {
    return runCommand({"espeak-ng", "-w", file.string(), text}).exitCode == 0;
}

bool writeTone(const std::filesystem::path& file, int sampleRate, double frequency, double seconds, double amplitude) {
    // A mono 16-bit sine; the tests call it as writeTone(file, 48000, 440, 6.0, 0.5).
    return runCommand({"sox", "-n", "-r", std::to_string(sampleRate), "-c", "1", "-b", "16", file.string(), "synth",
                       std::to_string(seconds), "sine", std::to_string(frequency), "vol", std::to_string(amplitude)})
               .exitCode == 0;
}

std::vector<float> readAs16kMono(const std::filesystem::path& file) {
    // sox converts to raw 32-bit floats at 16 kHz mono in a file beside the input, which is then
    // read back.
    const std::filesystem::path raw = file.string() + ".f32";
    if (runCommand({"sox", file.string(), "-t", "f32", "-r", "16000", "-c", "1", raw.string()}).exitCode != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples;
    float value = 0;
    while (in.read(reinterpret_cast<char*>(&value), sizeof value)) samples.push_back(value);
    return samples;
}

// Returns the first sample above the threshold and one past the last, so {0, 0.2, 0, 0.3, 0} at
// 0.1 gives (1, 4); with none above, first stays at size and last at 0, giving nullopt, as for
// empty input.
std::optional<std::pair<size_t, size_t>> audibleSpan(const std::vector<float>& samples, float threshold) {
    size_t first = samples.size();
    size_t last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > threshold) {
            first = std::min(first, i);
            last = i + 1;
        }
    }
    if (first >= last) return std::nullopt;
    return std::make_pair(first, last);
}

// Counts rises from negative to non-negative, one per cycle of a clean tone, and assumes 16 kHz:
// 440 crossings over 16000 samples give 440 Hz.
double dominantFrequency(const std::vector<float>& samples) {
    if (samples.size() < 2) return 0;
    size_t crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    }
    return static_cast<double>(crossings) * 16000.0 / static_cast<double>(samples.size());
}

// Runs the loop's pending work before each check, so callbacks the condition depends on get
// delivered; the condition is checked at least once, then every 10 ms until the deadline.
bool waitFor(const std::function<bool()>& condition, VirtualMainLoop* loop, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (loop != nullptr) loop->runPending();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace quillmere::test

// libpulse recycles its packets and memory blocks through lock-free lists
// built on atomics that ThreadSanitizer cannot see in the uninstrumented
// library; once two connections (the device monitor and a capture) live in
// one process, copies into recycled blocks look racy. Only libpulse's own
// buffer handling is left out; our code and callbacks stay checked.
extern "C" const char* __tsan_default_suppressions() {
    // ThreadSanitizer reads this string at startup; each "race:" line suppresses reports whose
    // stack holds a function matching the pattern, with * as a wildcard.
    return "race:pa_packet_new_data\n"
           "race:pa_iochannel_read_with_ancil_data\n"
           "race:pa_iochannel_write\n"
           "race:pa_srbchannel_read\n"
           "race:pa_srbchannel_write\n"
           "race:pa_tagstruct_*\n"
           "race:pa_pstream_*\n"
           "race:pa_memblock*\n"
           "race:pa_mutex_*\n";
}

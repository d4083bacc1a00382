// `quillmere --headless` records a call that plays on a headset which is not
// the default output, on an audio server of the test's own: PulseAudio, and
// PipeWire with its PulseAudio service (when PipeWire can be started here).
// The server has two outputs, the speakers (the default) and a headset; a
// browser-like client (copies of pacat named "firefox") holds a microphone
// stream and plays the other side with the role of a call. Detection starts
// the recording; the other side's speech (whisper.cpp's jfk sample) must be
// in the meeting's file under "Others", and the file must name the headset:
// once with the call on the headset from the start, once with the call moved
// from the speakers to the headset in the middle of a sentence.
//
// Skipped without the prepared test model and speech or the tools. Real
// time: about a minute per case.

#include "audio/TestAudioServer.h"

#include "speech/SpeechTestData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ChildProcess;
using test::CommandResult;
using test::TestAudioServer;

constexpr const char* kHeadset = "quillmere_test_headset";

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string toolPath(const std::string& name) {
    std::string path = test::runCommand({"sh", "-c", "command -v " + name}).output;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

// The text said under one speaker's headings ("**Others**").
std::string spokenBy(const std::string& markdown, const std::string& speaker) {
    std::istringstream lines(markdown);
    std::string text;
    bool theirs = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) == 0 && line != "## Transcript") theirs = false;
        if (line.rfind("**", 0) == 0) {
            theirs = line.rfind("**" + speaker + "**", 0) == 0;
            continue;
        }
        if (theirs) text += line + " ";
    }
    return text;
}

size_t wordsKept(const std::string& reference, const std::string& text) {
    std::map<std::string, int> said;
    for (const auto& word : testing::normalisedWords(reference)) ++said[word];
    size_t kept = 0;
    for (const auto& word : testing::normalisedWords(text)) {
        auto found = said.find(word);
        if (found != said.end() && found->second > 0) {
            --found->second;
            ++kept;
        }
    }
    return kept;
}

// A private PipeWire with WirePlumber and its PulseAudio service, each with
// its own runtime folder and session bus: nothing of the user's is touched.
class PipeWireServer {
public:
    explicit PipeWireServer(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~PipeWireServer() { stop(); }

    // Empty when it runs; otherwise why it could not start.
    std::string start() {
        for (const char* tool : {"pipewire", "pipewire-pulse", "wireplumber", "dbus-daemon"}) {
            if (toolPath(tool).empty()) return std::string(tool) + " is not installed (scripts/setup.sh installs it)";
        }
        std::filesystem::create_directories(dir_ / "runtime");
        std::filesystem::create_directories(dir_ / "home" / ".config");
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        const std::string bus = "unix:path=" + (dir_ / "bus").string();
        env_ = {{"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
                {"HOME", (dir_ / "home").string()},
                {"XDG_CONFIG_HOME", (dir_ / "home" / ".config").string()},
                {"XDG_STATE_HOME", (dir_ / "home" / ".state").string()},
                {"DBUS_SESSION_BUS_ADDRESS", bus},
                {"PULSE_SERVER", ""},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
        // WirePlumber will not run without a session bus: a private one.
        bus_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + bus}, env_,
            dir_ / "bus.log");
        if (!waitUntil([&] { return std::filesystem::exists(dir_ / "bus"); }, 5s)) return "no session bus";
        pipewire_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"}, env_, dir_ / "pipewire.log");
        if (!waitUntil([&] { return std::filesystem::exists(dir_ / "runtime" / "pipewire-0"); }, 5s)) {
            return "pipewire did not start: " + readText(dir_ / "pipewire.log");
        }
        wireplumber_ =
            std::make_unique<ChildProcess>(std::vector<std::string>{"wireplumber"}, env_, dir_ / "wireplumber.log");
        pulse_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire-pulse"}, env_,
                                                dir_ / "pipewire-pulse.log");
        if (!waitUntil([&] { return pactl({"info"}).exitCode == 0; }, 10s)) {
            return "pipewire-pulse did not answer: " + readText(dir_ / "pipewire-pulse.log");
        }
        return {};
    }

    void stop() {
        pulse_.reset();
        wireplumber_.reset();
        pipewire_.reset();
        bus_.reset();
    }

    std::string address() const { return "unix:" + (dir_ / "runtime" / "pulse" / "native").string(); }

    CommandResult pactl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"timeout", "10", "pactl", "--server=" + address()});
        return test::runCommand(args);
    }

private:
    std::filesystem::path dir_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> pipewire_;
    std::unique_ptr<ChildProcess> wireplumber_;
    std::unique_ptr<ChildProcess> pulse_;
};

class CaptureReachEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        model = testing::realTinyModel();
        if (!model) GTEST_SKIP() << "real test model not prepared (scripts/prepare-test-models.sh)";
        speech = testing::testModelsDirectory() / "real-speech" / "jfk.wav";
        if (!std::filesystem::exists(speech)) GTEST_SKIP() << "no jfk.wav (scripts/prepare-test-models.sh)";
        reference = readText(testing::testModelsDirectory() / "real-speech" / "jfk.txt");
        QUILLMERE_REQUIRE_TOOL("pactl");
        QUILLMERE_REQUIRE_TOOL("pacat");
        QUILLMERE_REQUIRE_TOOL("curl");
        home = folder.path() / "home";
        std::filesystem::create_directories(home);
        // Meetings detected and recorded without asking.
        std::ofstream(home / "settings.json")
            << R"({"hasCompletedOnboarding": true, "autoDetectMeetings": true, "autoStartTranscription": true})";
        log = folder.path() / "quillmere.log";
        // The browser: a copy of pacat under the name of a browser's binary.
        browser = folder.path() / "browser" / "firefox";
        std::filesystem::create_directories(browser.parent_path());
        std::filesystem::copy_file(toolPath("pacat"), browser);
    }

    void TearDown() override {
        call.reset();
        microphone.reset();
        instance.reset();
        if (!HasFailure()) return;
        const std::string text = readText(log);
        std::cout << "[ LOG      ] the instance's log, last part:\n"
                  << text.substr(text.size() > 20'000 ? text.size() - 20'000 : 0) << "\n";
    }

    // What a test needs of the server, whichever it is.
    std::string address;
    std::function<CommandResult(std::vector<std::string>)> pactl;

    bool addHeadset() {
        return pactl({"load-module", "module-null-sink", std::string("sink_name=") + kHeadset, "rate=48000",
                      "channels=2", "sink_properties=device.description=Headset"})
                   .exitCode == 0;
    }

    void launch() {
        instance = std::make_unique<ChildProcess>(
            std::vector<std::string>{QUILLMERE_BINARY, "--headless", "--model", model->string()},
            std::map<std::string, std::string>{{"QUILLMERE_HOME", home.string()},
                                               {"PULSE_SERVER", address},
                                               {"DBUS_SESSION_BUS_ADDRESS", ""},
                                               {"XDG_RUNTIME_DIR", ""}},
            log);
    }

    nlohmann::json api(const std::string& method, const std::string& path) const {
        const auto result = test::runCommand({"curl", "-s", "--max-time", "10", "-X", method,
                                              "http://127.0.0.1:" + readText(home / ".api-port") + path});
        if (result.exitCode != 0) return nullptr;
        return nlohmann::json::parse(result.output, nullptr, false);
    }

    std::string state() const {
        const auto status = api("GET", "/api/v1/status");
        return status.is_object() ? status.value("recordingState", "") : "";
    }

    // Where the current meeting's other side is recorded from.
    std::string otherSide() const {
        const auto status = api("GET", "/api/v1/status");
        if (!status.is_object() || !status.contains("currentMeeting") || !status["currentMeeting"].is_object())
            return {};
        return status["currentMeeting"].value("otherSide", "");
    }

    // The page in a call: a microphone stream, and the other side's stream
    // (silent until it speaks) with the role of a call on `sink`.
    std::unique_ptr<ChildProcess> inBrowser(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {browser.string(), "--server=" + address, "--client-name=Firefox"});
        return std::make_unique<ChildProcess>(arguments);
    }
    void joinCall(const std::string& sink) {
        microphone = inBrowser({"--record", "/dev/null"});
        call = inBrowser({"--playback", "--device=" + sink, "--stream-name=Weekly sync", "--property=media.role=phone",
                          "/dev/zero"});
    }
    std::unique_ptr<ChildProcess> otherSideSpeaks(const std::string& sink) const {
        return inBrowser({"--playback", "--file-format=wav", "--device=" + sink, "--stream-name=Weekly sync",
                          "--property=media.role=phone", speech.string()});
    }

    // The server's index of each playback stream of `pid`.
    std::vector<std::string> streamsOf(pid_t pid) const {
        std::vector<std::string> found;
        std::istringstream lines(pactl({"list", "sink-inputs"}).output);
        std::string index;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Sink Input #", 0) == 0) index = line.substr(12);
            if (line.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos) {
                found.push_back(index);
            }
        }
        return found;
    }

    // Detection starts the recording; both captures are running after.
    void waitForTheRecording() {
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(home / ".api-port") && state() == "idle"; }, 120s))
            << readText(log);
        ASSERT_TRUE(waitUntil([&] { return state() == "recording"; }, 20s)) << "the call was not detected";
        std::this_thread::sleep_for(3s);
    }

    std::string stopAndRead() {
        std::this_thread::sleep_for(1s);
        const auto stopped = api("POST", "/api/v1/stop");
        EXPECT_EQ(stopped.value("message", ""), "Recording stopped") << stopped.dump();
        EXPECT_TRUE(waitUntil([&] { return state() == "idle"; }, 180s)) << readText(log);
        std::error_code error;
        for (std::filesystem::directory_iterator it(home / "transcripts", error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() == ".md") return readText(it->path());
        }
        return {};
    }

    void expectOthersSaidItAll(const std::string& markdown, const std::string& what) {
        ASSERT_FALSE(markdown.empty()) << "no transcript written";
        EXPECT_THAT(markdown, ::testing::HasSubstr("other_side: \"Headset\"")) << markdown;
        const size_t said = testing::normalisedWords(reference).size();
        const size_t kept = wordsKept(reference, spokenBy(markdown, "Others"));
        std::cout << "[ KEPT     ] " << what << ": " << kept << "/" << said << " words under Others\n"
                  << markdown << "\n";
        EXPECT_GE(kept, said * 6 / 10) << markdown;
    }

    // The call on the headset from the start.
    void callOnTheHeadset() {
        launch();
        joinCall(kHeadset);
        waitForTheRecording();
        auto speaking = otherSideSpeaks(kHeadset);
        ASSERT_TRUE(speaking->waitForExit(60s)) << "the speech did not play";
        expectOthersSaidItAll(stopAndRead(), "call on the headset");
    }

    // The call starts on the speakers and moves to the headset mid-sentence.
    void callMovedToTheHeadset(const std::string& speakers) {
        launch();
        joinCall(speakers);
        waitForTheRecording();
        auto speaking = otherSideSpeaks(speakers);
        ASSERT_TRUE(waitUntil([&] { return !streamsOf(speaking->pid()).empty(); }, 10s));
        std::this_thread::sleep_for(5s);  // "And so, my fellow Americans, ask not ..."
        for (pid_t pid : {speaking->pid(), call->pid()}) {
            for (const auto& index : streamsOf(pid)) {
                EXPECT_EQ(pactl({"move-sink-input", index, kHeadset}).exitCode, 0);
            }
        }
        ASSERT_TRUE(speaking->waitForExit(60s)) << "the speech did not play";
        // On a busy machine the move can reach the meeting after the speech
        // ends; the file tells where it was recorded from when it stops.
        (void)waitUntil([&] { return otherSide() == "Headset"; }, 15s);
        expectOthersSaidItAll(stopAndRead(), "call moved to the headset");
    }

    std::optional<std::filesystem::path> model;
    std::filesystem::path speech;
    std::string reference;
    test::TemporaryFolder folder;
    std::filesystem::path home;
    std::filesystem::path log;
    std::filesystem::path browser;
    std::unique_ptr<ChildProcess> instance;
    std::unique_ptr<ChildProcess> microphone;
    std::unique_ptr<ChildProcess> call;
};

class CaptureReachOnPulseAudio : public CaptureReachEndToEnd {
protected:
    void SetUp() override {
        CaptureReachEndToEnd::SetUp();
        if (IsSkipped()) return;
        QUILLMERE_REQUIRE_TOOL("pulseaudio");
        ASSERT_TRUE(server.start());
        address = server.address();
        pactl = [this](std::vector<std::string> args) { return server.pactl(std::move(args)); };
        ASSERT_TRUE(addHeadset());
    }
    void TearDown() override {
        CaptureReachEndToEnd::TearDown();
        server.stop();
    }

    TestAudioServer server = TestAudioServer::inFolder(folder.path() / "pulse");
};

TEST_F(CaptureReachOnPulseAudio, ACallOnANonDefaultHeadsetIsHeard) { callOnTheHeadset(); }

TEST_F(CaptureReachOnPulseAudio, ACallMovedToTheHeadsetMidSentenceKeepsItsWords) {
    callMovedToTheHeadset(TestAudioServer::kSpeakers);
}

// The same server layout on PipeWire: speakers (the default), the headset,
// and a virtual microphone fed by a sink of its own.
class CaptureReachOnPipeWire : public CaptureReachEndToEnd {
protected:
    void SetUp() override {
        CaptureReachEndToEnd::SetUp();
        if (IsSkipped()) return;
        if (const std::string failure = pipewire.start(); !failure.empty()) {
            GTEST_SKIP() << "PipeWire cannot run here: " << failure;
        }
        address = pipewire.address();
        pactl = [this](std::vector<std::string> args) { return pipewire.pactl(std::move(args)); };
        for (const std::vector<std::string>& module : std::vector<std::vector<std::string>>{
                 {"module-null-sink", std::string("sink_name=") + TestAudioServer::kSpeakers, "rate=48000",
                  "channels=2", "sink_properties=device.description=Speakers"},
                 {"module-null-sink", std::string("sink_name=") + TestAudioServer::kMicFeed, "rate=48000",
                  "channels=1"},
                 {"module-remap-source", std::string("master=") + TestAudioServer::kMicFeed + ".monitor",
                  std::string("source_name=") + TestAudioServer::kMic}}) {
            std::vector<std::string> command{"load-module"};
            command.insert(command.end(), module.begin(), module.end());
            ASSERT_EQ(pactl(command).exitCode, 0) << module.front();
        }
        ASSERT_TRUE(addHeadset());
        ASSERT_TRUE(waitUntil(
            [&] {
                return pactl({"set-default-sink", TestAudioServer::kSpeakers}).exitCode == 0 &&
                       pactl({"set-default-source", TestAudioServer::kMic}).exitCode == 0;
            },
            10s));
    }

    PipeWireServer pipewire{folder.path() / "pipewire"};
};

TEST_F(CaptureReachOnPipeWire, ACallMovedToTheHeadsetMidSentenceKeepsItsWords) {
    callMovedToTheHeadset(TestAudioServer::kSpeakers);
}

}  // namespace
}  // namespace quillmere

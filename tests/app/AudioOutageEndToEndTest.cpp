// `quillmere --headless` on an audio server of the test's own, with the real
// tiny model and real speech (whisper.cpp's jfk sample): the audio server is
// killed mid-recording and started again seconds later, or the microphone is
// unplugged and plugged in again (its module unloaded and loaded), while the
// recording runs. The words said after the outage must be in the meeting's
// file, after a line that says how much audio is missing; while the
// microphone is gone, what the other side plays must never be taken for the
// user.
//
// Skipped without the prepared test model and speech, PulseAudio or the
// tools. Real time: about a minute per case.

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
using test::TestAudioServer;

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

std::optional<std::filesystem::path> onlyTranscript(const std::filesystem::path& folder) {
    std::optional<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".md") continue;
        if (found) return std::nullopt;
        found = it->path();
    }
    return found;
}

// The transcript's spoken lines (speaker headings left out) from `from` on.
std::string spokenText(const std::string& markdown, size_t from) {
    std::istringstream lines(markdown.substr(from));
    std::string line;
    std::string text;
    while (std::getline(lines, line)) {
        if (line.rfind("## ", 0) == 0) break;  // the notes
        if (line.rfind("**", 0) == 0) continue;
        text += line + " ";
    }
    return text;
}

// How many of the reference's words the text has, each counted as often as
// the reference says it.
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

class AudioOutageEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        model = testing::realTinyModel();
        if (!model) GTEST_SKIP() << "real test model not prepared (scripts/prepare-test-models.sh)";
        speech = testing::testModelsDirectory() / "real-speech" / "jfk.wav";
        if (!std::filesystem::exists(speech)) GTEST_SKIP() << "no jfk.wav (scripts/prepare-test-models.sh)";
        reference = readText(testing::testModelsDirectory() / "real-speech" / "jfk.txt");
        QUILLMERE_REQUIRE_TOOL("pulseaudio");
        QUILLMERE_REQUIRE_TOOL("paplay");
        QUILLMERE_REQUIRE_TOOL("espeak-ng");
        QUILLMERE_REQUIRE_TOOL("curl");
        ASSERT_TRUE(server.start());
        home = folder.path() / "home";
        std::filesystem::create_directories(home);
        std::ofstream(home / "settings.json") << R"({"hasCompletedOnboarding": true, "autoDetectMeetings": false})";
        log = folder.path() / "quillmere.log";
    }

    void TearDown() override {
        instance.reset();
        server.stop();
        if (!HasFailure()) return;
        const std::string text = readText(log);
        std::cout << "[ LOG      ] the instance's log, last part:\n"
                  << text.substr(text.size() > 20'000 ? text.size() - 20'000 : 0) << "\n";
    }

    void launch() {
        instance = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{QUILLMERE_BINARY, "--headless", "--model", model->string()},
            std::map<std::string, std::string>{{"QUILLMERE_HOME", home.string()},
                                               {"PULSE_SERVER", server.address()},
                                               {"DBUS_SESSION_BUS_ADDRESS", ""},
                                               {"XDG_RUNTIME_DIR", ""}},
            log);
    }

    nlohmann::json call(const std::string& method, const std::string& path, const std::string& body = {}) const {
        std::vector<std::string> command{"curl", "-s", "--max-time", "10", "-X", method};
        if (!body.empty()) command.insert(command.end(), {"-H", "Content-Type: application/json", "-d", body});
        command.push_back("http://127.0.0.1:" + readText(home / ".api-port") + path);
        const auto result = test::runCommand(command);
        if (result.exitCode != 0) return nullptr;
        return nlohmann::json::parse(result.output, nullptr, false);
    }

    bool ready() const {
        return waitUntil(
            [&] {
                if (!std::filesystem::exists(home / ".api-port")) return false;
                const auto status = call("GET", "/api/v1/status");
                return status.is_object() && status.value("isModelLoaded", false);
            },
            120s);
    }

    std::string state() const {
        const auto status = call("GET", "/api/v1/status");
        return status.is_object() ? status.value("recordingState", "") : "";
    }

    // Starts a recording and says the speech into the microphone.
    void recordSpeech(const std::string& title) {
        launch();
        ASSERT_TRUE(instance->running());
        ASSERT_TRUE(ready()) << readText(log);
        const auto started = call("POST", "/api/v1/start", R"({"title": ")" + title + R"("})");
        ASSERT_EQ(started.value("message", ""), "Recording started") << started.dump();
        std::this_thread::sleep_for(2s);  // both captures started
        ASSERT_TRUE(server.play(speech, TestAudioServer::kMicFeed));
    }

    // Says the speech again, stops, and returns the meeting's file.
    std::string speakAgainAndStop() {
        EXPECT_EQ(state(), "recording") << "the recording went on through the outage";
        EXPECT_TRUE(server.play(speech, TestAudioServer::kMicFeed));
        std::this_thread::sleep_for(1s);
        const auto stopped = call("POST", "/api/v1/stop");
        EXPECT_EQ(stopped.value("message", ""), "Recording stopped") << stopped.dump();
        EXPECT_TRUE(waitUntil([&] { return state() == "idle"; }, 180s)) << readText(log);
        const auto file = onlyTranscript(home / "transcripts");
        if (!file) return {};
        return readText(*file);
    }

    std::optional<std::filesystem::path> model;
    std::filesystem::path speech;
    std::string reference;
    test::TemporaryFolder folder;
    TestAudioServer server = TestAudioServer::inFolder(folder.path() / "pulse");
    std::filesystem::path home;
    std::filesystem::path log;
    std::unique_ptr<test::ChildProcess> instance;
};

// The audio server crashes after the first sentence and is back 2 s (an
// update's restart) or 10 s later; the same sentence is said again.
TEST_F(AudioOutageEndToEnd, TheWordsAfterAnAudioServerRestartAreInTheFile) {
    for (const auto down : {2s, 10s}) {
        SCOPED_TRACE(down.count());
        std::filesystem::remove_all(home / "transcripts");
        recordSpeech("Restart " + std::to_string(down.count()));
        ASSERT_TRUE(server.kill());
        std::this_thread::sleep_for(down);
        ASSERT_TRUE(server.start());
        std::this_thread::sleep_for(3s);  // the longest wait between reconnections, and a second
        const std::string markdown = speakAgainAndStop();
        ASSERT_FALSE(markdown.empty()) << "no single transcript written";

        const size_t notice = markdown.find("[audio server restarted \u2014 ");
        ASSERT_NE(notice, std::string::npos) << markdown;
        // The sentence was said twice, once on each side of the outage. The
        // notice stands where the chunk that held the outage ended, so words
        // of that chunk said after it may stand before it: the whole
        // transcript is counted.
        const size_t said = testing::normalisedWords(reference).size();
        const size_t transcript = markdown.find("## Transcript\n");
        ASSERT_NE(transcript, std::string::npos) << markdown;
        const size_t kept = wordsKept(reference + " " + reference,
                                      spokenText(markdown, transcript + std::string("## Transcript\n").size()));
        std::cout << "[ KEPT     ] server down " << down.count() << " s: " << kept << "/" << 2 * said
                  << " words of the sentence said before and after the restart\n"
                  << markdown << "\n";
        EXPECT_GE(kept, 2 * said * 6 / 10) << markdown;

        instance->signal(SIGTERM);
        EXPECT_TRUE(instance->waitForExit(30s));
        instance.reset();
    }
}

// The microphone is unplugged for 9 s while the other side speaks, then
// plugged in again. Without an input the server falls back on the speakers'
// monitor; the recording must not record the other side as the user then,
// and must take the microphone back once it is there.
TEST_F(AudioOutageEndToEnd, AnUnpluggedMicrophoneIsTakenBackAndTheOtherSideIsNeverTheUser) {
    const auto others = folder.path() / "others.wav";
    const std::string othersText = "The quarterly numbers look excellent and the budget for travel is approved.";
    ASSERT_EQ(
        test::runCommand({"espeak-ng", "-v", "en-us+f3", "-s", "150", "-w", others.string(), othersText}).exitCode, 0);
    recordSpeech("Unplugged");
    const auto modules = server.pactl({"list", "short", "modules"}).output;
    std::optional<std::uint32_t> micModule;
    std::istringstream rows(modules);
    for (std::string row; std::getline(rows, row);) {
        if (row.find("module-remap-source") != std::string::npos &&
            row.find(TestAudioServer::kMic) != std::string::npos) {
            micModule = static_cast<std::uint32_t>(std::stoul(row));
        }
    }
    ASSERT_TRUE(micModule) << modules;
    server.unloadModule(*micModule);
    const auto unplugged = Clock::now();
    ASSERT_TRUE(server.play(others));  // the other side, on the speakers
    std::this_thread::sleep_until(unplugged + 9s);
    ASSERT_TRUE(server.loadModule("module-remap-source", {"master=quillmere_test_mic_feed.monitor",
                                                          std::string("source_name=") + TestAudioServer::kMic}));
    server.pactl({"set-default-source", TestAudioServer::kMic});
    std::this_thread::sleep_for(3s);
    const std::string markdown = speakAgainAndStop();
    ASSERT_FALSE(markdown.empty());

    const size_t notice = markdown.find("[microphone lost \u2014 ");
    ASSERT_NE(notice, std::string::npos) << markdown;
    const size_t said = testing::normalisedWords(reference).size();
    const size_t after = wordsKept(reference, spokenText(markdown, notice));
    std::cout << "[ KEPT     ] microphone unplugged 9 s: " << after << "/" << said << " words after\n"
              << markdown << "\n";
    EXPECT_GE(after, said * 6 / 10) << markdown;

    // The other side's own words are nowhere under "You".
    std::istringstream lines(markdown);
    bool underYou = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("**", 0) == 0) underYou = line.rfind("**You**", 0) == 0;
        if (!underYou) continue;
        for (const char* word : {"quarterly", "excellent", "budget", "approved"}) {
            EXPECT_EQ(line.find(word), std::string::npos) << "the other side recorded as the user: " << line;
        }
    }
}

}  // namespace
}  // namespace quillmere

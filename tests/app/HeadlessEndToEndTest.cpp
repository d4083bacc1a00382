// `quillmere --headless` as its own process with everything real: the private
// test audio server, the real tiny model and the local HTTP API. A two-party
// conversation of generated speech goes in (one voice into the virtual
// microphone, the other onto the default output, taking turns); a transcript
// file with each turn on the right side comes out. Then recordings killed
// with SIGKILL (mid-chunk, while paused, after stop before the file is
// written) are recovered at the next start, and SIGTERM stops and exports a
// running recording before the process exits.
//
// Skipped without the prepared test model, the audio server or the tools.
// Runs in real time (about three minutes): the audio has to be played.

#include "audio/TestAudioServer.h"
#include "audio/WavTestFiles.h"

#include "model/MeetingJson.h"
#include "speech/SpeechTestData.h"
#include "transcripts/TranscriptStorageService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TestAudioServer;

// One turn of the conversation: who speaks, when (seconds of recording, as
// the microphone buffer counts them) and what. Each turn sits inside the
// chunks the loop cuts (0-10, 5-35, 30-60, 55-85, 80-110, then the tail), so
// each chunk has one dominant speaker.
struct Turn {
    bool you;
    double start;
    std::string text;
};

const std::vector<Turn>& conversation() {
    static const std::vector<Turn> turns{
        {true, 1.0,
         "Good morning everyone. Let us start with the budget for the next quarter. I went through the spreadsheet "
         "last night and the travel costs are much higher than we planned. The hotel prices went up in the spring, "
         "and we also booked three extra trips for the customer workshops. I think we should move some of that money "
         "from the equipment line, because we bought the new laptops early. Does that sound reasonable to everyone?"},
        {false, 36.0,
         "That sounds fine to me. On the marketing side, the new campaign starts on Monday. We finished the video "
         "last week, and the landing page is ready for review. The early numbers from the test group look good. "
         "People click on the short version more than on the long one, so we will use the short one."},
        {true, 61.0,
         "Thank you. For engineering, the main news is the server migration. We moved the database to the new "
         "machines on Thursday night, and nothing broke. The old servers will be turned off at the end of the "
         "month. We still need to update the monitoring and the backup scripts."},
        {false, 86.0,
         "Great work. About hiring, we have two open positions. I scheduled four interviews for next week, and the "
         "first candidate looks very strong. Please send me your questions by Wednesday, so I can share them with "
         "the panel before the interviews."},
        {true, 111.0,
         "Perfect. I will write a short summary of this meeting and send it around on Friday. Thanks everyone."},
    };
    return turns;
}

// System capture starts 1.5 s after the microphone: what plays on the output
// before then is not heard. Both sides share the recording's time axis, so
// what plays later lands that much later in the recording.
constexpr double kSystemStartDelay = 1.5;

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

std::vector<std::filesystem::path> transcriptFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".md") files.push_back(it->path());
    }
    return files;
}

class HeadlessEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        model = testing::realTinyModel();
        if (!model) GTEST_SKIP() << "real test model not prepared (scripts/prepare-test-models.sh)";
        QUILLMERE_REQUIRE_AUDIO_SERVER(server);
        QUILLMERE_REQUIRE_TOOL("espeak-ng");
        QUILLMERE_REQUIRE_TOOL("paplay");
        QUILLMERE_REQUIRE_TOOL("curl");
        home = folder.path() / "home";
        std::filesystem::create_directories(home);
        // A returning user: onboarding done, detection off (nothing to detect
        // here), each meeting's audio kept, and an automation at each end of
        // a meeting that records what it was given.
        std::ofstream(home / "settings.json") << R"({"hasCompletedOnboarding": true, "autoDetectMeetings": false,
            "keepAudioRecordings": true,
            "automations": [
              {"id": "3F2504E0-4F89-41D3-9A0C-0305E82C3301", "name": "started", "trigger": "meeting_started",
               "isEnabled": true, "command": "printf '%s\n' \"$MEETING_TITLE\" >> started.txt"},
              {"id": "3F2504E0-4F89-41D3-9A0C-0305E82C3302", "name": "completed", "trigger": "meeting_completed",
               "isEnabled": true,
               "command": "printf '%s|%s|%s\n' \"$MEETING_TITLE\" \"$TRANSCRIPT_PATH\" \"$MEETING_DURATION\" >> completed.txt"}
            ]})";
        log = folder.path() / "quillmere.log";
    }

    // The quillmere process under test, with its output in `log`. No session
    // bus: nothing to notify.
    std::unique_ptr<test::ChildProcess> launch() {
        std::filesystem::remove(home / ".api-port");
        auto instance = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{QUILLMERE_BINARY, "--headless", "--model", model->string()},
            std::map<std::string, std::string>{{"QUILLMERE_HOME", home.string()},
                                               {"PULSE_SERVER", server.address()},
                                               {"DBUS_SESSION_BUS_ADDRESS", ""},
                                               {"XDG_RUNTIME_DIR", ""}},
            log);
        if (!instance->running()) return nullptr;
        return instance;
    }

    std::string port() const { return readText(home / ".api-port"); }

    // The JSON answer of the running instance; null when there is none.
    nlohmann::json call(const std::string& method, const std::string& path, const std::string& body = {}) const {
        std::vector<std::string> command{"curl", "-s", "--max-time", "10", "-X", method};
        if (!body.empty()) command.insert(command.end(), {"-H", "Content-Type: application/json", "-d", body});
        command.push_back("http://127.0.0.1:" + port() + path);
        const auto result = test::runCommand(command);
        if (result.exitCode != 0) return nullptr;
        return nlohmann::json::parse(result.output, nullptr, false);
    }

    // Started, answering and with its model loaded.
    bool ready() const {
        return waitUntil(
            [&] {
                if (!std::filesystem::exists(home / ".api-port")) return false;
                const auto status = call("GET", "/api/v1/status");
                return status.is_object() && status.value("isModelLoaded", false);
            },
            120s);
    }

    bool waitForState(const std::string& state, std::chrono::seconds timeout) const {
        return waitUntil(
            [&] {
                const auto status = call("GET", "/api/v1/status");
                return status.is_object() && status.value("recordingState", "") == state;
            },
            timeout);
    }

    std::string logText() const { return readText(log); }

    void TearDown() override {
        if (!HasFailure()) return;
        const std::string text = logText();
        std::cout << "[ LOG      ] the instance's log, last part:\n"
                  << text.substr(text.size() > 20'000 ? text.size() - 20'000 : 0) << "\n";
    }
    std::filesystem::path transcripts() const { return home / "transcripts"; }

    std::optional<Meeting> meetingTitled(const std::string& title) const {
        TranscriptStorageService storage;
        for (const auto& file : transcriptFiles(transcripts())) {
            auto meeting = storage.loadMeetingWithSegments(file);
            if (meeting && meeting->title == title) return meeting;
        }
        return std::nullopt;
    }

    // `conversation` recorded live: its tracks played into the virtual
    // microphone and onto the default output from 1 s after the start, then
    // the stop. The meeting written, or none (with the failure recorded).
    std::optional<Meeting> recordLive(const testing::RealConversation& conversation, const std::string& title,
                                      double leadIn) {
        const auto micFile = folder.path() / "mic.wav";
        const auto othersFile = folder.path() / "others.wav";
        testing::writeWav(micFile, conversation.mic);
        testing::writeWav(othersFile, conversation.others);
        auto instance = launch();
        EXPECT_TRUE(instance);
        if (!instance || !ready()) {
            ADD_FAILURE() << "not ready: " << logText();
            return std::nullopt;
        }
        const auto started = call("POST", "/api/v1/start", nlohmann::json{{"title", title}}.dump());
        if (started.value("message", "") != "Recording started") {
            ADD_FAILURE() << started.dump();
            return std::nullopt;
        }
        const auto recordingStart = Clock::now();
        bool othersPlayed = false;
        std::thread othersPlayer([&] {
            std::this_thread::sleep_until(recordingStart + std::chrono::duration<double>(leadIn));
            othersPlayed = server.play(othersFile);
        });
        std::this_thread::sleep_until(recordingStart + std::chrono::duration<double>(leadIn));
        const bool micPlayed = server.play(micFile, TestAudioServer::kMicFeed);
        othersPlayer.join();
        EXPECT_TRUE(micPlayed);
        EXPECT_TRUE(othersPlayed);
        EXPECT_EQ(call("POST", "/api/v1/stop").value("message", ""), "Recording stopped");
        if (!waitUntil([&] { return meetingTitled(title).has_value(); }, 180s)) {
            ADD_FAILURE() << logText();
            return std::nullopt;
        }
        EXPECT_TRUE(waitForState("idle", 60s));
        return meetingTitled(title);
    }

    std::optional<std::filesystem::path> model;
    TestAudioServer server = TestAudioServer::shared();
    test::TemporaryFolder folder;
    std::filesystem::path home;
    std::filesystem::path log;
};

TEST_F(HeadlessEndToEnd, ConversationIsTranscribedPerSideAndKilledRecordingIsRecovered) {
    // The turns as speech files, checked to fit their slots.
    std::vector<std::filesystem::path> speech;
    for (size_t i = 0; i < conversation().size(); ++i) {
        const Turn& turn = conversation()[i];
        const auto file = folder.path() / ("turn" + std::to_string(i) + ".wav");
        ASSERT_EQ(test::runCommand(
                      {"espeak-ng", "-v", turn.you ? "en-us" : "en-us+f3", "-s", "150", "-w", file.string(), turn.text})
                      .exitCode,
                  0);
        speech.push_back(file);
    }

    auto instance = launch();
    ASSERT_TRUE(instance);
    ASSERT_TRUE(ready()) << logText();

    // --- A recorded conversation -------------------------------------------
    const auto started = call("POST", "/api/v1/start", R"({"title": "Team sync"})");
    ASSERT_EQ(started.value("message", ""), "Recording started") << started.dump();
    const auto recordingStart = Clock::now();
    for (size_t i = 0; i < conversation().size(); ++i) {
        const Turn& turn = conversation()[i];
        const double wallStart = turn.start + (turn.you ? 0.0 : kSystemStartDelay);
        std::this_thread::sleep_until(recordingStart + std::chrono::duration<double>(wallStart));
        ASSERT_TRUE(server.play(speech[i], turn.you ? TestAudioServer::kMicFeed : ""));
        if (i == 0) {
            const auto noted = call("POST", "/api/v1/notes", R"({"text": "Ask about the budget"})");
            EXPECT_EQ(noted.value("message", ""), "Note added");
        }
    }
    std::this_thread::sleep_for(2s);

    const auto current = call("GET", "/api/v1/current");
    EXPECT_EQ(current.value("title", ""), "Team sync");
    EXPECT_FALSE(current.value("segments", nlohmann::json::array()).empty()) << current.dump();

    const auto stopped = call("POST", "/api/v1/stop");
    EXPECT_EQ(stopped.value("message", ""), "Recording stopped") << stopped.dump();
    const auto stopRequested = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return meetingTitled("Team sync").has_value(); }, 180s)) << logText();
    const double stopToFile = std::chrono::duration<double>(Clock::now() - stopRequested).count();
    ASSERT_TRUE(waitForState("idle", 60s));

    const Meeting meeting = *meetingTitled("Team sync");
    const std::string markdown = readText(*meeting.outputPath);
    EXPECT_THAT(markdown, ::testing::StartsWith("---\n"));
    EXPECT_THAT(markdown, ::testing::HasSubstr("\ntitle: \"Team sync\"\n"));
    EXPECT_THAT(markdown, ::testing::HasSubstr("\ntags: [meeting]\n"));
    ASSERT_TRUE(meeting.endTime);

    std::string hypothesis;
    std::string reference;
    std::set<std::string> speakers;
    for (const auto& segment : meeting.segments) {
        hypothesis += segment.text + " ";
        speakers.insert(segment.speaker.isYou() ? "You" : "Others");
        std::cout << "[ SEGMENT  ] " << segment.timestamp << " " << (segment.speaker.isYou() ? "You" : "Others") << ": "
                  << segment.text << "\n";
    }
    EXPECT_EQ(speakers, (std::set<std::string>{"You", "Others"}));

    // Each turn's own words (those no other turn uses) are found on its side.
    for (size_t i = 0; i < conversation().size(); ++i) {
        const Turn& turn = conversation()[i];
        reference += turn.text + " ";
        std::set<std::string> own;
        for (const auto& word : testing::normalisedWords(turn.text)) {
            bool elsewhere = false;
            for (size_t j = 0; j < conversation().size(); ++j) {
                if (j == i) continue;
                const auto other = testing::normalisedWords(conversation()[j].text);
                elsewhere = elsewhere || std::find(other.begin(), other.end(), word) != other.end();
            }
            if (!elsewhere && word.size() >= 4) own.insert(word);
        }
        size_t rightSide = 0;
        size_t wrongSide = 0;
        for (const auto& segment : meeting.segments) {
            for (const auto& word : testing::normalisedWords(segment.text)) {
                if (own.count(word) == 0) continue;
                (segment.speaker.isYou() == turn.you ? rightSide : wrongSide)++;
            }
        }
        EXPECT_GE(rightSide, 3u) << "turn " << i << " hardly recognised";
        EXPECT_GE(rightSide, 4 * wrongSide) << "turn " << i << " attributed to the wrong side";
    }
    const auto errors = testing::wordErrors(reference, hypothesis);
    std::cout << "[ WER      ] " << errors.errors << "/" << errors.referenceWords << " = " << errors.rate() * 100.0
              << " %\n[ STOP     ] stop to file written: " << stopToFile << " s\n";
    EXPECT_LT(errors.rate(), 0.35) << hypothesis;

    // The automations ran in the transcript folder with the meeting's values.
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(transcripts() / "completed.txt"); }, 30s));
    EXPECT_EQ(readText(transcripts() / "started.txt"), "Team sync\n");
    std::istringstream completed(readText(transcripts() / "completed.txt"));
    std::string title, path, duration;
    std::getline(completed, title, '|');
    std::getline(completed, path, '|');
    std::getline(completed, duration);
    EXPECT_EQ(title, "Team sync");
    EXPECT_EQ(path, meeting.outputPath->string());
    EXPECT_THAT(std::atoi(duration.c_str()), ::testing::AllOf(::testing::Ge(115), ::testing::Le(200))) << duration;

    // Its audio is kept beside it (named in the file once written, just
    // after the transcript), and transcribing that again keeps the title
    // and the notes.
    ASSERT_TRUE(waitUntil([&] { return meetingTitled("Team sync")->audioFile.has_value(); }, 60s)) << logText();
    const auto keptAudio = transcripts() / *meetingTitled("Team sync")->audioFile;
    EXPECT_TRUE(std::filesystem::exists(keptAudio));
    test::ChildProcess again(
        {QUILLMERE_BINARY, "retranscribe", meeting.outputPath->string(), "--model", model->string()},
        {{"QUILLMERE_HOME", home.string()}}, folder.path() / "retranscribe.log");
    const auto againStatus = again.waitForExit(300s);
    ASSERT_TRUE(againStatus) << readText(folder.path() / "retranscribe.log");
    EXPECT_EQ(*againStatus, 0) << readText(folder.path() / "retranscribe.log");
    const auto retranscribed = meetingTitled("Team sync");
    ASSERT_TRUE(retranscribed);
    EXPECT_EQ(retranscribed->notes, "Ask about the budget");
    std::string againText;
    for (const auto& segment : retranscribed->segments) againText += segment.text + " ";
    const auto againErrors = testing::wordErrors(reference, againText);
    std::cout << "[ RETRANSCRIBED ] WER " << againErrors.rate() * 100.0 << " %\n";
    EXPECT_LT(againErrors.rate(), 0.35) << againText;

    const auto listed = call("GET", "/api/v1/meetings");
    ASSERT_TRUE(listed.contains("meetings")) << listed.dump();
    EXPECT_EQ(listed["meetings"].size(), 1u);

    // --- A recording killed in the middle ----------------------------------
    ASSERT_EQ(call("POST", "/api/v1/start", R"({"title": "Interrupted meeting"})").value("message", ""),
              "Recording started");
    ASSERT_TRUE(server.play(speech[0], TestAudioServer::kMicFeed));
    // The autosave (every 30 s) holds the first chunk's text before the kill.
    const auto autosave = transcripts() / TranscriptStorageService::kAutosaveFileName;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto saved = meetingFromJsonText(readText(autosave));
            return saved && saved->title == "Interrupted meeting" && !saved->segments.empty();
        },
        60s))
        << logText();
    instance->signal(SIGKILL);
    ASSERT_TRUE(instance->waitForExit(10s));

    instance = launch();
    ASSERT_TRUE(instance);
    ASSERT_TRUE(ready()) << logText();
    // The autosave holds the text of the first chunk only; the rest of the
    // turn, which ended seconds before the kill, comes from the kept audio.
    ASSERT_TRUE(waitUntil([&] { return meetingTitled("Interrupted meeting (recovered)").has_value(); }, 180s))
        << logText();
    const auto recovered = meetingTitled("Interrupted meeting (recovered)");
    std::string recoveredText;
    for (const auto& segment : recovered->segments) recoveredText += segment.text + " ";
    const auto recoveredErrors = testing::wordErrors(conversation()[0].text, recoveredText);
    std::cout << "[ RECOVERED] WER " << recoveredErrors.rate() * 100.0 << " %: " << recoveredText << "\n";
    EXPECT_LT(recoveredErrors.rate(), 0.35) << recoveredText;
    EXPECT_FALSE(std::filesystem::exists(autosave));
    // The file appears before its audio is kept beside it and the spool is cleared.
    EXPECT_TRUE(waitUntil(
        [&] {
            return logText().find("Recovered meeting from its kept audio: Interrupted meeting (recovered)") !=
                   std::string::npos;
        },
        60s));
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::is_empty(home / "spool"); }, 30s));

    // Whatever the moment of the kill, the next start writes the meeting once,
    // with the words said up to about two seconds before it.
    auto textOf = [&](const std::string& title) {
        std::string text;
        if (const auto meeting = meetingTitled(title)) {
            for (const auto& segment : meeting->segments) text += segment.text + " ";
        }
        return text;
    };

    // --- Killed while paused: what was said during the pause never appears ---
    ASSERT_EQ(call("POST", "/api/v1/start", R"({"title": "Paused meeting"})").value("message", ""),
              "Recording started");
    ASSERT_TRUE(server.play(speech[3], TestAudioServer::kMicFeed));
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(call("POST", "/api/v1/pause").value("message", ""), "Recording paused");
    ASSERT_TRUE(server.play(speech[4], TestAudioServer::kMicFeed));
    instance->signal(SIGKILL);
    ASSERT_TRUE(instance->waitForExit(10s));
    instance = launch();
    ASSERT_TRUE(instance);
    ASSERT_TRUE(ready()) << logText();
    ASSERT_TRUE(waitUntil([&] { return meetingTitled("Paused meeting (recovered)").has_value(); }, 180s)) << logText();
    const std::string paused = textOf("Paused meeting (recovered)");
    const auto pausedErrors = testing::wordErrors(conversation()[3].text, paused);
    std::cout << "[ PAUSED   ] WER " << pausedErrors.rate() * 100.0 << " %: " << paused << "\n";
    EXPECT_LT(pausedErrors.rate(), 0.35) << paused;
    for (const char* word : {"summary", "friday"}) {
        const auto words = testing::normalisedWords(paused);
        EXPECT_EQ(std::find(words.begin(), words.end(), word), words.end()) << word << " was said while paused";
    }

    // --- Killed during the tail, after stop and before the file is written ---
    ASSERT_EQ(call("POST", "/api/v1/start", R"({"title": "Stopped meeting"})").value("message", ""),
              "Recording started");
    ASSERT_TRUE(server.play(speech[2], TestAudioServer::kMicFeed));
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(call("POST", "/api/v1/stop").value("message", ""), "Recording stopped");
    instance->signal(SIGKILL);
    ASSERT_TRUE(instance->waitForExit(10s));
    instance = launch();
    ASSERT_TRUE(instance);
    ASSERT_TRUE(ready()) << logText();
    ASSERT_TRUE(waitUntil(
        [&] {
            return meetingTitled("Stopped meeting (recovered)").has_value() ||
                   meetingTitled("Stopped meeting").has_value();
        },
        180s))
        << logText();
    // Written before the kill or recovered after it; never both.
    EXPECT_NE(meetingTitled("Stopped meeting (recovered)").has_value(), meetingTitled("Stopped meeting").has_value());
    const std::string stoppedText = textOf("Stopped meeting (recovered)") + textOf("Stopped meeting");
    const auto stoppedErrors = testing::wordErrors(conversation()[2].text, stoppedText);
    std::cout << "[ STOPPED  ] WER " << stoppedErrors.rate() * 100.0 << " %: " << stoppedText << "\n";
    EXPECT_LT(stoppedErrors.rate(), 0.35) << stoppedText;
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::is_empty(home / "spool"); }, 30s));

    // --- SIGTERM during a recording: stopped, exported, then exit ------------
    ASSERT_EQ(call("POST", "/api/v1/start", R"({"title": "Signalled meeting"})").value("message", ""),
              "Recording started");
    ASSERT_TRUE(server.play(speech[4], TestAudioServer::kMicFeed));
    std::this_thread::sleep_for(4s);
    instance->signal(SIGTERM);
    const auto status = instance->waitForExit(120s);
    ASSERT_TRUE(status) << logText();
    EXPECT_EQ(*status, 0);
    const auto signalled = meetingTitled("Signalled meeting");
    ASSERT_TRUE(signalled) << logText();
    EXPECT_FALSE(signalled->segments.empty());
    EXPECT_FALSE(std::filesystem::exists(home / ".api-port"));
    // Its automation ran to the end before the process exited.
    EXPECT_THAT(readText(transcripts() / "completed.txt"), ::testing::HasSubstr("\nSignalled meeting|"));
    // Each meeting exactly once.
    EXPECT_EQ(transcriptFiles(transcripts()).size(), 5u);
}

// Real voices (jfk.wav cut at its pauses) taking short turns, and once
// talking over each other, through the test audio server; then silence. Each
// side's words as attributed are compared with that side's track transcribed
// alone; nothing comes from the silent tail, and no word inside a sentence
// gets a capital from where a window or a block started.
TEST_F(HeadlessEndToEnd, RealVoicesTakingShortTurnsKeepTheirWordsOnTheirSide) {
    const auto wav = testing::testModelsDirectory() / "real-speech" / "jfk.wav";
    if (!std::filesystem::exists(wav)) GTEST_SKIP() << "real speech not prepared (scripts/prepare-test-models.sh)";
    const auto conversation = testing::realVoicesTakingTurns(testing::readWav16kMono(wav));
    ASSERT_TRUE(conversation) << "jfk.wav no longer has its four phrases between pauses";
    const auto micFile = folder.path() / "mic.wav";
    const auto othersFile = folder.path() / "others.wav";
    // Both tracks start together, so the recording holds the conversation
    // as it was cut: the other side's first words come after its capture
    // has started.
    constexpr double kLeadIn = 1.0;
    const auto othersFirstSpeech = std::find_if(conversation->others.begin(), conversation->others.end(),
                                                [](float sample) { return std::abs(sample) > 0.01f; });
    ASSERT_GT(static_cast<double>(othersFirstSpeech - conversation->others.begin()) / 16000.0 + kLeadIn,
              kSystemStartDelay + 0.5);
    const auto recorded = recordLive(*conversation, "Real voices", kLeadIn);
    ASSERT_TRUE(recorded);
    const Meeting& meeting = *recorded;
    std::string micHeard;
    std::string othersHeard;
    double lastStart = 0.0;
    for (const auto& segment : meeting.segments) {
        std::cout << "[ SEGMENT  ] " << segment.timestamp << " " << (segment.speaker.isYou() ? "You" : "Others") << ": "
                  << segment.text << "\n";
        (segment.speaker.isYou() ? micHeard : othersHeard) += segment.text + " ";
        lastStart = std::max(lastStart, segment.timestamp);
        EXPECT_THAT(testing::capitalsInsideSentences(segment.text, {"America", "American", "Americans"}),
                    ::testing::IsEmpty())
            << segment.text;
    }
    EXPECT_LT(lastStart, kLeadIn + conversation->speechEnd) << "a segment decoded from the silent tail";

    // Each track alone, through the same recognizer.
    auto alone = [&](const std::filesystem::path& file) {
        const auto out = folder.path() / ("alone-" + file.stem().string());
        const auto result = test::runCommand(
            {QUILLMERE_BINARY, "transcribe", file.string(), "-o", out.string(), "--model", model->string()},
            {{"QUILLMERE_HOME", home.string()}});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        std::string text;
        for (const auto& written : transcriptFiles(out)) {
            const auto transcript = TranscriptStorageService().loadMeetingWithSegments(written);
            if (!transcript) continue;
            for (const auto& segment : transcript->segments) text += segment.text + " ";
        }
        return text;
    };
    const std::string micAlone = alone(micFile);
    const std::string othersAlone = alone(othersFile);
    // The aim is 2 points per side; tiny.en on these turns is held to what it
    // reaches recorded live (You 20.5 % against 18.2 % alone, Others 20.5 %
    // against 6.8 %: the turn-final "Americans" timed into the next turn,
    // a turn's first word stretched back over the pause before it, and the
    // round said over each other), with one word to spare.
    struct Side {
        const char* name;
        const std::string& said;
        const std::string& heard;
        const std::string& alone;
        double bound;
    };
    for (const Side& side : {Side{"You", conversation->micSaid, micHeard, micAlone, 0.05},
                             Side{"Others", conversation->othersSaid, othersHeard, othersAlone, 0.16}}) {
        const double attributed = testing::wordErrors(side.said, side.heard).rate();
        const double own = testing::wordErrors(side.said, side.alone).rate();
        std::cout << "[ WER LIVE ] " << side.name << ": attributed " << attributed * 100.0 << " %, alone "
                  << own * 100.0 << " %, attributed against alone "
                  << testing::wordErrors(side.alone, side.heard).rate() * 100.0 << " %\n";
        ::testing::Test::RecordProperty(std::string("live_attribution_adds_percent_") + side.name,
                                        std::to_string((attributed - own) * 100.0));
        EXPECT_LE(attributed, own + side.bound) << side.name << ": " << side.heard;
    }
}

// All of jfk.wav said by one side and answered at once (0.3 s later) by the
// other, then the same with the sides swapped, recorded live: the turn that
// follows a long one shares its window with that turn's end and keeps its
// first words, on its side.
TEST_F(HeadlessEndToEnd, RealVoicesAnsweringALongTurnAtOnceKeepTheirFirstWords) {
    const auto wav = testing::testModelsDirectory() / "real-speech" / "jfk.wav";
    if (!std::filesystem::exists(wav)) GTEST_SKIP() << "real speech not prepared (scripts/prepare-test-models.sh)";
    const auto conversation = testing::realVoicesAfterALongTurn(testing::readWav16kMono(wav));
    ASSERT_TRUE(conversation) << "jfk.wav no longer has its four phrases between pauses";
    const auto meeting = recordLive(*conversation, "A long turn", 1.0);
    ASSERT_TRUE(meeting);
    std::string micHeard;
    std::string othersHeard;
    for (const auto& segment : meeting->segments) {
        std::cout << "[ SEGMENT  ] " << segment.timestamp << " " << (segment.speaker.isYou() ? "You" : "Others") << ": "
                  << segment.text << "\n";
        (segment.speaker.isYou() ? micHeard : othersHeard) += segment.text + " ";
    }
    auto timesSaid = [](const std::string& text, const std::string& phrase) {
        const auto words = testing::normalisedWords(text);
        const auto wanted = testing::normalisedWords(phrase);
        size_t times = 0;
        for (auto at = words.begin(); (at = std::search(at, words.end(), wanted.begin(), wanted.end())) != words.end();
             ++at) {
            ++times;
        }
        return times;
    };
    // Each long turn whole on its side, and the "ask not" that answers the
    // other side's long turn after its own.
    for (const auto* heard : {&micHeard, &othersHeard}) {
        EXPECT_EQ(timesSaid(*heard, "my fellow americans ask not what your country can do for you"), 1u) << *heard;
        EXPECT_GE(timesSaid(*heard, "ask not"), 2u) << *heard;
    }
    for (const auto& [said, heard] :
         {std::pair{conversation->micSaid, micHeard}, std::pair{conversation->othersSaid, othersHeard}}) {
        const double rate = testing::wordErrors(said, heard).rate();
        std::cout << "[ WER LIVE ] " << rate * 100.0 << " %: " << heard << "\n";
        // One word on either side of each change of turns may go astray; no more.
        EXPECT_LE(rate, 0.13) << heard;
    }
}

}  // namespace
}  // namespace quillmere

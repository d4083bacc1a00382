// The supervision of a recording's two captures, in virtual time with fake
// captures: the start-up, the health check, the output device, a capture that
// ends by itself, the chosen microphone and the levels.

#include "recorder/CaptureSupervisor.h"

#include "audio/AudioFakes.h"
#include "platform/Log.h"
#include "platform/VirtualMainLoop.h"
#include "recorder/AudioDeviceService.h"
#include "settings/MeetingConfiguration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-capture-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Keeps what the supervisor reports as the recording's state would: the
// warnings one per text, in order.
class FakeListener final : public CaptureSupervisor::Listener {
public:
    void captureWarning(const std::string& warning) override {
        if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(warning);
    }
    void captureWarningWithdrawn(const std::string& warning) override { std::erase(warnings, warning); }
    void systemAudioUnavailable() override { systemAudioAvailable = false; }
    void captureStarted() override { ++startUps; }
    void levelsMeasured(float micLevel, float systemAudioLevel) override {
        this->micLevel = micLevel;
        this->systemAudioLevel = systemAudioLevel;
    }
    void captureGap(const CaptureGap& gap) override { gaps.push_back(gap); }
    void otherSideSourceChanged(const std::string& description) override { sources.push_back(description); }

    std::vector<std::string> warnings;
    bool systemAudioAvailable = true;
    int startUps = 0;
    std::vector<CaptureGap> gaps;
    std::vector<std::string> sources;
    float micLevel = -1.0f;  // never measured
    float systemAudioLevel = -1.0f;
};

class CaptureSupervisorTest : public ::testing::Test {
protected:
    // A recording that has got through its start-up (system audio started at 1.5 s).
    void begin() {
        supervisor.begin();
        loop.advance(1600ms);
    }
    // Stops the recording and settles its meeting.
    void stop() {
        supervisor.stop([this] { ++stopsCompleted; });
        loop.runPending();
        supervisor.end();
    }
    void appendSystemAudio(double seconds, float value) {
        system.buffer().append(std::vector<float>(static_cast<size_t>(seconds * 16'000), value));
    }
    // The supervisor's records (it writes under the recording's category).
    std::vector<LogRecord> records() {
        std::vector<LogRecord> out;
        for (const auto& record : capture.sink().records()) {
            if (record.category == "RecordingCoordinator") out.push_back(record);
        }
        return out;
    }

    ScopedLogCapture capture;
    TemporaryFolder folder;
    VirtualMainLoop loop;
    MeetingConfiguration config{SettingsLocations{folder.path() / "settings.json", folder.path() / "defaults.json",
                                                  folder.path() / "transcripts"}};
    test::FakeMicAudioCapture mic;
    test::FakeSystemAudioCapture system;
    test::FakeDefaultOutputWatcher outputWatcher;
    test::FakeInputDeviceSource deviceSource;  // no device chosen: the default input
    AudioDeviceService devices{deviceSource, config};
    FakeListener listener;
    CaptureSupervisor supervisor{CaptureSupervisor::Services{loop, mic, system, listener, &outputWatcher, &devices}};
    int stopsCompleted = 0;
};

TEST_F(CaptureSupervisorTest, TheMicrophoneStartsFirstSystemAudioASecondAndAHalfLaterAndTheStopEndsBoth) {
    supervisor.begin();
    EXPECT_TRUE(outputWatcher.hasHandler());
    EXPECT_EQ(mic.startCount, 0) << "on the next turn of the loop";
    loop.runPending();
    EXPECT_EQ(mic.startCount, 1);
    loop.advance(1499ms);
    EXPECT_EQ(system.startCount, 0);
    EXPECT_EQ(listener.startUps, 0);
    loop.advance(1ms);
    EXPECT_EQ(system.startCount, 1);
    EXPECT_EQ(listener.startUps, 1);
    EXPECT_TRUE(mic.capturing && system.capturing);

    supervisor.stop([this] { ++stopsCompleted; });
    EXPECT_FALSE(outputWatcher.hasHandler());
    EXPECT_EQ(stopsCompleted, 0) << "on the next turn of the loop";
    loop.runPending();
    EXPECT_EQ(stopsCompleted, 1);
    EXPECT_FALSE(mic.capturing || system.capturing);
    supervisor.end();
    loop.advance(10s);
    EXPECT_EQ(mic.startCount, 1);
    EXPECT_EQ(system.startCount, 1);
}

// Silent system audio is stopped 5 s after it started, started again half a
// second later, checked again 3 s after that, three times; then it is left as
// it is. The user sees no warning: the error in the log is the only record.
TEST_F(CaptureSupervisorTest, SilentSystemAudioIsRestartedThreeTimesThenGivenUp) {
    struct Step {
        std::chrono::milliseconds at;  // since the start
        int starts;
        int stops;
    };
    const Step steps[] = {
        {6499ms, 1, 0},  {6500ms, 1, 1},  {6999ms, 1, 1},  {7000ms, 2, 1},  {9999ms, 2, 1},
        {10000ms, 2, 2}, {10500ms, 3, 2}, {13500ms, 3, 3}, {14000ms, 4, 3}, {60000ms, 4, 3},
    };
    supervisor.begin();
    std::chrono::milliseconds now = 0ms;
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << "at " << step.at.count() << " ms");
        loop.advance(step.at - now);
        now = step.at;
        EXPECT_EQ(system.startCount, step.starts);
        EXPECT_EQ(system.stopCount, step.stops);
    }
    EXPECT_THAT(listener.warnings, IsEmpty());
    EXPECT_TRUE(listener.systemAudioAvailable);
    ASSERT_FALSE(records().empty());
    EXPECT_EQ(records().back().level, LogLevel::error);
    stop();
}

TEST_F(CaptureSupervisorTest, SystemAudioWithSoundIsLeftRunning) {
    struct Case {
        const char* name;
        std::chrono::milliseconds soundAt;  // since the start
        int starts;                         // in the end
    };
    const Case cases[] = {
        {"sound from the start", 1600ms, 1},
        {"sound after the first restart", 7100ms, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system.buffer().clear();
        const int startsBefore = system.startCount;
        const int stopsBefore = system.stopCount;
        supervisor.begin();
        loop.advance(c.soundAt);
        appendSystemAudio(1.0, 0.1f);
        loop.advance(40s);
        EXPECT_EQ(system.startCount - startsBefore, c.starts);
        EXPECT_EQ(system.stopCount - stopsBefore, c.starts - 1);
        stop();
    }
}

// --- Output device ---------------------------------------------------------------------

TEST_F(CaptureSupervisorTest, AnOutputChangeRestartsSystemAudioWithANewHealthCheckOnlyWhileRunning) {
    begin();  // 1.6 s
    supervisor.setPaused(true);
    outputWatcher.changeDefaultOutput();
    loop.advance(3s);  // 4.6 s
    EXPECT_EQ(system.stopCount, 0);
    EXPECT_EQ(system.startCount, 1);

    supervisor.setPaused(false);
    outputWatcher.changeDefaultOutput();
    loop.runPending();
    EXPECT_EQ(system.stopCount, 1);
    loop.advance(1400ms);
    EXPECT_EQ(system.startCount, 1);
    loop.advance(100ms);  // 6.1 s
    EXPECT_EQ(system.startCount, 2);
    // Silence: the check due at 6.5 s is replaced by one 5 s after the restart.
    loop.advance(4999ms);
    EXPECT_EQ(system.stopCount, 1);
    loop.advance(1ms);
    EXPECT_EQ(system.stopCount, 2);
    loop.advance(500ms);
    EXPECT_EQ(system.startCount, 3);

    stop();
    EXPECT_FALSE(outputWatcher.hasHandler());
    loop.advance(5s);
    EXPECT_EQ(system.startCount, 3);
}

// A capture that follows the outputs itself is never restarted for a change
// of the default (the restart's pause would cost audio); what it records,
// and an output that went away, reach the listener.
TEST_F(CaptureSupervisorTest, ACaptureThatFollowsTheOutputsIsNotRestartedAndTellsWhereItRecords) {
    system.following = true;
    begin();
    system.changeOutputs("Headset");
    outputWatcher.changeDefaultOutput();
    loop.advance(3s);
    EXPECT_EQ(system.stopCount, 0);
    EXPECT_EQ(system.startCount, 1);

    system.changeOutputs("Speakers", "Headset");
    EXPECT_EQ(listener.sources, (std::vector<std::string>{"Headset", "Speakers"}));
    ASSERT_EQ(listener.warnings.size(), 1u);
    EXPECT_NE(listener.warnings.front().find("Headset"), std::string::npos);
    EXPECT_NE(listener.warnings.front().find("Speakers"), std::string::npos);

    stop();
    system.changeOutputs("Speakers", "HDMI");
    EXPECT_EQ(listener.warnings.size(), 1u) << "nothing after the recording";
}

TEST_F(CaptureSupervisorTest, AStopDuringTheOutputRestartDelayLeavesSystemAudioStopped) {
    begin();
    outputWatcher.changeDefaultOutput();
    loop.runPending();
    loop.advance(500ms);
    stop();
    loop.advance(5s);
    EXPECT_EQ(system.startCount, 1);
    EXPECT_FALSE(system.capturing);
}

TEST_F(CaptureSupervisorTest, APauseDuringARestartDoesNotLeaveSystemAudioStopped) {
    struct Case {
        const char* name;
        std::function<void()> beginRestart;
    };
    const Case cases[] = {
        {"output change",
         [this] {
             outputWatcher.changeDefaultOutput();
             loop.runPending();
         }},
        {"failed health check", [this] { loop.advance(5s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin();
        const int starts = system.startCount;
        c.beginRestart();
        ASSERT_FALSE(system.capturing);
        supervisor.setPaused(true);
        loop.advance(2s);
        EXPECT_EQ(system.startCount, starts + 1);
        EXPECT_TRUE(system.capturing);
        supervisor.setPaused(false);
        stop();
    }
}

// --- A capture that ends by itself ------------------------------------------------------

TEST_F(CaptureSupervisorTest, ReconnectionsWaitLongerAfterEachFailureUpToTwoSeconds) {
    const std::pair<std::int64_t, Duration> cases[] = {
        {1, 250ms}, {2, 500ms}, {3, 1s}, {4, 2s}, {5, 2s}, {1000, 2s},
    };
    for (const auto& [attempt, delay] : cases) {
        EXPECT_EQ(CaptureSupervisor::reconnectDelay(attempt), delay) << "attempt " << attempt;
    }
}

// The audio server goes away mid-meeting and comes back after a while (an
// update restarts it, a crash, a Bluetooth profile switch): both captures
// are reconnected as soon as it answers again, however long it takes, and
// the stretch it cost is reported once, for both sides.
TEST_F(CaptureSupervisorTest, AnAudioServerThatComesBackIsReconnectedHoweverLongItWasAway) {
    const std::string serverLost = "Audio server lost — reconnecting; the recording goes on";
    for (const Duration down : {Duration(2s), Duration(10s), Duration(3min)}) {
        SCOPED_TRACE(std::chrono::duration<double>(down).count());
        listener.gaps.clear();
        begin();
        appendSystemAudio(1.0, 0.1f);  // the health check finds sound
        loop.advance(8400ms);          // ten seconds in
        const int micStarts = mic.startCount;
        const int systemStarts = system.startCount;
        const auto lost = AudioCaptureError::audioServerLost("the connection to the audio server was lost");
        mic.nextStartResult = fail(AudioCaptureError::audioServerUnavailable("Connection refused"));
        system.nextStartResult = fail(AudioCaptureError::systemAudioUnavailable("Connection refused"));
        mic.interrupt(lost);
        system.interrupt(lost);
        EXPECT_THAT(listener.warnings, ElementsAre(serverLost));

        loop.advance(down);
        EXPECT_FALSE(mic.capturing || system.capturing);
        EXPECT_GT(mic.startCount, micStarts + 1) << "tried again and again";
        EXPECT_GT(system.startCount, systemStarts + 1);

        // The server answers again: both are back within the longest wait.
        mic.nextStartResult = Result<void, AudioCaptureError>();
        system.nextStartResult = Result<void, AudioCaptureError>();
        loop.advance(CaptureSupervisor::kReconnectMaxDelay);
        EXPECT_TRUE(mic.capturing && system.capturing);
        EXPECT_THAT(listener.warnings, IsEmpty());
        ASSERT_EQ(listener.gaps.size(), 1u) << "one outage, one gap";
        const CaptureGap& gap = listener.gaps.front();
        EXPECT_EQ(gap.cause, CaptureGap::Cause::audioServerRestarted);
        EXPECT_EQ(gap.start, 10s);
        EXPECT_GE(gap.length, down);
        EXPECT_LE(gap.length, down + CaptureSupervisor::kReconnectMaxDelay);
        stop();
    }
}

TEST_F(CaptureSupervisorTest, AGapIsNamedAfterWhatWasLostAndAMomentaryOneIsNotReported) {
    struct Case {
        const char* name;
        bool microphone;  // else system audio
        AudioCaptureError error;
        Duration away;
        std::optional<std::string> transcriptLine;  // none: no gap reported
    };
    const Case cases[] = {
        {"server, microphone first", true, AudioCaptureError::audioServerLost("lost"), 2s,
         "[audio server restarted — 2 s missing]"},
        {"the microphone moved onto a monitor", true,
         AudioCaptureError::captureInterrupted("moved to the monitor of an output"), 9s,
         "[microphone lost — 9 s missing]"},
        {"the output went away", false, AudioCaptureError::captureInterrupted("the recorded device was removed"), 4s,
         "[system audio lost — 4 s missing]"},
        {"back at the first try", true, AudioCaptureError::audioServerLost("lost"), 0s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listener.gaps.clear();
        begin();
        const auto refused = fail(AudioCaptureError::audioServerUnavailable("Connection refused"));
        if (c.microphone) {
            mic.nextStartResult = refused;
            mic.interrupt(c.error);
        } else {
            system.nextStartResult = refused;
            system.interrupt(c.error);
        }
        loop.advance(c.away);
        mic.nextStartResult = Result<void, AudioCaptureError>();
        system.nextStartResult = Result<void, AudioCaptureError>();
        loop.advance(CaptureSupervisor::kReconnectMaxDelay);
        EXPECT_TRUE(mic.capturing && system.capturing);
        if (c.transcriptLine) {
            ASSERT_EQ(listener.gaps.size(), 1u);
            // Rounded to whole seconds: the retry lands within 250 ms of the return here.
            CaptureGap gap = listener.gaps.front();
            gap.length = c.away;
            EXPECT_EQ(gap.transcriptText(), *c.transcriptLine);
            EXPECT_FALSE(gap.warningText().empty());
        } else {
            EXPECT_THAT(listener.gaps, IsEmpty());
        }
        EXPECT_THAT(listener.warnings, IsEmpty());
        stop();
    }
}

TEST_F(CaptureSupervisorTest, AReconnectionStopsWithTheRecordingAndDuringAPauseGoesOn) {
    begin();
    mic.nextStartResult = fail(AudioCaptureError::audioServerUnavailable("Connection refused"));
    mic.interrupt(AudioCaptureError::audioServerLost("lost"));
    supervisor.setPaused(true);
    loop.advance(5s);
    const int whilePaused = mic.startCount;
    EXPECT_GT(whilePaused, 2) << "capture runs on while paused, so it is reconnected too";

    stop();
    loop.advance(1min);
    EXPECT_EQ(mic.startCount, whilePaused) << "nothing is restarted after the stop";
    // After the stop an interruption is nothing to reconnect either.
    mic.nextStartResult = Result<void, AudioCaptureError>();
    system.interrupt(AudioCaptureError::audioServerLost("late"));
    loop.advance(1min);
    EXPECT_EQ(mic.startCount, whilePaused);
    EXPECT_FALSE(system.capturing);
}

// A capture whose start completes only after its recording stopped (the
// server answered late) is stopped then, even while the meeting is still
// being written; a start completing for a recording that is over leaves a
// newer recording's capture alone.
TEST_F(CaptureSupervisorTest, AStartThatCompletesAfterTheStopIsStoppedWhileTheMeetingIsStillBeingFinished) {
    mic.deferCompletions = true;
    supervisor.begin();
    loop.runPending();
    ASSERT_EQ(mic.startCount, 1);
    supervisor.stop([this] { ++stopsCompleted; });
    loop.runPending();
    ASSERT_EQ(stopsCompleted, 1);
    // The meeting is being exported: the supervisor is not ended yet.
    mic.completeStart();
    loop.runPending();
    EXPECT_FALSE(mic.capturing) << "left running after the stop";
    supervisor.end();

    // A start of the old recording completing during a new one is the new one's business.
    supervisor.begin();
    loop.runPending();
    ASSERT_EQ(mic.startCount, 2);
    mic.completeStart();
    EXPECT_TRUE(mic.capturing);
    stop();
}

// --- Chosen microphone ----------------------------------------------------------------------

// The chosen headset is unplugged: recordings use the default input and say
// so, and move back to the headset as soon as it is plugged in again, also
// mid-recording. The choice itself is never given up.
TEST_F(CaptureSupervisorTest, AMissingChosenMicrophoneIsStoodInForByTheDefaultInputUntilItIsBack) {
    const AudioInputDevice builtIn{3, "alsa_input.pci-analog", "Built-in Audio"};
    const AudioInputDevice headset{7, "alsa_input.usb-headset", "USB Headset"};
    const AudioInputDevice replugged{12, headset.uid, headset.name};
    const std::string notConnected =
        "Microphone \u201CUSB Headset\u201D not connected \u2014 recording from the default input";
    const std::string disconnected =
        "Microphone \u201CUSB Headset\u201D disconnected \u2014 recording from the default input";
    deviceSource.change(std::vector{builtIn, headset});
    config.selectedMicDeviceUID.set(headset.uid);
    deviceSource.change(std::vector{builtIn});

    begin();
    EXPECT_THAT(mic.startedWith, ElementsAre(std::nullopt));
    EXPECT_THAT(listener.warnings, ElementsAre(notConnected));
    EXPECT_EQ(listener.startUps, 1);

    deviceSource.change(std::vector{builtIn, replugged});
    EXPECT_THAT(mic.startedWith, ElementsAre(std::nullopt, 12u));
    EXPECT_THAT(listener.warnings, IsEmpty());

    supervisor.setPaused(true);  // capture runs on while paused, and follows the device too
    deviceSource.change(std::vector{builtIn});
    EXPECT_THAT(mic.startedWith, ElementsAre(std::nullopt, 12u, std::nullopt));
    EXPECT_THAT(listener.warnings, ElementsAre(disconnected));
    supervisor.setPaused(false);
    stop();
    listener.warnings.clear();  // a new recording starts with none

    deviceSource.change(std::vector{builtIn, replugged});
    EXPECT_EQ(mic.startedWith.size(), 3u);  // not recording: nothing to move
    EXPECT_EQ(config.selectedMicDeviceUID.get(), headset.uid);

    begin();
    EXPECT_EQ(mic.startedWith.back(), std::optional<AudioDeviceId>(12));
    EXPECT_THAT(listener.warnings, IsEmpty());
    stop();
}

TEST_F(CaptureSupervisorTest, AChosenMicrophoneThatFailsWhenBackLeavesTheDefaultInputRecording) {
    const AudioInputDevice headset{7, "alsa_input.usb-headset", "USB Headset"};
    config.selectedMicDeviceUID.set(headset.uid);
    begin();
    ASSERT_THAT(mic.startedWith, ElementsAre(std::nullopt));

    mic.deferCompletions = true;
    deviceSource.change(std::vector{headset});
    mic.nextStartResult = fail(AudioCaptureError::noMicrophoneAvailable());
    mic.completeStart();
    mic.nextStartResult = Result<void, AudioCaptureError>();
    mic.completeStart();
    EXPECT_THAT(mic.startedWith, ElementsAre(std::nullopt, 7u, std::nullopt));
    EXPECT_TRUE(mic.capturing);
    stop();
}

// --- Levels --------------------------------------------------------------------------------

TEST_F(CaptureSupervisorTest, TheLevelsAreMeasuredEveryTenthOfASecondUntilTheMeetingIsSettled) {
    supervisor.begin();
    mic.buffer().append(std::vector<float>(16'000, 0.05f));
    loop.advance(99ms);
    EXPECT_EQ(listener.micLevel, -1.0f);
    loop.advance(1ms);
    EXPECT_GT(listener.micLevel, 0.0f);
    EXPECT_EQ(listener.systemAudioLevel, 0.0f);

    supervisor.stop({});
    listener.micLevel = -1.0f;
    loop.advance(100ms);
    EXPECT_GT(listener.micLevel, 0.0f) << "measured while the meeting is being finished";
    supervisor.end();
    listener.micLevel = -1.0f;
    loop.advance(1s);
    EXPECT_EQ(listener.micLevel, -1.0f);
}

}  // namespace
}  // namespace quillmere

// Detection end to end with real processes: a program named like a meeting
// client starts and quits while another process records the virtual
// microphone of the private test audio server. The /proc scans and the audio
// server run in real time; the detection's timers run in virtual time, moved
// on once the real world has caught up.

#include "app/InputUseMicrophoneActivity.h"
#include "detection/MeetingDetectionService.h"
#include "detection/MeetingHandlers.h"
#include "detection/NotificationService.h"
#include "detection/ProcessWorkspace.h"

#include "audio/PulseServerMonitor.h"
#include "audio/TestAudioServer.h"
#include "detection/DetectionTestSupport.h"
#include "platform/Log.h"
#include "platform/VirtualMainLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Recording final : RecordingControl {
    bool isRecording() const override { return recording; }
    void startRecording(const std::string& title) override {
        titles.push_back(title);
        recording = true;
    }
    void stopRecording() override {
        ++stops;
        recording = false;
    }
    bool recording = false;
    std::vector<std::string> titles;
    int stops = 0;
};

TEST(MeetingDetectionWithRealProcesses, AZoomCallIsDetectedAndItsEndStopsTheRecording) {
    const auto audio = test::TestAudioServer::shared();
    QUILLMERE_REQUIRE_AUDIO_SERVER(audio);
    QUILLMERE_REQUIRE_TOOL("parec");

    ScopedLogCapture capture;
    VirtualMainLoop loop;
    PulseServerMonitor monitor(loop, AudioServerOptions{audio.address()});
    ASSERT_TRUE(test::waitFor([&] { return monitor.isConnected(); }, &loop)) << "the monitor did not connect";
    ASSERT_FALSE(monitor.isDefaultInputInUseByOtherProcess()) << "something else records the test microphone";

    InputUseMicrophoneActivity microphone(monitor);
    ProcessWorkspace workspace(loop, std::make_shared<ProcessScanner>(), {2s, false, true});
    testing::TestSettings settings;
    settings.config().autoStartTranscription.set(true);
    testing::FakeNotificationCenter center;
    NotificationService notifications(center);
    MeetingDetectionService detection(loop, workspace, microphone);
    detection.setConfig(&settings.config());
    Recording recording;
    MeetingHandlers handlers(detection, notifications, settings.config(), recording);
    detection.start();  // scans at +2 s, +4 s ...; samples the microphone at +3 s, +6 s ...

    // The meeting client starts: a copy of sleep named "zoom".
    test::TemporaryFolder folder;
    const auto program = folder.path() / "zoom";
    std::filesystem::copy_file("/bin/sleep", program);
    auto zoom = std::make_unique<test::ChildProcess>(std::vector<std::string>{program.string(), "60"});
    ASSERT_TRUE(zoom->running());
    loop.advance(2s);
    EXPECT_TRUE(capture.sink().contains("MeetingDetection", "Zoom launched"));
    EXPECT_THAT(recording.titles, IsEmpty()) << "a launch of Zoom alone is no meeting";

    // Its call takes the microphone.
    auto call = audio.record();
    ASSERT_TRUE(test::waitFor([&] { return microphone.isInUseByOtherProcess(); }, &loop))
        << "the audio server never reported the recording stream";
    loop.advance(1s);
    EXPECT_TRUE(capture.sink().contains("MeetingDetection", "Mic activated while Zoom is running — meeting detected"));
    EXPECT_THAT(recording.titles, ElementsAre("Zoom"));
    EXPECT_EQ(detection.autoStartedByApp(), MeetingApp::zoom);

    // The client quits while the microphone is still recorded: the next scan
    // sees it gone, and the recording stops 5 s later.
    zoom.reset();
    loop.advance(1s);
    EXPECT_TRUE(capture.sink().contains("MeetingDetection", "Scheduling auto-stop in 5.000000s (Zoom)"));
    loop.advance(4s);
    EXPECT_EQ(recording.stops, 0);
    loop.advance(1s);
    EXPECT_TRUE(capture.sink().contains("MeetingDetection", "Auto-stopping recording (Zoom)"));
    EXPECT_EQ(recording.stops, 1);
    EXPECT_THAT(center.requests, IsEmpty()) << "automatic start asks nothing";
    detection.stop();
}

// A browser-like client: copies of pacat named "firefox", one recording the
// microphone and one playing with the role of a call, as a page in a call does.
TEST(MeetingDetectionWithRealProcesses, ACallInABrowserIsDetectedTitledAndItsEndStopsTheRecording) {
    const auto audio = test::TestAudioServer::shared();
    QUILLMERE_REQUIRE_AUDIO_SERVER(audio);
    QUILLMERE_REQUIRE_TOOL("pacat");

    ScopedLogCapture capture;
    VirtualMainLoop loop;
    PulseServerMonitor monitor(loop, AudioServerOptions{audio.address()});
    ASSERT_TRUE(test::waitFor([&] { return monitor.isConnected(); }, &loop)) << "the monitor did not connect";

    InputUseMicrophoneActivity microphone(monitor);
    ProcessWorkspace workspace(loop, std::make_shared<ProcessScanner>(), {2s, false, true});
    testing::TestSettings settings;
    settings.config().autoStartTranscription.set(true);
    testing::FakeNotificationCenter center;
    NotificationService notifications(center);
    MeetingDetectionService detection(loop, workspace, microphone);
    detection.setConfig(&settings.config());
    Recording recording;
    MeetingHandlers handlers(detection, notifications, settings.config(), recording);
    detection.start();

    test::TemporaryFolder folder;
    const auto browser = folder.path() / "firefox";
    std::string pacat = test::runCommand({"sh", "-c", "command -v pacat"}).output;
    while (!pacat.empty() && pacat.back() == '\n') pacat.pop_back();
    std::filesystem::copy_file(pacat, browser);
    const std::string server = "--server=" + audio.address();
    auto inFirefox = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {browser.string(), server, "--client-name=Firefox"});
        return std::make_unique<test::ChildProcess>(arguments);
    };
    auto playsFor = [&](pid_t pid) {
        const auto streams = microphone.playbackStreams();
        return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.processId == pid; });
    };
    auto recordsFor = [&](pid_t pid) {
        const auto pids = microphone.inputStreamProcesses();
        return std::find(pids.begin(), pids.end(), pid) != pids.end();
    };

    // Music alone: no meeting, however long it plays.
    auto music = inFirefox({"--playback", "--stream-name=AudioStream", "--property=media.role=music", "/dev/zero"});
    ASSERT_TRUE(test::waitFor([&] { return playsFor(music->pid()); }, &loop));
    loop.advance(6s);
    EXPECT_THAT(recording.titles, IsEmpty()) << "a browser playing music is no meeting";
    music.reset();

    // A voice memo alone: no meeting either.
    auto memo = inFirefox({"--record", "/dev/null"});
    ASSERT_TRUE(test::waitFor([&] { return recordsFor(memo->pid()); }, &loop));
    loop.advance(6s);
    EXPECT_THAT(recording.titles, IsEmpty()) << "a browser recording without playing is no meeting";
    memo.reset();
    ASSERT_TRUE(test::waitFor([&] { return microphone.inputStreamProcesses().empty(); }, &loop));
    loop.advance(3s);

    // The call: the page records the microphone and plays the other side.
    auto call = inFirefox({"--playback", "--stream-name=Weekly sync", "--property=media.role=phone", "/dev/zero"});
    auto mic = inFirefox({"--record", "/dev/null"});
    ASSERT_TRUE(test::waitFor([&] { return playsFor(call->pid()) && recordsFor(mic->pid()); }, &loop));
    loop.advance(3s);
    EXPECT_TRUE(capture.sink().contains("MeetingDetection",
                                        "Firefox records the microphone and plays audio — meeting detected"));
    EXPECT_THAT(recording.titles, ElementsAre("Weekly sync"));
    EXPECT_EQ(detection.autoStartedByApp(), MeetingApp::firefox);

    // Hung up: the microphone stream closes while the browser runs on.
    mic.reset();
    ASSERT_TRUE(test::waitFor([&] { return microphone.inputStreamProcesses().empty(); }, &loop));
    loop.advance(3s);
    EXPECT_TRUE(capture.sink().contains("MeetingDetection", "Scheduling auto-stop in 5.000000s (Firefox)"));
    loop.advance(6s);
    EXPECT_EQ(recording.stops, 1);
    detection.stop();
}

}  // namespace
}  // namespace quillmere

// The device list, the default-output signal and the busy-input query against
// the private test audio server; and the device registry on top of them.

#include "audio/TestAudioServer.h"

#include "audio/PulseCaptureService.h"
#include "audio/PulseServerMonitor.h"
#include "recorder/AudioDeviceService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using test::TestAudioServer;
using test::waitFor;

// True only when the list exists and holds a device with that uid; an empty optional (no list from
// the monitor) counts as not listed, so a wait built on it keeps polling.
bool lists(const std::optional<std::vector<AudioInputDevice>>& devices, const std::string& uid) {
    return devices && std::any_of(devices->begin(), devices->end(), [&](const auto& d) { return d.uid == uid; });
}

// Each case connects a new monitor to the shared test server, which outlives every case, so
// anything a case changes on that server has to be put back by the case itself or by TearDown.
class PulseServerMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLMERE_REQUIRE_AUDIO_SERVER(server);
        monitor = std::make_unique<PulseServerMonitor>(loop, AudioServerOptions{server.address(), 5s});
        // The monitor connects through the loop, so the wait must run the loop's pending work
        // until it reports a connection; without a connection every case below would see no
        // devices.
        ASSERT_TRUE(waitFor([&] { return monitor->isConnected(); }, &loop));
    }
    void TearDown() override {
        monitor.reset();
        // A case that moved the default sink leaves the shared server with another default;
        // putting the speakers back keeps later cases, which expect that default, independent of
        // the order they run in.
        if (server.reachable() && server.defaultSink() != TestAudioServer::kSpeakers) {
            server.pactl({"set-default-sink", TestAudioServer::kSpeakers});
        }
    }

    // Unlike inFolder, shared() starts nothing, and TearDown stops nothing: the server is found at
    // the folder named by QUILLMERE_TEST_PULSE_DIR or the per-user /tmp folder.
    TestAudioServer server = TestAudioServer::shared();
    VirtualMainLoop loop;
    std::unique_ptr<PulseServerMonitor> monitor;
};

TEST_F(PulseServerMonitorTest, ListsInputSourcesInServerOrderWithoutMonitors) {
    const auto devices = monitor->inputDevices();
    ASSERT_TRUE(devices);
    const auto micIndex = server.sourceIndex(TestAudioServer::kMic);
    ASSERT_TRUE(micIndex);
    // The monitor's id is the server's source index, its uid the source name, and its name the
    // source's description.
    EXPECT_THAT(*devices,
                ::testing::Contains(AudioInputDevice{*micIndex, TestAudioServer::kMic, "Quillmere Test Microphone"}));
    // Monitor sources of sinks must be left out of the input list, so no uid may contain
    // ".monitor".
    for (const auto& device : *devices) EXPECT_EQ(device.uid.find(".monitor"), std::string::npos) << device.uid;
    // Ascending ids are the order in which the server numbers its sources.
    EXPECT_TRUE(
        std::is_sorted(devices->begin(), devices->end(), [](const auto& a, const auto& b) { return a.id < b.id; }));
}

TEST_F(PulseServerMonitorTest, TheListFollowsLoadingAndUnloadingASource) {
    int changes = 0;
    monitor->setInputDevicesChangedHandler([&] { ++changes; });
    // A source loaded at run time, so the list and the notification must both follow it.
    const auto module =
        server.loadModule("module-null-source", {"source_name=quillmere_test_extra", "description=Extra_Microphone"});
    ASSERT_TRUE(module);
    // Both must catch up: a list updated without the handler being called, or a call with a stale
    // list, fails the wait.
    EXPECT_TRUE(waitFor([&] { return lists(monitor->inputDevices(), "quillmere_test_extra") && changes > 0; }, &loop));
    const auto devices = monitor->inputDevices();
    const auto extra =
        std::find_if(devices->begin(), devices->end(), [](const auto& d) { return d.uid == "quillmere_test_extra"; });
    ASSERT_NE(extra, devices->end());
    EXPECT_EQ(extra->name, "Extra_Microphone");
    // The id matches the index pactl reports for the new source.
    EXPECT_EQ(std::optional(extra->id), server.sourceIndex("quillmere_test_extra"));

    // Counting from here means the unload must raise a notification of its own, not ride on those
    // from loading.
    const int before = changes;
    server.unloadModule(*module);
    EXPECT_TRUE(
        waitFor([&] { return !lists(monitor->inputDevices(), "quillmere_test_extra") && changes > before; }, &loop));
}

// The registry on the real server: the chosen device going away keeps the
// choice (and the stored setting) and marks it missing until it comes back.
TEST_F(PulseServerMonitorTest, TheChosenDeviceDisappearingKeepsTheChoiceUntilItReturns) {
    test::TemporaryFolder home;
    // A configuration stored under a private home, so the stored choice can be read back without
    // touching the user's own settings.
    MeetingConfiguration config(UserPaths::underHome(home.path()));
    auto module = server.loadModule("module-null-source", {"source_name=quillmere_test_chosen"});
    ASSERT_TRUE(module);
    ASSERT_TRUE(waitFor([&] { return lists(monitor->inputDevices(), "quillmere_test_chosen"); }, &loop));
    // Chosen before the registry exists, so the registry has to resolve the stored uid to the live
    // index when it is built.
    config.selectedMicDeviceUID.set("quillmere_test_chosen");
    AudioDeviceService registry(*monitor, config);
    EXPECT_EQ(registry.selectedDeviceID(), server.sourceIndex("quillmere_test_chosen"));
    EXPECT_FALSE(registry.isSelectedDeviceMissing());

    server.unloadModule(*module);
    EXPECT_TRUE(waitFor([&] { return registry.isSelectedDeviceMissing(); }, &loop));
    EXPECT_EQ(registry.selectedDeviceID(), std::nullopt);
    EXPECT_EQ(registry.selectedDeviceUID(), "quillmere_test_chosen");
    // Loaded fresh from storage, so this checks the setting on disk, not the registry's copy in
    // memory.
    EXPECT_EQ(MeetingConfiguration::load(config.storageURL())->selectedMicDeviceUID,
              std::optional<std::string>("quillmere_test_chosen"));

    module = server.loadModule("module-null-source", {"source_name=quillmere_test_chosen"});
    ASSERT_TRUE(module);
    EXPECT_TRUE(waitFor([&] { return !registry.isSelectedDeviceMissing(); }, &loop));
    // Compared with the index the server reports now, since the reloaded source is a new one.
    EXPECT_EQ(registry.selectedDeviceID(), server.sourceIndex("quillmere_test_chosen"));
    // The shared server must end the case without the extra source.
    server.unloadModule(*module);
}

TEST_F(PulseServerMonitorTest, TellsWhenTheDefaultOutputChanges) {
    int changes = 0;
    monitor->setDefaultOutputChangedHandler([&] { ++changes; });
    // Making the microphone feed's sink the default is one change, so the handler must run exactly
    // once.
    ASSERT_EQ(server.pactl({"set-default-sink", TestAudioServer::kMicFeed}).exitCode, 0);
    EXPECT_TRUE(waitFor([&] { return changes == 1; }, &loop));
    EXPECT_EQ(monitor->defaultOutputName(), TestAudioServer::kMicFeed);
    ASSERT_EQ(server.pactl({"set-default-sink", TestAudioServer::kSpeakers}).exitCode, 0);
    EXPECT_TRUE(waitFor([&] { return changes == 2; }, &loop));

    // With the handler cleared, the third change must still reach the monitor's state, seen
    // through defaultOutputName; running pending work afterwards would turn any late call into a
    // count of 3.
    monitor->setDefaultOutputChangedHandler(nullptr);
    server.pactl({"set-default-sink", TestAudioServer::kMicFeed});
    ASSERT_TRUE(waitFor([&] { return monitor->defaultOutputName() == TestAudioServer::kMicFeed; }, &loop));
    loop.runPending();
    EXPECT_EQ(changes, 2);
}

// Another process recording the default input is seen; our own capture is
// not, and neither are the test server's own readers of the sink monitors.
TEST_F(PulseServerMonitorTest, SeesOtherProcessesRecordingTheDefaultInputButNotUs) {
    QUILLMERE_REQUIRE_TOOL("parec");
    // Before anything records, the check starts false.
    EXPECT_FALSE(monitor->isDefaultInputInUseByOtherProcess());
    PulseCaptureService mic(loop, CaptureTarget::microphone(), AudioServerOptions{server.address(), 5s});
    // Our own microphone capture stays open for the whole case, so every later check has a stream
    // of this process that must not count.
    ASSERT_TRUE(mic.startNow(std::nullopt).ok());
    auto recorders = [&] { return monitor->inputStreamProcesses(); };
    {
        // The block bounds the recorder; the checks after it expect its input stream to be gone.
        test::ChildProcess recorder = server.record();
        ASSERT_TRUE(recorder.running());
        EXPECT_TRUE(waitFor([&] { return monitor->isDefaultInputInUseByOtherProcess(); }, &loop));
        // The recorder is named as the process holding an input stream; our
        // own capture and the server's readers of the sink monitors are not.
        EXPECT_TRUE(waitFor([&] { return recorders() == std::vector<pid_t>{recorder.pid()}; }, &loop))
            << "streams of " << ::testing::PrintToString(recorders());
    }
    // Our stream is still open when the other one goes.
    EXPECT_TRUE(waitFor([&] { return !monitor->isDefaultInputInUseByOtherProcess(); }, &loop));
    // Empty: neither our capture nor the server's readers of the sink monitors are named.
    EXPECT_TRUE(waitFor([&] { return recorders().empty(); }, &loop));
    EXPECT_TRUE(mic.isCapturing());
    mic.stopNow();
}

TEST_F(PulseServerMonitorTest, TellsWhoPlaysWithTheNamesOfTheirStreams) {
    QUILLMERE_REQUIRE_TOOL("pacat");
    // Only streams of the given process, since other clients may be playing on the shared server.
    auto ours = [&](pid_t pid) {
        std::vector<AudioPlaybackStream> found;
        for (const auto& stream : monitor->playbackStreams()) {
            if (stream.processId == pid) found.push_back(stream);
        }
        return found;
    };
    // Kept outside the block so that the stream can be looked for after its process has gone.
    pid_t pid = 0;
    {
        // /dev/zero gives pacat endless silence, so the stream lasts as long as the process; the
        // client name, stream name and role are what the checks below expect as applicationName,
        // mediaName and mediaRole.
        test::ChildProcess call({"pacat", "--server=" + server.address(), "--playback", "--client-name=Firefox",
                                 "--stream-name=Weekly sync", "--property=media.role=phone", "/dev/zero"});
        ASSERT_TRUE(call.running());
        pid = call.pid();
        EXPECT_TRUE(waitFor([&] { return ours(pid).size() == 1; }, &loop))
            << ::testing::PrintToString(monitor->playbackStreams().size()) << " streams";
        const auto streams = ours(pid);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].mediaName, "Weekly sync");
        EXPECT_EQ(streams[0].mediaRole, "phone");
        EXPECT_EQ(streams[0].applicationName, "Firefox");
        // A playback stream must not make its process appear among the holders of input streams.
        EXPECT_TRUE(monitor->inputStreamProcesses().empty() ||
                    std::find(monitor->inputStreamProcesses().begin(), monitor->inputStreamProcesses().end(), pid) ==
                        monitor->inputStreamProcesses().end())
            << "playing is not recording";
    }
    EXPECT_TRUE(waitFor([&] { return ours(pid).empty(); }, &loop)) << "the stream is gone with its process";
}

}  // namespace
}  // namespace quillmere

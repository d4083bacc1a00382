// The input device registry's logic over a fake device source and a real
// settings file.

#include "audio/AudioFakes.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "recorder/AudioDeviceService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

using ::testing::ElementsAre;

// Two devices with distinct numeric ids and uids. The tests treat the uid as the stable identity,
// while the id may change when a device reconnects.
const AudioInputDevice kHeadset{7, "alsa_input.usb-headset", "USB Headset"};
const AudioInputDevice kBuiltIn{3, "alsa_input.pci-analog", "Built-in Audio"};

// Each test gets its own temporary home named from the random seed and the test name, so settings
// files from other tests or runs never mix.
class AudioDeviceServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() /
                ("quillmere-devices-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removing the directory first clears anything left by an earlier run with the same name.
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    // The configuration writes under the test home, and setting the uid stores the starting choice
    // before the service is built.
    std::unique_ptr<MeetingConfiguration> configuration(const std::string& storedUID) {
        auto config = std::make_unique<MeetingConfiguration>(UserPaths::underHome(home_));
        config->selectedMicDeviceUID.set(storedUID);
        return config;
    }
    // Reads the settings file from disk, giving "<absent>" when the key is missing, to show what
    // was written rather than what is held in memory.
    std::string storedUID() const {
        std::ifstream in(UserPaths::underHome(home_).settingsFile());
        return nlohmann::json::parse(in).value("selectedMicDeviceUID", std::string("<absent>"));
    }

    std::filesystem::path home_;
    // The fake source's device list is read when the service starts, and change() delivers later
    // lists to the handler the service registered.
    test::FakeInputDeviceSource source;
};

TEST_F(AudioDeviceServiceTest, TurnsTheStoredChoiceIntoTheDevicesCurrentId) {
    source.devices = std::vector{kBuiltIn, kHeadset};
    auto config = configuration(kHeadset.uid);
    // The service resolves the stored uid to the device's current numeric id, 7 for the headset.
    AudioDeviceService service(source, *config);

    EXPECT_THAT(service.availableDevices(), ElementsAre(kBuiltIn, kHeadset));
    EXPECT_EQ(service.selectedDeviceUID(), kHeadset.uid);
    EXPECT_EQ(service.selectedDeviceID(), std::optional<AudioDeviceId>(7));
}

TEST_F(AudioDeviceServiceTest, TheDefaultInputHasNoId) {
    source.devices = std::vector{kBuiltIn, kHeadset};
    // An empty uid means the system default, which has no device id.
    auto config = configuration("");
    AudioDeviceService service(source, *config);
    EXPECT_EQ(service.selectedDeviceID(), std::nullopt);
}

// A headset unplugged for a moment stays the user's choice: the default
// input stands in while it is missing (said once), and it is used again as
// soon as it is back, under whatever index the server now gives it.
TEST_F(AudioDeviceServiceTest, AnUnpluggedChoiceIsKeptAndUsedAgainWhenItIsBack) {
    ScopedLogCapture logs;
    source.devices = std::vector{kBuiltIn, kHeadset};
    auto config = configuration(kHeadset.uid);
    AudioDeviceService service(source, *config);
    std::vector<bool> missing;
    Subscription watching = service.observeSelectedDeviceMissing([&](const bool& now) { missing.push_back(now); });
    EXPECT_FALSE(service.isSelectedDeviceMissing());

    // Unplugging keeps the uid in the service, the configuration and the settings file. The id
    // falls back to the default input and the missing flag turns true. The display name is still
    // the one seen while the device was connected.
    source.change(std::vector{kBuiltIn});
    EXPECT_EQ(service.selectedDeviceUID(), kHeadset.uid);
    EXPECT_EQ(config->selectedMicDeviceUID.get(), kHeadset.uid);
    EXPECT_EQ(storedUID(), kHeadset.uid);
    EXPECT_EQ(service.selectedDeviceID(), std::nullopt);  // the default input
    EXPECT_TRUE(service.isSelectedDeviceMissing());
    EXPECT_EQ(service.selectedDeviceName(), "USB Headset");

    const AudioInputDevice webcam{9, "alsa_input.usb-webcam", "Webcam"};
    // Neither changes among other devices nor an unreachable server (nullopt) produces another
    // missing change or log line.
    source.change(std::vector{kBuiltIn, webcam});  // other devices come and go: nothing more to say
    source.change(std::nullopt);                   // nor while the server restarts

    // Same uid with a new id of 12: the service matches by uid and switches to the new id.
    const AudioInputDevice replugged{12, kHeadset.uid, kHeadset.name};
    source.change(std::vector{kBuiltIn, webcam, replugged});
    EXPECT_EQ(service.selectedDeviceID(), std::optional<AudioDeviceId>(12));
    EXPECT_FALSE(service.isSelectedDeviceMissing());
    // The missing observer sees exactly one change each way, and the log holds exactly one line
    // for each.
    EXPECT_THAT(missing, ElementsAre(true, false));
    EXPECT_THAT(logs.sink().messages("MicCapture"),
                ElementsAre("Chosen microphone USB Headset is not connected; recording from the default input until "
                            "it is back",
                            "Chosen microphone USB Headset is connected again"));
    EXPECT_EQ(storedUID(), kHeadset.uid);
}

// Launched before the headset is plugged in: the choice waits for it.
TEST_F(AudioDeviceServiceTest, AChoiceNotPluggedInAtLaunchWaitsForTheDevice) {
    ScopedLogCapture logs;
    source.devices = std::vector{kBuiltIn};
    auto config = configuration(kHeadset.uid);
    AudioDeviceService service(source, *config);
    EXPECT_EQ(service.selectedDeviceUID(), kHeadset.uid);
    EXPECT_EQ(storedUID(), kHeadset.uid);
    EXPECT_TRUE(service.isSelectedDeviceMissing());
    EXPECT_EQ(service.selectedDeviceID(), std::nullopt);
    // The headset was never seen, so the log names it by its uid instead of a display name.
    EXPECT_THAT(logs.sink().messages("MicCapture"),
                ElementsAre("Chosen microphone alsa_input.usb-headset is not connected; recording from the default "
                            "input until it is back"));

    source.change(std::vector{kBuiltIn, kHeadset});
    EXPECT_EQ(service.selectedDeviceID(), std::optional<AudioDeviceId>(7));
    EXPECT_FALSE(service.isSelectedDeviceMissing());
}

// The settings view writes the choice into the settings; the registry follows.
TEST_F(AudioDeviceServiceTest, FollowsTheChoiceInTheSettings) {
    source.devices = std::vector{kBuiltIn, kHeadset};
    auto config = configuration("");
    AudioDeviceService service(source, *config);
    std::vector<std::string> selections;
    Subscription watching =
        service.observeSelectedDeviceUID([&](const std::string& uid) { selections.push_back(uid); });
    // Setting the configuration directly updates the service, and each new uid is passed to the
    // uid observer.
    config->selectedMicDeviceUID.set(kHeadset.uid);
    EXPECT_EQ(service.selectedDeviceID(), std::optional<AudioDeviceId>(7));
    config->selectedMicDeviceUID.set("");
    EXPECT_EQ(service.selectedDeviceID(), std::nullopt);
    EXPECT_THAT(selections, ElementsAre(kHeadset.uid, ""));
}

// A restarting audio server lists nothing for a moment; that must not cost
// the user their choice.
TEST_F(AudioDeviceServiceTest, AnUnreachableServerKeepsTheChoice) {
    // nullopt stands for an unreachable server. The list is then empty, but the stored choice
    // stays and the id is the default's.
    source.devices = std::nullopt;
    auto config = configuration(kHeadset.uid);
    AudioDeviceService service(source, *config);
    EXPECT_TRUE(service.availableDevices().empty());
    EXPECT_EQ(service.selectedDeviceUID(), kHeadset.uid);
    EXPECT_EQ(service.selectedDeviceID(), std::nullopt);

    source.change(std::vector{kHeadset});
    EXPECT_EQ(service.selectedDeviceID(), std::optional<AudioDeviceId>(7));
    // Losing the server after the device appeared leaves the uid both in memory and on disk.
    source.change(std::nullopt);
    EXPECT_EQ(service.selectedDeviceUID(), kHeadset.uid);
    EXPECT_EQ(storedUID(), kHeadset.uid);
}

TEST_F(AudioDeviceServiceTest, TellsObserversOnlyWhenTheListChanges) {
    source.devices = std::vector{kBuiltIn};
    auto config = configuration("");
    AudioDeviceService service(source, *config);
    int notified = 0;
    Subscription watching = service.observeAvailableDevices([&](const auto&) { ++notified; });
    // Repeating the same list does not notify, and adding a device notifies once.
    source.change(std::vector{kBuiltIn});
    EXPECT_EQ(notified, 0);
    source.change(std::vector{kBuiltIn, kHeadset});
    EXPECT_EQ(notified, 1);
}

TEST_F(AudioDeviceServiceTest, StopsFollowingTheSourceWhenDestroyed) {
    auto config = configuration("");
    {
        // The service holds a handler on the source for its lifetime and removes it when
        // destroyed.
        AudioDeviceService service(source, *config);
        EXPECT_TRUE(source.hasHandler());
    }
    EXPECT_FALSE(source.hasHandler());
}

}  // namespace
}  // namespace quillmere

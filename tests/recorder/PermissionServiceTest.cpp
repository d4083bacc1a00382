// The permission flags in virtual time: checks, the two-second poll and the
// requests that fall back on the desktop's sound settings.

#include "app/AppTestHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Flag = PermissionService::Flag;
using ::testing::ElementsAre;

// The loop supplies the virtual clock the service's poll runs on, and the probe's public fields
// are what the service reads, so a test changes a permission by assigning a field.
struct PermissionServiceTest : ::testing::Test {
    VirtualMainLoop loop;
    FakePermissionProbe probe;
};

TEST_F(PermissionServiceTest, ChecksTheMicrophoneAtCreationAndTellsOnlyChanges) {
    probe.microphone = false;
    PermissionService service(loop, probe);
    EXPECT_FALSE(service.hasMicrophonePermission());
    std::vector<Flag> changes;
    // Observing starts after creation, so the check made at creation (microphone false) is never
    // reported; only later changes reach the list.
    auto watch = service.observe([&](const Flag& flag) { changes.push_back(flag); });
    // The microphone is still false, as at creation, so no change is reported.
    service.checkMicrophonePermission();
    probe.microphone = true;
    // The first true is a change and the next check reads the same value, so the microphone
    // appears in the list once.
    service.checkMicrophonePermission();
    service.checkMicrophonePermission();
    probe.systemAudio = true;
    service.checkSystemAudioPermission();
    service.checkNotificationPermission();  // already false → true
    EXPECT_THAT(changes, ElementsAre(Flag::microphone, Flag::systemAudio, Flag::notifications));
    // Calendar is never checked in this test, so it keeps its initial false.
    EXPECT_FALSE(service.hasCalendarPermission());
}

TEST_F(PermissionServiceTest, PollsEveryTwoSecondsUntilStoppedAndARestartReplacesThePoll) {
    PermissionService service(loop, probe);
    int checks = 0;
    // The service was created while the probe still allowed the microphone, so the first poll
    // finds it lost.
    probe.microphone = false;
    auto watch = service.observe([&](const Flag&) { ++checks; });
    service.startPollingPermissions();
    service.startPollingPermissions();  // one poll, not two
    probe.systemAudio = true;
    // The first poll is due two seconds after the start, not at the start itself: at 1999 ms the
    // new system-audio value has not been read.
    loop.advance(1999ms);
    EXPECT_FALSE(service.hasSystemAudioPermission());
    loop.advance(1ms);
    EXPECT_TRUE(service.hasSystemAudioPermission());
    EXPECT_FALSE(service.hasMicrophonePermission());
    EXPECT_EQ(checks, 2);  // microphone (lost) and system audio, once each

    service.stopPolling();
    probe.systemAudio = false;
    // Five poll periods pass after the stop, and the flag keeps the last value the poll read.
    loop.advance(10s);
    EXPECT_TRUE(service.hasSystemAudioPermission());
}

TEST_F(PermissionServiceTest, RequestsOpenTheSoundSettingsWhenTheAudioServerLacksTheSource) {
    PermissionService service(loop, probe);
    service.requestMicrophonePermission();  // the input is there: nothing to open
    EXPECT_EQ(probe.soundSettingsOpened, 0);
    probe.microphone = false;
    // A request first asks the probe, and it opens the sound settings only when the input is
    // missing.
    service.requestMicrophonePermission();
    EXPECT_EQ(probe.soundSettingsOpened, 1);
    // Opening the settings directly does not depend on the probe and counts as a second opening.
    service.openSystemAudioSettings();
    EXPECT_EQ(probe.soundSettingsOpened, 2);
}

}  // namespace
}  // namespace quillmere::testing

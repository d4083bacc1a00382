// A recording across the computer's sleep, and the locks that give the time
// to pause it and to save a meeting, in virtual time with a fake power manager.

#include "app/SleepGuard.h"

#include "app/AppTestHarness.h"
#include "platform/FileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Records which locks are held; the test plays the system going to sleep.
class FakeSystemPower final : public SystemPower {
public:
    // Each Lock adds its reason to the fake's held list when built and removes it when destroyed,
    // so held lists the inhibitions alive right now; copying is deleted, which leaves the owning
    // unique_ptr as the only way to end one.
    class Lock final : public PowerInhibition {
    public:
        Lock(FakeSystemPower& power, std::string why) : power_(power), why_(std::move(why)) {
            power_.held.push_back(why_);
        }
        ~Lock() override { std::erase(power_.held, why_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        // A plain reference: the fake power must outlive every lock it handed out, since the
        // destructor writes to its held list.
        FakeSystemPower& power_;
        std::string why_;
    };

    // The caller owns the returned lock, and the hold lasts exactly as long as that pointer keeps
    // it.
    std::unique_ptr<PowerInhibition> inhibit(const std::string& why) override {
        return std::make_unique<Lock>(*this, why);
    }
    void setSleepHandler(SleepHandler handler) override { handler_ = std::move(handler); }
    // Plays the system's notice to the registered handler, true before sleeping and false on
    // waking, and calls it directly so the test can check the state on the next line; the ASSERT
    // fails the test if the guard never registered a handler.
    void sleep(bool asleep) {
        ASSERT_TRUE(handler_) << "nobody listens for sleep";
        handler_(asleep);
    }

    // The reasons of the live locks in creation order; the tests check its size, and compare its
    // contents with the reason held while saving.
    std::vector<std::string> held;

private:
    SleepHandler handler_;
};

class SleepGuardTest : public ::testing::Test {
protected:
    // Models are loaded first so that the harness can start recordings.
    void SetUp() override { h.loadModels(); }

    AppHarness h;
    FakeSystemPower power;
    // Declared after the harness and the fake power, so it is built after them and destroyed
    // before them while it still refers to both.
    SleepGuard guard{SleepGuard::Services{h.app, power, h.coordinator}};
};

TEST_F(SleepGuardTest, ARecordingIsPausedForTheSleepAndResumedWithANote) {
    EXPECT_TRUE(power.held.empty()) << "idle holds nothing back";
    h.startRecording();
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Before the lid closed."));
    h.app.setMeetingNotes("Agenda");
    ASSERT_EQ(power.held.size(), 1u) << "recording: time to pause before sleeping";

    power.sleep(true);
    EXPECT_EQ(h.app.recordingState(), RecordingState::paused);
    EXPECT_TRUE(power.held.empty()) << "paused: the system may sleep now";
    h.loop.advance(10min);  // asleep

    // The wake resumes the recording and appends the note on a new line: the notes "Agenda" become
    // "Agenda\n" followed by the note.
    power.sleep(false);
    EXPECT_EQ(h.app.recordingState(), RecordingState::recording);
    EXPECT_EQ(h.app.meetingNotes(), std::string("Agenda\n") + SleepGuard::kSleepNote);
    EXPECT_EQ(power.held.size(), 1u);

    h.stopAndFinish();
    EXPECT_TRUE(power.held.empty());
    ASSERT_TRUE(h.app.currentMeeting() && h.app.currentMeeting()->outputPath);
    // The saved file keeps the words spoken before the sleep together with the note the wake
    // added.
    const std::string file = readFile(*h.app.currentMeeting()->outputPath).value();
    EXPECT_THAT(file, HasSubstr("Before the lid closed."));
    EXPECT_THAT(file, HasSubstr(SleepGuard::kSleepNote));
}

TEST_F(SleepGuardTest, APauseTheUserChoseStaysAfterTheSleep) {
    h.startRecording();
    h.coordinator.pauseRecording();
    EXPECT_TRUE(power.held.empty());
    power.sleep(true);
    power.sleep(false);
    EXPECT_EQ(h.app.recordingState(), RecordingState::paused);
    EXPECT_EQ(h.app.meetingNotes(), "");

    // Resumed by the user while asleep-and-woken: a later wake does nothing.
    h.coordinator.resumeRecording();
    // A later wake finds the recording running again and changes neither the state nor the notes.
    power.sleep(false);
    EXPECT_EQ(h.app.recordingState(), RecordingState::recording);
    EXPECT_EQ(h.app.meetingNotes(), "");
}

TEST_F(SleepGuardTest, ARecordingStoppedWhileAsleepIsNotStartedAgain) {
    h.startRecording();
    power.sleep(true);
    h.stopAndFinish();  // the user ended it on waking, before the wake was told
    power.sleep(false);
    EXPECT_EQ(h.app.recordingState(), RecordingState::idle);
    EXPECT_TRUE(power.held.empty());
}

TEST_F(SleepGuardTest, SavingAMeetingHoldsSleepAndShutdownBackUntilItsFileIsWritten) {
    h.startRecording();
    h.transcript.handleSegmentTranscribed(AppHarness::segment("Words."));
    h.coordinator.stopRecording();
    ASSERT_TRUE(isFinishingMeeting(h.app.recordingState()));
    ASSERT_EQ(power.held.size(), 1u);
    // The reason is kept so that the test can show that the same lock is still the only one after
    // the sleep notice.
    const std::string saving = power.held[0];

    // Sleep while saving: nothing to pause, and the lock stays.
    power.sleep(true);
    EXPECT_EQ(power.held, std::vector<std::string>{saving});

    // Steps 250 ms at a time, at most 100 times or 25 virtual seconds, until the save ends; the
    // ASSERT then stops the test if it never reached idle.
    for (int i = 0; i < 100 && h.app.recordingState() != RecordingState::idle; ++i) h.loop.advance(250ms);
    ASSERT_EQ(h.app.recordingState(), RecordingState::idle);
    EXPECT_TRUE(power.held.empty());
    power.sleep(false);
    EXPECT_EQ(h.app.recordingState(), RecordingState::idle);
}

}  // namespace
}  // namespace quillmere::testing

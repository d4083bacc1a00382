// `quillmere setup` on settings in a folder of the test's own.

#include "cli/SetupCommand.h"

#include "app/Onboarding.h"
#include "settings/MeetingConfiguration.h"
#include "settings/UserDefaults.h"
#include "speech/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace quillmere {
namespace {

using ::testing::HasSubstr;

class SetupCommandTest : public ::testing::Test {
protected:
    // Runs setup on paths under the test's folder, writing to the fixture's two streams.
    int run(std::vector<std::string> arguments) { return runSetupCommand(arguments, paths, out, err); }

    testing::TempFolder folder;
    // Puts the settings and user defaults files under the temporary folder instead of the real
    // home.
    UserPaths paths = UserPaths::underHome(folder.path());
    std::ostringstream out;
    std::ostringstream err;
};

// Onboarding is completed whatever state it was in; the user's other choices stay.
TEST_F(SetupCommandTest, CompletesOnboardingAndKeepsTheUsersChoices) {
    struct Case {
        const char* name;
        // halfwayStep stores the onboarding step key, as a setup left midway would.
        std::optional<bool> completedBefore;  // nullopt: no settings file yet
        bool halfwayStep;
        const char* says;
    };
    const Case cases[] = {
        {"fresh install", std::nullopt, false, "Onboarding completed."},
        {"onboarding left halfway", false, true, "Onboarding completed."},
        {"already completed", true, false, "Onboarding was already completed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no settings, and standard output is cleared; standard error is
        // not.
        std::filesystem::remove_all(paths.configDir);
        out.str({});
        // Stores non-default choices, the small English model and detection off, so the test can
        // check that setup keeps them.
        if (c.completedBefore) {
            MeetingConfiguration config(paths);
            config.selectedModel.set(WhisperModel::smallEn);
            config.autoDetectMeetings.set(false);
            config.hasCompletedOnboarding.set(*c.completedBefore);
        }
        if (c.halfwayStep) UserDefaults(paths.userDefaultsFile()).set(Onboarding::kStepKey, 1);

        EXPECT_EQ(run({}), 0);
        EXPECT_THAT(out.str(), HasSubstr(c.says));
        MeetingConfiguration after(paths);
        EXPECT_TRUE(after.hasCompletedOnboarding.get());
        EXPECT_FALSE(UserDefaults(paths.userDefaultsFile()).contains(Onboarding::kStepKey));
        // With no stored choice, detection is reported as on; otherwise the stored "off" must
        // survive.
        if (c.completedBefore) {
            EXPECT_EQ(after.selectedModel.get(), WhisperModel::smallEn);
            EXPECT_FALSE(after.autoDetectMeetings.get());
            EXPECT_THAT(out.str(), HasSubstr("meeting detection: off"));
        } else {
            EXPECT_THAT(out.str(), HasSubstr("meeting detection: on"));
        }
    }
}

TEST_F(SetupCommandTest, UnknownArgumentsAreAUsageError) {
    // An unknown argument exits 2 and writes no settings file, while --help exits 0 and prints the
    // usage.
    EXPECT_EQ(run({"--yes"}), 2);
    EXPECT_THAT(err.str(), HasSubstr("unknown argument '--yes'"));
    EXPECT_FALSE(std::filesystem::exists(paths.settingsFile()));
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_THAT(out.str(), HasSubstr("Usage: quillmere setup"));
}

}  // namespace
}  // namespace quillmere

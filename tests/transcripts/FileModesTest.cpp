// Which files only the user may read: everything in the config folder and the
// autosave (settings may hold automation commands with tokens, the autosave a
// whole meeting) are 0600 whatever the umask; transcripts follow the umask
// like any file the user makes.

#include "platform/FileSystem.h"
#include "settings/MeetingConfiguration.h"
#include "settings/UserDefaults.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptStorageService.h"

#include "transcripts/TranscriptTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::segment;
using testing::utc;

// Returns only the lower twelve mode bits: permissions plus setuid, setgid and sticky. A path that
// stat cannot read yields 07777, which matches none of the expected modes, so a missing file fails
// the comparison instead of passing.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 07777;
    return info.st_mode & 07777;
}

// Sets the process umask for one test.
class ScopedUmask {
public:
    // umask installs the new mask and returns the old one, which the destructor puts back so later
    // tests run under the process's original mask. Copying is deleted so the old mask is restored
    // exactly once.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// The fixture's meeting lasts 95 seconds and has one segment whose text stands for content other
// users must not read; dir_ is the temporary folder from TempFolderTest.
class FileModes : public testing::TempFolderTest {
protected:
    Meeting meeting() {
        Meeting m;
        m.title = "Budget";
        m.startTime = utc(2025, 1, 15, 13, 30);
        m.endTime = m.startTime + std::chrono::seconds(95);
        m.segments = {segment(1, SpeakerLabel::you(), "The token is secret.")};
        return m;
    }
};

TEST_F(FileModes, ConfigFilesAndTheAutosaveArePrivateUnderAnyUmask) {
    // Each of these masks leaves group or other bits that a plain create would keep, for example
    // 0666 & ~022 = 0644. Getting 0600 under all three shows the mode is set explicitly, not
    // inherited from the umask.
    for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        ScopedUmask umask(mask);
        // Each mask gets its own home folder, so no file from an earlier iteration exists and
        // every write creates a fresh file under the current mask.
        const auto home = dir_ / std::to_string(mask);
        auto locations = SettingsLocations::from(UserPaths::underHome(home / "config"));
        locations.defaultOutputDirectory = home / "transcripts";

        MeetingConfiguration config(locations);
        // The settings file is checked only after a setter call, since the setter is what writes
        // it.
        config.autoDetectMeetings.set(false);
        EXPECT_EQ(modeOf(locations.settingsFile), 0600u);

        UserDefaults defaults(locations.userDefaultsFile);
        ASSERT_TRUE(defaults.set("lastLaunch", 1));
        EXPECT_EQ(modeOf(locations.userDefaultsFile), 0600u);

        TranscriptStorageService storage;
        ASSERT_TRUE(storage.autosave(meeting(), home / "transcripts"));
        EXPECT_EQ(modeOf(home / "transcripts" / TranscriptStorageService::kAutosaveFileName), 0600u);
    }
}

TEST_F(FileModes, PrivateFilesWrittenByOlderVersionsBecomePrivateAtTheNextSave) {
    auto locations = SettingsLocations::from(UserPaths::underHome(dir_ / "config"));
    locations.defaultOutputDirectory = dir_ / "transcripts";
    fs::create_directories(locations.settingsFile.parent_path());
    // Pre-creates the settings file as 0644, world-readable; the next setting change must narrow
    // it to 0600.
    ASSERT_TRUE(writeFileAtomically(locations.settingsFile, "{}", {.mode = 0644}));
    MeetingConfiguration config(locations);
    config.floatWindowOnTop.set(true);
    EXPECT_EQ(modeOf(locations.settingsFile), 0600u);
}

TEST_F(FileModes, TranscriptsFollowTheUmaskAndKeepTheirModeWhenEdited) {
    DateFormatters formatters{"en_US", "Europe/Berlin"};
    MarkdownExportService exporter{formatters};
    TranscriptStorageService storage;
    struct Case {
        mode_t umask;
        mode_t expected;
    };
    // Each expected mode is 0666 with the umask bits cleared: 0666 & ~027 = 0640 and 0666 & ~002 =
    // 0664.
    for (const Case c : {Case{022, 0644}, Case{027, 0640}, Case{077, 0600}, Case{002, 0664}}) {
        SCOPED_TRACE(c.umask);
        ScopedUmask umask(c.umask);
        const auto folder = dir_ / std::to_string(c.umask);
        auto exported = exporter.exportMeeting(meeting(), folder);
        ASSERT_TRUE(exported) << exported.error().description();
        EXPECT_EQ(modeOf(*exported), c.expected);

        // The user's own choice survives a notes edit and a title change.
        ::chmod(exported->c_str(), 0604);
        Meeting edited = meeting();
        edited.outputPath = *exported;
        // updateNotes finds the file through outputPath, so the edited copy must carry the
        // exported path.
        storage.updateNotes(edited, "Ask about the budget");
        EXPECT_EQ(modeOf(*exported), 0604u);
        storage.rewriteTitle(*exported, "Budget review");
        EXPECT_EQ(modeOf(*exported), 0604u);
    }
}

}  // namespace
}  // namespace quillmere

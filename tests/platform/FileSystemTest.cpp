#include "platform/FileSystem.h"
#include "platform/UserPaths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sys/stat.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quillmere-fs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        ::chmod(dir_.c_str(), 0755);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

using AtomicWrite = TempDir;

TEST_F(AtomicWrite, ReplacesContentAndLeavesNoTemporaryFiles) {
    auto file = dir_ / "settings.json";
    ASSERT_TRUE(writeFileAtomically(file, "old"));
    ASSERT_TRUE(writeFileAtomically(file, "new content"));
    EXPECT_EQ(readFile(file).value(), "new content");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, AppliesTheRequestedMode) {
    auto file = dir_ / ".api-port";
    ASSERT_TRUE(writeFileAtomically(file, "19876", {.mode = 0600}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicWrite, NewFilesFollowTheUmaskReplacedOnesKeepTheirModeARequestedModeWins) {
    auto modeOf = [](const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777u;
    };
    const mode_t previous = ::umask(027);
    const auto file = dir_ / "notes.md";
    ASSERT_TRUE(writeFileAtomically(file, "first"));
    const mode_t created = modeOf(file);
    ::chmod(file.c_str(), 0604);
    ASSERT_TRUE(writeFileAtomically(file, "second"));
    const mode_t kept = modeOf(file);
    ASSERT_TRUE(writeFileAtomically(file, "third", AtomicWriteOptions::privateFile()));
    const mode_t forced = modeOf(file);
    ::umask(previous);

    EXPECT_EQ(created, 0640u);
    EXPECT_EQ(kept, 0604u);
    EXPECT_EQ(forced, 0600u);
    EXPECT_EQ(readFile(file).value(), "third");
}

TEST_F(AtomicWrite, FailedReplaceNamesThePathAndLeavesNoTemporaryFile) {
    // A folder in the way makes the final rename fail, even for root.
    auto target = dir_ / "notes.md";
    fs::create_directories(target / "inside");
    auto result = writeFileAtomically(target, "content");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().description().find("notes.md"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, WithoutReplacingAnExistingFileIsLeftAsItWas) {
    AtomicWriteOptions noReplace;
    noReplace.replaceExisting = false;
    auto file = dir_ / "meeting.md";
    ASSERT_TRUE(writeFileAtomically(file, "first", noReplace).ok());
    auto second = writeFileAtomically(file, "second", noReplace);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, EEXIST);
    EXPECT_EQ(readFile(file).value(), "first");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, MissingFolderIsAnErrorNotACrash) {
    auto result = writeFileAtomically(dir_ / "absent" / "file.txt", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ENOENT);
}

TEST_F(TempDir, EnsureDirectoryExistsCreatesParentsAndLeavesFilesAlone) {
    ensureDirectoryExists(dir_ / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "c"));

    ASSERT_TRUE(writeFileAtomically(dir_ / "file", "data"));
    ensureDirectoryExists(dir_ / "file");
    EXPECT_EQ(readFile(dir_ / "file").value(), "data");
}

TEST_F(TempDir, MoveAsideKeepsTheUnreadableFile) {
    auto file = dir_ / "settings.json";
    ASSERT_TRUE(writeFileAtomically(file, "{broken"));
    auto moved = moveAside(file, "corrupt");
    ASSERT_TRUE(moved);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(readFile(*moved).value(), "{broken");
    EXPECT_NE(moved->filename().string().find("settings.json.corrupt-"), std::string::npos);
}

TEST(ReadFile, MissingFileIsAnError) {
    auto result = readFile("/nonexistent/quillmere/file");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ENOENT);
}

UserPaths::Environment fakeEnvironment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(UserPaths, FollowsXdgVariables) {
    auto paths = UserPaths::fromEnvironment(fakeEnvironment({{"HOME", "/home/ada"},
                                                             {"XDG_CONFIG_HOME", "/cfg"},
                                                             {"XDG_DATA_HOME", "/data"},
                                                             {"XDG_RUNTIME_DIR", "/run/user/1000"}}));
    EXPECT_EQ(paths.settingsFile(), "/cfg/quillmere/settings.json");
    EXPECT_EQ(paths.correctionsFile(), "/cfg/quillmere/corrections.json");
    EXPECT_EQ(paths.modelsDir(), "/data/quillmere/models");
    EXPECT_EQ(paths.defaultTranscriptsDir(), "/data/quillmere/transcripts");
    EXPECT_EQ(paths.apiPortFile(), "/run/user/1000/quillmere/.api-port");
    EXPECT_EQ(paths.homeDir, "/home/ada");
}

TEST(UserPaths, FallsBackToHomeAndIgnoresRelativeValues) {
    auto paths = UserPaths::fromEnvironment(fakeEnvironment({{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "rel"}}));
    EXPECT_EQ(paths.configDir, "/home/ada/.config/quillmere");
    EXPECT_EQ(paths.dataDir, "/home/ada/.local/share/quillmere");
    // Without a runtime folder the port file lives with the settings.
    EXPECT_EQ(paths.apiPortFile(), "/home/ada/.config/quillmere/.api-port");
}

TEST(UserPaths, QuillmereHomeHoldsEverything) {
    auto paths = UserPaths::fromEnvironment(
        fakeEnvironment({{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "/cfg"}, {"QUILLMERE_HOME", "/tmp/qm"}}));
    EXPECT_EQ(paths.settingsFile(), "/tmp/qm/settings.json");
    EXPECT_EQ(paths.modelsDir(), "/tmp/qm/models");
    EXPECT_EQ(paths.apiPortFile(), "/tmp/qm/.api-port");
    EXPECT_EQ(paths.homeDir, "/home/ada");  // "~" in the settings is still the user's home
}

}  // namespace
}  // namespace quillmere

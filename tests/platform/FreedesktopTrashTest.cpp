// The freedesktop trash on a temporary home trash: where files go, the record
// beside them, names already taken, and the way back.

#include "platform/FreedesktopTrash.h"

#include "platform/FileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class FreedesktopTrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quillmere-trash-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "transcripts");
        home_ = dir_ / "data" / "Trash";
        trash_ = std::make_unique<FreedesktopTrash>(home_, ::getuid());
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    static std::string text(const fs::path& file) { return readFile(file).value(); }

    fs::path dir_;
    fs::path home_;
    std::unique_ptr<FreedesktopTrash> trash_;
};

TEST_F(FreedesktopTrashTest, MovesTheFileAndWritesItsRecord) {
    const auto file = write(dir_ / "transcripts" / "Weekly sync — 2025 100%.md", "the meeting");
    auto trashed = trash_->moveToTrash(file);
    ASSERT_TRUE(trashed.ok()) << trashed.error().description();

    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(trashed->trashed, home_ / "files" / "Weekly sync — 2025 100%.md");
    EXPECT_EQ(trashed->info, home_ / "info" / "Weekly sync — 2025 100%.md.trashinfo");
    EXPECT_EQ(text(trashed->trashed), "the meeting");
    const std::string encoded = dir_.string() + "/transcripts/Weekly%20sync%20%E2%80%94%202025%20100%25.md";
    const std::string record = text(trashed->info);
    EXPECT_THAT(record, HasSubstr("[Trash Info]\nPath=" + encoded + "\nDeletionDate="));
    EXPECT_THAT(record.substr(record.find("DeletionDate=")),
                MatchesRegex("DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n"));
    // The trash is private to its user.
    struct stat info {};
    ASSERT_EQ(::stat(home_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_TRUE(trash_->restore(*trashed).ok());
    EXPECT_EQ(text(file), "the meeting");
    EXPECT_FALSE(fs::exists(trashed->trashed));
    EXPECT_FALSE(fs::exists(trashed->info));
}

TEST_F(FreedesktopTrashTest, NamesAlreadyInTheTrashGetANumber) {
    const auto first = write(dir_ / "transcripts" / "Notes.md", "first");
    const auto second = write(dir_ / "other" / "Notes.md", "second");
    // A file left in the trash without its record keeps its name too.
    write(home_ / "files" / "Notes (3).md", "orphan");
    const auto third = write(dir_ / "third" / "Notes.md", "third");
    auto a = trash_->moveToTrash(first);
    auto b = trash_->moveToTrash(second);
    auto c = trash_->moveToTrash(third);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(a->trashed.filename(), "Notes.md");
    EXPECT_EQ(b->trashed.filename(), "Notes (2).md");
    EXPECT_EQ(c->trashed.filename(), "Notes (4).md");
    EXPECT_EQ(c->info.filename(), "Notes (4).md.trashinfo");
    EXPECT_EQ(text(home_ / "files" / "Notes (3).md"), "orphan");
    EXPECT_FALSE(fs::exists(home_ / "info" / "Notes (3).md.trashinfo"));

    ASSERT_TRUE(trash_->restore(*b).ok());
    EXPECT_EQ(text(second), "second");
    EXPECT_EQ(text(a->trashed), "first");
}

TEST_F(FreedesktopTrashTest, RestoringNeverReplacesAFileThatTookTheName) {
    const auto file = write(dir_ / "transcripts" / "a.md", "old");
    auto trashed = trash_->moveToTrash(file);
    ASSERT_TRUE(trashed.ok());
    write(file, "new");
    auto restored = trash_->restore(*trashed);
    ASSERT_FALSE(restored.ok());
    EXPECT_THAT(restored.error().description(), HasSubstr("another file named \"a.md\""));
    EXPECT_EQ(text(file), "new");
    EXPECT_EQ(text(trashed->trashed), "old");
    EXPECT_TRUE(fs::exists(trashed->info));

    // Emptied from the trash meanwhile: said so.
    fs::remove(file);
    fs::remove(trashed->trashed);
    restored = trash_->restore(*trashed);
    ASSERT_FALSE(restored.ok());
    EXPECT_THAT(restored.error().description(), HasSubstr("no longer in the trash"));
}

TEST_F(FreedesktopTrashTest, AMissingFileIsRefusedAndLeavesNoRecord) {
    auto trashed = trash_->moveToTrash(dir_ / "transcripts" / "gone.md");
    ASSERT_FALSE(trashed.ok());
    EXPECT_THAT(trashed.error().description(), HasSubstr("gone.md"));
    EXPECT_FALSE(fs::exists(home_ / "info" / "gone.md.trashinfo"));
}

TEST_F(FreedesktopTrashTest, ALinkGoesAsALinkAndItsTargetStays) {
    const auto target = write(dir_ / "elsewhere" / "real.md", "kept");
    fs::create_symlink(target, dir_ / "transcripts" / "link.md");
    auto trashed = trash_->moveToTrash(dir_ / "transcripts" / "link.md");
    ASSERT_TRUE(trashed.ok());
    EXPECT_TRUE(fs::is_symlink(trashed->trashed));
    EXPECT_EQ(text(target), "kept");
}

// A file on another filesystem goes to that filesystem's own trash, never
// copied across. Runs where the shared-memory folder is a filesystem of its own.
TEST_F(FreedesktopTrashTest, AFileOnAnotherFilesystemGoesToThatFilesystemsTrash) {
    const fs::path other = "/dev/shm";
    struct stat otherInfo {};
    struct stat homeInfo {};
    if (::stat(other.c_str(), &otherInfo) != 0 || ::stat(dir_.c_str(), &homeInfo) != 0 ||
        otherInfo.st_dev == homeInfo.st_dev || ::access(other.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no second writable filesystem";
    }
    const fs::path ownTrash = other / (".Trash-" + std::to_string(::getuid()));
    const bool hadTrash = fs::exists(ownTrash);
    const fs::path folder = other / ("quillmere-trash-" + std::to_string(::getpid()));
    const auto file = write(folder / "far.md", "far away");
    auto trashed = trash_->moveToTrash(file);
    ASSERT_TRUE(trashed.ok()) << trashed.error().description();
    EXPECT_EQ(trashed->trashed.parent_path(), ownTrash / "files");
    // The path is told relative to the filesystem's top.
    EXPECT_THAT(text(trashed->info), HasSubstr("\nPath=" + folder.filename().string() + "/far.md\n"));
    EXPECT_FALSE(fs::exists(home_ / "files" / "far.md"));
    ASSERT_TRUE(trash_->restore(*trashed).ok());
    EXPECT_EQ(text(file), "far away");
    fs::remove_all(folder);
    if (!hadTrash) fs::remove_all(ownTrash);
}

}  // namespace
}  // namespace quillmere

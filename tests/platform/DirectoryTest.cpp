// The directory handle: its walk, its errors and the descriptor it lends.

#include "platform/Directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quillmere-dir-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(DirectoryTest, WalksTheEntriesWithoutDotAndDotDot) {
    std::ofstream(dir_ / "a.md") << "a";
    std::ofstream(dir_ / ".hidden") << "h";
    fs::create_directory(dir_ / "sub");

    auto directory = Directory::open(dir_);
    ASSERT_TRUE(directory.ok()) << directory.error().description();
    std::vector<std::string> names;
    while (const auto name = directory->next()) names.emplace_back(*name);
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("a.md", ".hidden", "sub"));
    EXPECT_EQ(directory->readError(), 0);
    EXPECT_FALSE(directory->next());  // stays at the end

    struct stat info {};
    EXPECT_EQ(::fstatat(directory->fd(), "sub", &info, 0), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(DirectoryTest, OpeningTellsWhyItFailed) {
    std::ofstream(dir_ / "file") << "x";
    struct Case {
        fs::path path;
        int code;
    };
    const Case cases[] = {{dir_ / "missing", ENOENT}, {dir_ / "file", ENOTDIR}};
    for (const Case& c : cases) {
        const auto directory = Directory::open(c.path);
        ASSERT_FALSE(directory.ok()) << c.path;
        EXPECT_EQ(directory.error().code, c.code) << c.path;
    }
}

}  // namespace
}  // namespace quillmere

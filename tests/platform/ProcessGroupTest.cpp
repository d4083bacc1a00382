// Process group members from a /proc tree: a fake one for the details, the
// real one for a group this test makes.

#include "platform/ProcessGroup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

TEST(ProcessGroup, LiveMembersOnlyWithNamesAsTheKernelGivesThem) {
    const fs::path proc = fs::temp_directory_path() / ("quillmere-proc-" + std::to_string(::getpid()));
    fs::remove_all(proc);
    auto process = [&](const std::string& pid, const std::string& stat) {
        fs::create_directories(proc / pid);
        std::ofstream(proc / pid / "stat") << stat;
    };
    process("100", "100 (sh) S 1 100 100 0 -1");
    process("101", "101 (sleep) S 100 100 100 0 -1");
    process("102", "102 (odd) name (x)) R 100 100 100 0 -1");
    process("103", "103 (done) Z 100 100 100 0 -1");
    process("104", "104 (other) S 1 104 104 0 -1");
    process("105", "105 (broken");
    process("self", "100 (sh) S 1 100 100 0 -1");
    fs::create_directories(proc / "106");  // exited while listed: no stat

    EXPECT_EQ(liveProcessesInGroup(100, proc),
              (std::vector<ProcessGroupMember>{{100, "sh"}, {101, "sleep"}, {102, "odd) name (x)"}}));
    EXPECT_TRUE(liveProcessesInGroup(999, proc).empty());
    EXPECT_TRUE(liveProcessesInGroup(100, proc / "absent").empty());
    fs::remove_all(proc);
}

TEST(ProcessGroup, FindsAChildInAGroupOfItsOwn) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setpgid(0, 0);
        ::pause();
        ::_exit(0);
    }
    ::setpgid(child, child);  // also from here, so it holds before we look
    const auto members = liveProcessesInGroup(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].pid, child);
    EXPECT_TRUE(liveProcessesInGroup(child).empty());
}

}  // namespace
}  // namespace quillmere

/*
 * Tests ProcessScanner against a /proc tree that FakeProc writes into a scratch folder, then
 * against the real /proc with a spawned child. For each pid, FakeProc writes the stat line, an exe
 * link, and the cmdline, cgroup, environ and status files. It leaves out any marked nullopt, so a
 * test can mimic a process that vanished or is unreadable. Each scan returns one ProcessInfo per
 * live process, holding its names, real uid, and flatpak or snap id; info() builds the expected
 * value. Free functions for cgroup, environ and status text are checked case by case.
 */
#include "platform/ProcessTable.h"

#include "platform/TestNotificationServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here because the standard headers need not declare it; posix_spawn below passes it as
// the child's environment.
extern char** environ;

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A /proc tree written by the test.
class FakeProc {
public:
    explicit FakeProc(const fs::path& root) : root_(root) { fs::create_directories(root_); }

    // One fake process. The constructor fills the five fields every test sets, and cgroup,
    // environment and status keep their defaults unless a test assigns them.
    struct Entry {
        Entry(std::string command, char state, unsigned long long startTime, std::optional<std::string> executable,
              std::optional<std::string> commandLine)
            : command(std::move(command)),
              state(state),
              startTime(startTime),
              executable(std::move(executable)),
              commandLine(std::move(commandLine)) {}

        std::string command;
        char state = 'S';
        unsigned long long startTime = 1000;
        std::optional<std::string> executable;                   // the exe link's target
        std::optional<std::string> commandLine = std::string();  // NUL-separated; nullopt: unreadable
        std::string cgroup = "0::/user.slice\n";
        std::optional<std::string> environment;
        // The status file; nullopt: unreadable.
        std::optional<std::string> status = std::string("Name:\tx\nUmask:\t0022\nUid:\t1000\t1000\t1000\t1000\n");
    };

    // Creates the pid's folder and writes each file. The command is written between the
    // parentheses unescaped, so names with spaces or parentheses reach the scanner as the kernel
    // shows them. create_symlink does not need its target to exist, so any path can be named.
    void add(pid_t pid, const Entry& e) {
        const fs::path dir = root_ / std::to_string(pid);
        fs::create_directories(dir);
        // Field 22 is the start time; the ones between do not matter here.
        std::ofstream(dir / "stat") << pid << " (" << e.command << ") " << e.state
                                    << " 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " << e.startTime
                                    << " 1000000 100 18446744073709551615\n";
        if (e.executable) fs::create_symlink(*e.executable, dir / "exe");
        if (e.commandLine) std::ofstream(dir / "cmdline", std::ios::binary) << *e.commandLine;
        std::ofstream(dir / "cgroup") << e.cgroup;
        if (e.environment) std::ofstream(dir / "environ", std::ios::binary) << *e.environment;
        if (e.status) std::ofstream(dir / "status") << *e.status;
    }
    void remove(pid_t pid) { fs::remove_all(root_ / std::to_string(pid)); }
    // Overwrites one file of an existing pid folder and leaves the others as they are.
    void write(pid_t pid, const std::string& file, const std::string& text) {
        std::ofstream(root_ / std::to_string(pid) / file, std::ios::binary) << text;
    }

private:
    fs::path root_;
};

// Ends every part, the last included, with a NUL, as a real cmdline or environ file does.
// {"a","b"} gives a, NUL, b, NUL, and an empty list gives an empty string.
std::string args(std::initializer_list<std::string> parts) {
    std::string text;
    for (const auto& p : parts) text += p + '\0';
    return text;
}

// What the scanner reports for a process of user 1000 (the fake's default).
ProcessInfo info(pid_t pid, std::string executable, std::string command, std::string argument) {
    // The flatpak and snap fields keep their default values, which the scans of plain fake
    // processes are expected to match.
    ProcessInfo process;
    process.pid = pid;
    process.executableName = std::move(executable);
    process.commandName = std::move(command);
    process.argumentName = std::move(argument);
    process.realUid = 1000;
    return process;
}

class ProcessScannerTest : public ::testing::Test {
protected:
    // Declared first so it exists before proc and scanner, whose initializers use its path;
    // members are built in declaration order.
    test::ScratchFolder folder;
    FakeProc proc{folder.path() / "proc"};
    ProcessScanner scanner{folder.path() / "proc"};
};

TEST_F(ProcessScannerTest, ReadsTheNamesOfEachProcess) {
    // The executable name is the last component of the exe link, with the kernel's (deleted)
    // suffix dropped. The argument name is the last component of argv[0], so /sbin/init gives
    // init. A process with no exe link and an empty cmdline gets empty names. ElementsAre checks
    // exact order, so the scan is expected in ascending pid order.
    proc.add(1, {"systemd", 'S', 10, "/usr/lib/systemd/systemd", args({"/sbin/init", "splash"})});
    proc.add(2, {"kthreadd", 'S', 10, std::nullopt, std::string()});
    proc.add(4242, {"zoom", 'S', 5000, "/opt/zoom/zoom (deleted)", args({"/opt/zoom/zoom", "--url=x"})});

    EXPECT_THAT(scanner.scan(), ElementsAre(info(1, "systemd", "systemd", "init"), info(2, "", "kthreadd", ""),
                                            info(4242, "zoom", "zoom", "zoom")));
}

TEST_F(ProcessScannerTest, FindsTheFlatpakApplication) {
    FakeProc::Entry scoped{"slack", 'S', 10, "/app/slack/slack", args({"/app/slack/slack"})};
    // The id comes from an app-flatpak scope in the cgroup path, with the trailing instance number
    // removed.
    scoped.cgroup =
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-com.slack.Slack-81234.scope\n";
    proc.add(10, scoped);

    FakeProc::Entry unscoped{"teams-for-linux", 'S', 10, std::nullopt, args({"/app/bin/teams-for-linux"})};
    // This process keeps the default cgroup, which has no flatpak scope, so its id must come from
    // FLATPAK_ID in its environment.
    unscoped.environment = args({"HOME=/home/me", "FLATPAK_ID=com.github.IsmaelMartinez.teams_for_linux", "LANG=C"});
    proc.add(11, unscoped);

    const auto processes = scanner.scan();
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].flatpakId, "com.slack.Slack");
    EXPECT_EQ(processes[1].flatpakId, "com.github.IsmaelMartinez.teams_for_linux");
}

TEST_F(ProcessScannerTest, ACommandNameMayHoldSpacesAndParentheses) {
    // The command name holds a space and parentheses, and the scanner must take all of it from the
    // stat line.
    proc.add(7, {"Web Content (x)", 'R', 10, std::nullopt, args({"firefox"})});
    EXPECT_THAT(scanner.scan(), ElementsAre(info(7, "", "Web Content (x)", "firefox")));
}

TEST_F(ProcessScannerTest, SkipsZombiesVanishedProcessesAndOtherEntries) {
    proc.add(20, {"zoom", 'Z', 10, std::nullopt, std::string()});      // exited, not yet reaped
    proc.add(21, {"slack", 'S', 10, "/usr/bin/slack", std::nullopt});  // gone between stat and cmdline
    fs::create_directories(folder.path() / "proc" / "22");             // gone before its stat was read
    fs::create_directories(folder.path() / "proc" / "self");
    std::ofstream(folder.path() / "proc" / "uptime") << "1.0 1.0\n";
    proc.add(23, {"bash", 'S', 10, "/usr/bin/bash", args({"bash"})});
    proc.write(24, "stat", "24 (broken");  // half a line
    // Only pid 23 is listed. 20 is a zombie, 21 has no cmdline, and 22 has no stat; self and
    // uptime are not pid folders.
    EXPECT_THAT(scanner.scan(), ElementsAre(info(23, "bash", "bash", "bash")));
}

TEST_F(ProcessScannerTest, ResolvesAProcessAgainOnlyAfterExecOrPidReuse) {
    proc.add(30, {"bash", 'S', 100, "/usr/bin/bash", args({"bash"})});
    ASSERT_EQ(scanner.scan().at(0).argumentName, "bash");

    // Same process: the cached names stand, the files are not read again.
    proc.write(30, "cmdline", args({"changed"}));
    // The pid, command name and start time are unchanged, so the cached names stand and the
    // rewritten cmdline is not read.
    EXPECT_EQ(scanner.scan().at(0).argumentName, "bash");

    // exec: a new command name.
    proc.remove(30);
    proc.add(30, {"zoom", 'S', 100, "/opt/zoom/zoom", args({"/opt/zoom/zoom"})});
    // The same pid and start time with a new command name counts as a new program, so every name
    // is read again.
    EXPECT_EQ(scanner.scan().at(0), info(30, "zoom", "zoom", "zoom"));

    // The pid is reused by a new process with the same name.
    proc.remove(30);
    proc.add(30, {"zoom", 'S', 900, "/srv/zoom/zoom-bin", args({"/usr/local/bin/zoom"})});
    // The same pid and command name with start time 900 instead of 100 marks a new process, and
    // its exe link gives a new executable name.
    EXPECT_EQ(scanner.scan().at(0).executableName, "zoom-bin");

    proc.remove(30);
    // Once the folder is gone, the process drops out of the scan.
    EXPECT_THAT(scanner.scan(), IsEmpty());
}

TEST_F(ProcessScannerTest, AMissingProcTreeListsNothing) {
    ProcessScanner missing(folder.path() / "no-such-proc");
    EXPECT_THAT(missing.scan(), IsEmpty());
}

struct CgroupCase {
    const char* name;
    std::string cgroup;
    std::string flatpakId;
    // Lets gtest print a case by its name rather than its bytes.
    friend void PrintTo(const CgroupCase& c, std::ostream* out) { *out << c.name; }
};

class FlatpakCgroupTest : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(FlatpakCgroupTest, ReadsTheApplicationIdOfTheScope) {
    EXPECT_EQ(flatpakIdFromCgroup(GetParam().cgroup), GetParam().flatpakId);
}

// The id is what follows app-flatpak- up to a final dash and a number before .scope, so a dash
// inside the id stays. Lines of either cgroup version count, but the match must lie on one line. A
// missing or non-numeric instance, or another scope prefix, gives an empty id. The last argument
// names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlatpakCgroupTest,
    ::testing::Values(
        CgroupCase{"scope", "0::/user.slice/app.slice/app-flatpak-us.zoom.Zoom-4711.scope\n", "us.zoom.Zoom"},
        CgroupCase{"dashInId", "0::/app.slice/app-flatpak-org.example.my-app-12.scope\n", "org.example.my-app"},
        CgroupCase{"cgroupV1", "12:pids:/user.slice\n1:name=systemd:/user.slice/app-flatpak-com.slack.Slack-5.scope\n",
                   "com.slack.Slack"},
        CgroupCase{"noInstance", "0::/app.slice/app-flatpak-us.zoom.Zoom.scope\n", ""},
        CgroupCase{"notAnInstanceNumber", "0::/app.slice/app-flatpak-us.zoom.Zoom-abc.scope\n", ""},
        CgroupCase{"otherScope", "0::/user.slice/app.slice/app-gnome-org.gnome.Terminal-1234.scope\n", ""},
        CgroupCase{"scopeOnNextLine", "0::/app-flatpak-x\n1::/y.scope\n", ""}, CgroupCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SnapCgroup, ReadsTheSnapOfTheScope) {
    // The snap name is the first dot-separated part after snap., whether a dash or a dot precedes
    // the instance suffix. A .service unit or a non-snap scope gives an empty name.
    EXPECT_EQ(snapNameFromCgroup("0::/user.slice/user@1000.service/app.slice/"
                                 "snap.chromium.chromium-6c3f0d2e-1c5b-4b7a-9d1e-0f0e7c1a2b3c.scope\n"),
              "chromium");
    EXPECT_EQ(snapNameFromCgroup("0::/user.slice/snap.firefox.firefox.0a1b2c3d.scope\n"), "firefox");
    EXPECT_EQ(snapNameFromCgroup("0::/system.slice/snap.lxd.daemon.service\n"), "") << "a service is no app";
    EXPECT_EQ(snapNameFromCgroup("0::/user.slice/app-gnome-firefox-12.scope\n"), "");
    EXPECT_EQ(snapNameFromCgroup(""), "");
}

TEST(ProcessStatus, ReadsTheRealUserId) {
    // The first number after Uid: is the real id. A missing line, an empty value, or a value too
    // large for uid_t gives nullopt.
    EXPECT_EQ(realUidFromStatus("Name:\tbash\nUid:\t1000\t0\t0\t0\nGid:\t1000\n"), 1000u)
        << "the real id, not the effective one of a setuid program";
    EXPECT_EQ(realUidFromStatus("Uid:\t0\t0\t0\t0\n"), 0u);
    EXPECT_EQ(realUidFromStatus("Name:\tbash\nGid:\t1000\n"), std::nullopt);
    EXPECT_EQ(realUidFromStatus("Uid:\t\n"), std::nullopt);
    EXPECT_EQ(realUidFromStatus("Uid:\t99999999999999\t0\n"), std::nullopt);
    EXPECT_EQ(realUidFromStatus(""), std::nullopt);
}

TEST_F(ProcessScannerTest, ReadsTheUserAndTheSnapOfEachProcess) {
    FakeProc::Entry other{"zoom", 'S', 10, "/opt/zoom/zoom", args({"zoom"})};
    // Each process's uid comes from its own status file. Pid 41 has none and is still listed, with
    // an unknown uid.
    other.status = "Name:\tzoom\nUid:\t1001\t1001\t1001\t1001\n";
    proc.add(40, other);
    FakeProc::Entry unknown{"zoom", 'S', 10, "/opt/zoom/zoom", args({"zoom"})};
    unknown.status = std::nullopt;
    proc.add(41, unknown);
    FakeProc::Entry snap{"chrome", 'S', 10, "/snap/chromium/2900/usr/lib/chromium-browser/chrome",
                         args({"/snap/chromium/2900/usr/lib/chromium-browser/chrome"})};
    snap.cgroup = "0::/user.slice/user@1000.service/app.slice/snap.chromium.chromium-1f2e.scope\n";
    // The snap scope gives the snap name, while the executable name still comes from the exe link.
    proc.add(42, snap);

    const auto processes = scanner.scan();
    ASSERT_EQ(processes.size(), 3u);
    EXPECT_EQ(processes[0].realUid, 1001u);
    EXPECT_EQ(processes[1].realUid, std::nullopt);
    EXPECT_EQ(processes[2].realUid, 1000u);
    EXPECT_EQ(processes[2].snapName, "chromium");
    EXPECT_EQ(processes[2].executableName, "chrome");
}

TEST(FlatpakEnvironment, FindsTheVariableOnlyAtTheStartOfAnEntry) {
    using namespace std::string_literals;
    // The s suffix makes std::string literals that keep their embedded NULs, where a plain char
    // pointer would end at the first one. FLATPAK_ID must start an entry, so XFLATPAK_ID does not
    // match. A final entry without a NUL still counts.
    EXPECT_EQ(flatpakIdFromEnvironment("A=1\0FLATPAK_ID=us.zoom.Zoom\0B=2\0"s), "us.zoom.Zoom");
    EXPECT_EQ(flatpakIdFromEnvironment("XFLATPAK_ID=no\0"s), "");
    EXPECT_EQ(flatpakIdFromEnvironment("FLATPAK_ID=last"s), "last");
    EXPECT_EQ(flatpakIdFromEnvironment(""), "");
}

// The real /proc: a child started under a name of our choosing shows up with it.
TEST(ProcessScannerOnProc, SeesAChildUnderItsNameUntilItExits) {
    test::ScratchFolder folder;
    const fs::path program = folder.path() / "quillmere-probe";
    // A copy of sleep under a chosen name makes the executable, command and argument names all
    // read the same known name. At 15 characters, that name also fits the kernel's command name in
    // full.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);

    std::string path = program.string();
    std::string seconds = "30";
    // argv[0] is the full path, so the argument name is its last component. 30 seconds outlasts
    // the test, which kills the child itself.
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);

    // Default-constructed, the scanner reads the real /proc, which lists both the child and this
    // test process.
    ProcessScanner scanner;
    auto find = [&](pid_t pid) -> std::optional<ProcessInfo> {
        for (const auto& p : scanner.scan()) {
            if (p.pid == pid) return p;
        }
        return std::nullopt;
    };
    const auto seen = find(child);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->executableName, "quillmere-probe");
    EXPECT_EQ(seen->commandName, "quillmere-probe");
    EXPECT_EQ(seen->argumentName, "quillmere-probe");
    EXPECT_EQ(seen->realUid, ::getuid());
    EXPECT_TRUE(find(::getpid()).has_value()) << "our own process is listed too";

    ::kill(child, SIGKILL);
    // Until reaped it is a zombie, which counts as gone.
    for (int i = 0; i < 1000 && scanner.readProcess(child).has_value(); ++i) ::usleep(1000);
    // The loop above polls readProcess up to 1000 times, 1ms apart, until the killed child reads
    // as gone. The scan must then agree, and still agree once waitpid has reaped the child.
    EXPECT_FALSE(find(child).has_value());
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(find(child).has_value());
}

}  // namespace
}  // namespace quillmere

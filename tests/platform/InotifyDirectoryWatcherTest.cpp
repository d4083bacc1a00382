// The inotify watcher on a real folder: what other programs do there arrives
// as names, a folder that goes away ends the watch, and a destroyed watch
// never calls back.

#include "platform/InotifyDirectoryWatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a watch told, gathered from its thread.
class Received {
public:
    // The returned callback shares this object's state under the mutex. Names go into a set, so
    // repeated or batched reports of one name count once; gone_ stays true once it is set; every
    // waiter is woken after each call.
    DirectoryWatcher::Handler handler() {
        return [this](const DirectoryChanges& changes) {
            std::lock_guard lock(mutex_);
            names_.insert(changes.names.begin(), changes.names.end());
            gone_ = gone_ || changes.folderGone;
            ++calls_;
            changed_.notify_all();
        };
    }
    // Waits (up to a generous bound for a loaded machine) until `names` all came.
    bool waitFor(const std::set<std::string>& names) {
        std::unique_lock lock(mutex_);
        // The predicate is rechecked under the lock on each wake-up. The result is false only if
        // 20 s pass without every name in the set having arrived.
        return changed_.wait_for(lock, 20s, [&] {
            return std::all_of(names.begin(), names.end(), [&](const auto& n) { return names_.count(n) != 0; });
        });
    }
    bool waitForGone() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return gone_; });
    }
    // Counts handler invocations, not names, so it also detects a call that carries no names.
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> names_;
    bool gone_ = false;
    int calls_ = 0;
};

class InotifyDirectoryWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name combines the process id and the test name, so concurrent runs and
        // different tests never share a folder; remove_all first clears anything left from an
        // earlier run.
        dir_ = fs::temp_directory_path() / ("quillmere-watch-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "watched");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    InotifyDirectoryWatcher watcher_;
};

TEST_F(InotifyDirectoryWatcherTest, CreatedWrittenRenamedAndRemovedFilesAreNamed) {
    const fs::path folder = dir_ / "watched";
    // Both files exist before the watch starts, so their creation is not reported; only what
    // happens to them later is.
    std::ofstream(folder / "old.md") << "x";
    std::ofstream(dir_ / "outside.md") << "x";
    Received received;
    auto watch = watcher_.watch(folder, received.handler());
    ASSERT_TRUE(watch.ok()) << watch.error().description();

    std::ofstream(folder / "new.md") << "written";
    fs::rename(dir_ / "outside.md", folder / "moved-in.md");
    fs::rename(folder / "old.md", folder / "renamed.md");
    std::ofstream(folder / "gone.md") << "x";
    fs::remove(folder / "gone.md");
    // A rename inside the folder is expected to name both old.md and renamed.md; gone.md must
    // appear even though it is created and removed at once.
    EXPECT_TRUE(received.waitFor({"new.md", "moved-in.md", "old.md", "renamed.md", "gone.md"}));
}

TEST_F(InotifyDirectoryWatcherTest, AFolderThatGoesAwayEndsTheWatch) {
    Received received;
    auto watch = watcher_.watch(dir_ / "watched", received.handler());
    ASSERT_TRUE(watch.ok());
    // Renaming the watched folder itself away is expected to be reported as folderGone.
    fs::rename(dir_ / "watched", dir_ / "elsewhere");
    EXPECT_TRUE(received.waitForGone());
}

TEST_F(InotifyDirectoryWatcherTest, AMissingFolderOrAFileIsRefused) {
    Received received;
    // A path that does not exist and a path that is a regular file are both refused.
    EXPECT_FALSE(watcher_.watch(dir_ / "missing", received.handler()).ok());
    std::ofstream(dir_ / "file.md") << "x";
    EXPECT_FALSE(watcher_.watch(dir_ / "file.md", received.handler()).ok());
}

TEST_F(InotifyDirectoryWatcherTest, NothingArrivesOnceTheWatchIsGone) {
    Received received;
    auto watch = watcher_.watch(dir_ / "watched", received.handler());
    ASSERT_TRUE(watch.ok());
    std::ofstream(dir_ / "watched" / "first.md") << "x";
    ASSERT_TRUE(received.waitFor({"first.md"}));
    // Destroys the watch held in the result. The count is read only after that, and the 50 ms wait
    // gives time for second.md to be reported if a call were still made.
    watch->reset();
    const int before = received.calls();
    std::ofstream(dir_ / "watched" / "second.md") << "x";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(received.calls(), before);
}

}  // namespace
}  // namespace quillmere

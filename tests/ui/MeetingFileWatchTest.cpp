// The watch on one meeting file with the file system's own notifications and
// the settle delay in virtual time: a change is reported once it settled, and
// the file stays watched when it is replaced, deleted or not there yet.

#include "ui/meeting/MeetingFileWatch.h"

#include "ui/QtTestEnvironment.h"

#include "detection/DetectionTestSupport.h"
#include "platform/FileSystem.h"
#include "platform/VirtualMainLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

struct MeetingFileWatchTest : ::testing::Test {
    void startWatching() {
        watch = std::make_unique<MeetingFileWatch>(loop, file, [this] {
            auto text = readFile(file);
            seen.push_back(text ? *text : "(no file)");
        });
    }
    void write(const std::string& text) { ASSERT_TRUE(writeFileAtomically(file, text).ok()); }
    // Lets the notifications in until a change waits to settle; false when none came.
    bool changeSeen() {
        QElapsedTimer waited;
        waited.start();
        while (!watch->isChangePending() && waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return watch->isChangePending();
    }
    // Lets the notifications in and the settle delays pass until the watch
    // reported the file holding `text`; a report left from an earlier change
    // may come first.
    bool reportedWith(const std::string& text) {
        QElapsedTimer waited;
        waited.start();
        while ((seen.empty() || seen.back() != text) && waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            loop.advance(MeetingFileWatch::kSettle);
        }
        return !seen.empty() && seen.back() == text;
    }

    TemporaryFolder folder;
    std::filesystem::path file = folder.path() / "meeting.md";
    VirtualMainLoop loop;
    std::unique_ptr<MeetingFileWatch> watch;
    std::vector<std::string> seen;  // the file's text at each report
};

TEST_F(MeetingFileWatchTest, AChangeIsReportedOnceItSettled) {
    write("first");
    startWatching();
    write("second");
    ASSERT_TRUE(changeSeen());
    loop.advance(MeetingFileWatch::kSettle - 1ns);
    EXPECT_TRUE(seen.empty()) << "the editor may still be writing";
    loop.advance(1ns);
    EXPECT_EQ(seen, std::vector<std::string>{"second"});
    EXPECT_FALSE(watch->isChangePending());
}

TEST_F(MeetingFileWatchTest, AFileReplacedOrDeletedStaysWatched) {
    write("first");
    startWatching();
    // Saving by renaming a new file over the old one, again and again.
    for (const char* text : {"second", "third", "fourth"}) {
        write(text);
        EXPECT_TRUE(reportedWith(text));
    }
    // Gone, then back.
    std::filesystem::remove(file);
    EXPECT_TRUE(reportedWith("(no file)"));
    write("restored");
    EXPECT_TRUE(reportedWith("restored"));
    write("restored and changed");
    EXPECT_TRUE(reportedWith("restored and changed"));
}

TEST_F(MeetingFileWatchTest, AFileNotThereYetIsWatchedOnceItComes) {
    startWatching();
    write("created");
    EXPECT_TRUE(reportedWith("created"));
    write("changed");
    EXPECT_TRUE(reportedWith("changed"));
}

TEST_F(MeetingFileWatchTest, AChangeTheOwnerReadsAnywayIsNotReported) {
    write("first");
    startWatching();
    write("second");
    ASSERT_TRUE(changeSeen());
    watch->dropPendingChange();
    loop.advance(1s);
    EXPECT_TRUE(seen.empty());
    write("third");
    EXPECT_TRUE(reportedWith("third")) << "still watching";
}

}  // namespace
}  // namespace quillmere::testing

// The meeting library on a real transcript folder: listing once or again,
// renames, reveals, and every file access going through the one file worker.

#include "library/MeetingLibrary.h"

#include "model/DateFormatters.h"
#include "platform/FileSystem.h"
#include "platform/VirtualMainLoop.h"
#include "settings/MeetingConfiguration.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptStorageService.h"
#include "transcripts/TranscriptTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class FakeRevealer final : public FileRevealer {
public:
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
    std::vector<std::filesystem::path> revealed;
};

// A file worker that keeps its jobs until the test runs them.
struct HeldJobs {
    std::deque<std::function<void()>> jobs;
    Executor executor() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    void runAll() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
};

std::vector<std::string> titles(const std::vector<Meeting>& meetings) {
    std::vector<std::string> result;
    result.reserve(meetings.size());
    for (const Meeting& meeting : meetings) result.push_back(meeting.title);
    return result;
}

class MeetingLibraryTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        config = std::make_unique<MeetingConfiguration>(
            SettingsLocations{dir_ / "settings.json", dir_ / "defaults.json", dir_ / "transcripts"});
    }

    MeetingLibrary& makeLibrary(Executor fileWork = {}) {
        library = std::make_unique<MeetingLibrary>(
            MeetingLibrary::Services{loop, *config, storage, &revealer, std::move(fileWork)});
        return *library;
    }

    Meeting written(const std::string& title) {
        Meeting meeting;
        meeting.title = title;
        meeting.startTime = loop.wallNow() - 1h;
        meeting.endTime = loop.wallNow() - 1h + 12min;
        TranscriptSegment said;
        said.text = title + " words";
        meeting.segments = {said};
        auto path = exporter.exportMeeting(meeting, config->outputDirectory.get());
        EXPECT_TRUE(path.ok());
        meeting.outputPath = path.value();
        return meeting;
    }

    VirtualMainLoop loop;
    std::unique_ptr<MeetingConfiguration> config;
    TranscriptStorageService storage;
    DateFormatters formatters{"en_US", "UTC"};
    MarkdownExportService exporter{formatters};
    FakeRevealer revealer;
    std::unique_ptr<MeetingLibrary> library;
};

TEST_F(MeetingLibraryTest, RecentMeetingsAreLoadedOnlyOnceUnlessReloaded) {
    MeetingLibrary& meetings = makeLibrary();
    EXPECT_FALSE(meetings.hasMeetingsBeenLoaded());
    meetings.loadRecentMeetingsIfNeeded();
    EXPECT_TRUE(meetings.hasMeetingsBeenLoaded());
    EXPECT_TRUE(meetings.recentMeetings().empty());
    written("Later");
    meetings.loadRecentMeetingsIfNeeded();
    EXPECT_TRUE(meetings.recentMeetings().empty());
    meetings.reloadRecentMeetings();
    EXPECT_EQ(meetings.recentMeetings().size(), 1u);
}

TEST_F(MeetingLibraryTest, RenamingACompletedMeetingReloadsTheListUnlessTheFileCannotBeRead) {
    MeetingLibrary& meetings = makeLibrary();
    const Meeting meeting = written("Old");
    meetings.renameCompletedMeeting(meeting, "Renamed");
    EXPECT_TRUE(meetings.hasMeetingsBeenLoaded());
    EXPECT_THAT(titles(meetings.recentMeetings()), ElementsAre("Renamed"));

    // A file without a title line stays as it is; the list is still reloaded.
    const auto untitled = config->outputDirectory.get() / "untitled.md";
    const std::string content = "---\ndate: 2025-01-15T13:05:00Z\n---\n\nbody\n";
    ASSERT_TRUE(writeFileAtomically(untitled, content).ok());
    meetings.setRecentMeetings({});
    Meeting m;
    m.outputPath = untitled;
    meetings.renameCompletedMeeting(m, "Whatever");
    EXPECT_EQ(readFile(untitled).value(), content);
    EXPECT_FALSE(meetings.recentMeetings().empty());

    // An unreadable (missing) file changes nothing at all.
    meetings.setRecentMeetings({});
    m.outputPath = config->outputDirectory.get() / "gone.md";
    meetings.renameCompletedMeeting(m, "Whatever");
    EXPECT_TRUE(meetings.recentMeetings().empty());
}

// Renaming a meeting to another one's title (same minute, so the same file
// name) rewrites its own file only.
TEST_F(MeetingLibraryTest, ARenameNeverOverwritesAnotherMeeting) {
    MeetingLibrary& meetings = makeLibrary();
    const Meeting weekly = written("Weekly");
    const Meeting other = written("Other");
    const std::string weeklyText = readFile(*weekly.outputPath).value();

    meetings.renameCompletedMeeting(other, "Weekly");
    EXPECT_EQ(readFile(*weekly.outputPath).value(), weeklyText);
    EXPECT_EQ(storage.parseMetadata(*other.outputPath)->title, "Weekly");
    EXPECT_THAT(titles(meetings.recentMeetings()), ElementsAre("Weekly", "Weekly"));
}

TEST_F(MeetingLibraryTest, RevealAsksTheDesktopOnlyForMeetingsWithAFile) {
    MeetingLibrary& meetings = makeLibrary();
    Meeting unsaved;
    meetings.revealMeeting(unsaved);
    Meeting saved;
    saved.outputPath = "/tmp/x.md";
    meetings.revealMeeting(saved);
    EXPECT_THAT(revealer.revealed, ElementsAre(std::filesystem::path("/tmp/x.md")));
}

// Every listing gives new ids; the library says which new id a listed file got.
TEST_F(MeetingLibraryTest, ARelistingSaysWhichIdEachFileStillListedGot) {
    MeetingLibrary& meetings = makeLibrary();
    written("First");
    written("Second");
    Meeting unsaved;
    unsaved.title = "Unsaved";
    meetings.reloadRecentMeetings();
    std::vector<Meeting> before = meetings.recentMeetings();
    ASSERT_EQ(before.size(), 2u);
    before.push_back(unsaved);
    meetings.setRecentMeetings(before);

    std::filesystem::remove(*before[0].outputPath);
    meetings.reloadRecentMeetings();
    ASSERT_EQ(meetings.recentMeetings().size(), 1u);
    const Meeting& kept = meetings.recentMeetings()[0];
    EXPECT_EQ(kept.outputPath, before[1].outputPath);
    EXPECT_NE(kept.id, before[1].id);
    EXPECT_EQ(meetings.relistedId(before[1].id), kept.id);
    EXPECT_EQ(meetings.relistedId(before[0].id), std::nullopt) << "its file is gone";
    EXPECT_EQ(meetings.relistedId(unsaved.id), std::nullopt) << "no file to find it by";
}

// The listing, a rename and a read queue on the one worker in the order they
// were asked for; nothing reaches the list before the worker ran them.
TEST_F(MeetingLibraryTest, FileWorkRunsOnTheFileWorkerInOrder) {
    HeldJobs worker;
    MeetingLibrary& meetings = makeLibrary(worker.executor());
    const Meeting meeting = written("Old");
    int notices = 0;
    auto subscription = meetings.observe([&](const MeetingLibrary::Property&) { ++notices; });

    meetings.loadRecentMeetingsIfNeeded();
    meetings.renameCompletedMeeting(meeting, "Renamed");
    std::optional<MeetingFileContent> content;
    meetings.readContent(*meeting.outputPath,
                         [&](std::optional<MeetingFileContent> read) { content = std::move(read); });
    EXPECT_TRUE(meetings.isLoading());
    EXPECT_EQ(worker.jobs.size(), 3u);
    loop.runUntilIdle(1min);
    EXPECT_EQ(notices, 0);
    EXPECT_FALSE(content);

    worker.runAll();  // the rename queues the second listing behind the read
    loop.runUntilIdle(1min);
    worker.runAll();
    loop.runUntilIdle(1min);
    EXPECT_FALSE(meetings.isLoading());
    EXPECT_EQ(notices, 2);
    EXPECT_THAT(titles(meetings.recentMeetings()), ElementsAre("Renamed"));
    ASSERT_TRUE(content);
    EXPECT_THAT(content->transcript, ::testing::HasSubstr("Old words"));
}

TEST_F(MeetingLibraryTest, NothingComesBackOnceTheLibraryIsGone) {
    HeldJobs worker;
    MeetingLibrary& meetings = makeLibrary(worker.executor());
    bool called = false;
    meetings.reloadRecentMeetings([&] { called = true; });
    library.reset();
    worker.runAll();
    loop.runUntilIdle(1min);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quillmere::testing

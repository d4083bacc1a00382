// The meeting library on a real transcript folder: listing once or again,
// renames, reveals, and every file access going through the one file worker.

#include "library/MeetingLibrary.h"

#include "model/DateFormatters.h"
#include "platform/FakeDirectoryWatcher.h"
#include "platform/FileSystem.h"
#include "platform/FreedesktopTrash.h"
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
#include <unistd.h>
#include <vector>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Records the paths it was asked to reveal instead of asking the desktop.
class FakeRevealer final : public FileRevealer {
public:
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
    std::vector<std::filesystem::path> revealed;
};

// A file worker that keeps its jobs until the test runs them.
struct HeldJobs {
    // Jobs run first in, first out.
    std::deque<std::function<void()>> jobs;
    // The executor only queues, so nothing the library sends to the file worker runs until runAll.
    // It captures `this`, so the HeldJobs must outlive its use.
    Executor executor() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    void runAll() {
        while (!jobs.empty()) {
            // Moved out before pop_front destroys it; jobs a running job queues also run before
            // runAll returns.
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
};

// Titles in list order, so order can be compared too.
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
        // Settings, defaults and the transcript folder all live under the temporary folder, and
        // the trash is a private one for the current user.
        config = std::make_unique<MeetingConfiguration>(
            SettingsLocations{dir_ / "settings.json", dir_ / "defaults.json", dir_ / "transcripts"});
        trash = std::make_unique<FreedesktopTrash>(dir_ / "data" / "Trash", ::getuid());
    }

    // Replaces any earlier library. With the default empty executor, the tests expect the file
    // work to be done when each call returns.
    MeetingLibrary& makeLibrary(Executor fileWork = {}) {
        library = std::make_unique<MeetingLibrary>(
            MeetingLibrary::Services{loop, *config, storage, &revealer, std::move(fileWork), &watcher, trash.get()});
        return *library;
    }

    // Exports a meeting into the transcript folder without telling the library, which sees it only
    // by listing or by a watch event. It starts an hour before the loop's wall clock and lasts 12
    // minutes, so meetings written in one test share a minute.
    Meeting written(const std::string& title) {
        Meeting meeting;
        meeting.title = title;
        meeting.startTime = loop.wallNow() - 1h;
        meeting.endTime = loop.wallNow() - 1h + 12min;
        TranscriptSegment said;
        said.text = title + " words";
        meeting.segments = {said};
        auto path = exporter.exportMeeting(meeting, config->outputDirectory.get());
        // Checked without stopping, so the meeting is still returned; value() is then read on the
        // result.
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
    FakeDirectoryWatcher watcher;
    std::unique_ptr<FreedesktopTrash> trash;
    std::unique_ptr<MeetingLibrary> library;
};

TEST_F(MeetingLibraryTest, RecentMeetingsAreLoadedOnlyOnceUnlessReloaded) {
    MeetingLibrary& meetings = makeLibrary();
    EXPECT_FALSE(meetings.hasMeetingsBeenLoaded());
    // The first load marks the library loaded; later loadRecentMeetingsIfNeeded calls skip
    // listing, so the new file appears only after reloadRecentMeetings.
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
    // The rename rewrites the file's title and then reloads, which also counts as the first load.
    meetings.renameCompletedMeeting(meeting, "Renamed");
    EXPECT_TRUE(meetings.hasMeetingsBeenLoaded());
    EXPECT_THAT(titles(meetings.recentMeetings()), ElementsAre("Renamed"));

    // A file without a title line stays as it is; the list is still reloaded.
    const auto untitled = config->outputDirectory.get() / "untitled.md";
    // Front matter with a date but no title line.
    const std::string content = "---\ndate: 2025-01-15T13:05:00Z\n---\n\nbody\n";
    ASSERT_TRUE(writeFileAtomically(untitled, content).ok());
    meetings.setMeetings({});
    Meeting m;
    m.outputPath = untitled;
    meetings.renameCompletedMeeting(m, "Whatever");
    EXPECT_EQ(readFile(untitled).value(), content);
    EXPECT_FALSE(meetings.recentMeetings().empty());

    // An unreadable (missing) file changes nothing at all.
    meetings.setMeetings({});
    m.outputPath = config->outputDirectory.get() / "gone.md";
    // A file that cannot be read stops the rename before the reload, so the list emptied by
    // setMeetings stays empty.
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

    // Same minute and now the same title, so the same file name. The rename still writes only
    // Other's own file, and both are listed as "Weekly".
    meetings.renameCompletedMeeting(other, "Weekly");
    EXPECT_EQ(readFile(*weekly.outputPath).value(), weeklyText);
    EXPECT_EQ(storage.parseMetadata(*other.outputPath)->title, "Weekly");
    EXPECT_THAT(titles(meetings.recentMeetings()), ElementsAre("Weekly", "Weekly"));
}

TEST_F(MeetingLibraryTest, RevealAsksTheDesktopOnlyForMeetingsWithAFile) {
    MeetingLibrary& meetings = makeLibrary();
    Meeting unsaved;
    // A meeting with no outputPath is skipped; only the saved one reaches the revealer.
    meetings.revealMeeting(unsaved);
    Meeting saved;
    saved.outputPath = "/tmp/x.md";
    meetings.revealMeeting(saved);
    EXPECT_THAT(revealer.revealed, ElementsAre(std::filesystem::path("/tmp/x.md")));
}

// A file read again gets a new id; the library says which new id a listed file got.
TEST_F(MeetingLibraryTest, ARelistingSaysWhichIdEachFileStillListedGot) {
    MeetingLibrary& meetings = makeLibrary();
    written("First");
    written("Second");
    Meeting unsaved;
    unsaved.title = "Unsaved";
    // Every listing gives each file a fresh id. relistedId maps an old id to the new one by output
    // path: a removed file and a meeting without a path both give nullopt.
    meetings.reloadRecentMeetings();
    std::vector<Meeting> before = meetings.recentMeetings();
    ASSERT_EQ(before.size(), 2u);
    before.push_back(unsaved);
    meetings.setMeetings(before);

    std::filesystem::remove(*before[0].outputPath);
    // The retitle shows matching goes by path, not by title.
    storage.rewriteTitle(*before[1].outputPath, "Second, renamed");
    meetings.reloadRecentMeetings();
    ASSERT_EQ(meetings.recentMeetings().size(), 1u);
    const Meeting& kept = meetings.recentMeetings()[0];
    EXPECT_EQ(kept.outputPath, before[1].outputPath);
    EXPECT_EQ(kept.title, "Second, renamed");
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

    // Listing, rename and read each queue one job, in that order. Running the loop alone delivers
    // nothing: no notices, no content, still loading.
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

    // The first runAll runs the three jobs. The rename's relisting is queued on the worker only
    // once its result comes back through the loop, so it needs the second runAll. The two notices
    // are the first listing and the relisting.
    worker.runAll();  // the rename queues the second listing behind the read
    loop.runUntilIdle(1min);
    worker.runAll();
    loop.runUntilIdle(1min);
    EXPECT_FALSE(meetings.isLoading());
    EXPECT_EQ(notices, 2);
    EXPECT_THAT(titles(meetings.recentMeetings()), ElementsAre("Renamed"));
    ASSERT_TRUE(content);
    // The body text survives the rename; only the title changes.
    EXPECT_THAT(content->transcript, ::testing::HasSubstr("Old words"));
}

TEST_F(MeetingLibraryTest, NothingComesBackOnceTheLibraryIsGone) {
    HeldJobs worker;
    MeetingLibrary& meetings = makeLibrary(worker.executor());
    bool called = false;
    meetings.reloadRecentMeetings([&] { called = true; });
    // The library is destroyed while its listing is still queued. The job still runs, but its
    // result must never reach the callback.
    library.reset();
    worker.runAll();
    loop.runUntilIdle(1min);
    EXPECT_FALSE(called);
}

// More than the recent few: every meeting is listed, the recent list stays the newest 20.
TEST_F(MeetingLibraryTest, EveryMeetingIsListedAndTheRecentOnesAreTheNewest) {
    // Thirty files exist before the library is built. meetings() holds all of them.
    // recentMeetings() holds kRecentMeetingsLimit of them, equal to the head of meetings(), which
    // is therefore newest first.
    for (int i = 0; i < 30; ++i) written("Meeting " + std::to_string(i));
    MeetingLibrary& meetings = makeLibrary();
    meetings.loadRecentMeetingsIfNeeded();
    ASSERT_EQ(meetings.meetings().size(), 30u);
    ASSERT_EQ(meetings.recentMeetings().size(), MeetingLibrary::kRecentMeetingsLimit);
    for (size_t i = 0; i < meetings.recentMeetings().size(); ++i) {
        EXPECT_EQ(meetings.recentMeetings()[i].outputPath, meetings.meetings()[i].outputPath);
    }
    const Meeting& last = meetings.meetings().back();
    // meetingAt finds a listed meeting by its output path.
    ASSERT_NE(meetings.meetingAt(*last.outputPath), nullptr);
    EXPECT_EQ(meetings.meetingAt(*last.outputPath)->id, last.id);
}

// Other programs' changes arrive a burst at a time: the list follows within a
// second, and the hook for an index hears the files (or "everything").
TEST_F(MeetingLibraryTest, TheWatchedFolderRelistsOnceABurstIsOver) {
    MeetingLibrary& meetings = makeLibrary();
    meetings.loadRecentMeetingsIfNeeded();
    const auto folder = config->outputDirectory.get();
    // After the first load the library watches the configured folder.
    ASSERT_EQ(watcher.watchedFolders(), std::vector<std::filesystem::path>{folder});
    int notices = 0;
    auto listWatch = meetings.observe([&](const MeetingLibrary::Property&) { ++notices; });
    std::vector<FolderChange> changes;
    auto hook = meetings.observeFolderChanges([&](const FolderChange& change) { changes.push_back(change); });

    // A sync tool writes 500 files, 50 every 100 ms: for longer than the longest wait.
    const std::string text = buildMarkdown(written("Template"));
    for (int step = 0; step < 10; ++step) {
        for (int j = 0; j < 50; ++j) {
            const std::string name = "synced-" + std::to_string(step * 50 + j) + ".md";
            ASSERT_TRUE(writeFileAtomically(folder / name, text).ok());
            // Each file arrives as a hidden temporary name and twice under its own name. The
            // temporary names are ignored and the repeats merged.
            watcher.deliverNames(folder, {"." + name + ".tmp", name, name});
        }
        loop.advance(100ms);
    }
    // The list did not wait for the end of the burst.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(notices, 1);
    EXPECT_LT(changes[0].files.size(), 500u);
    loop.advance(1s);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(notices, 2);
    // The 501 meetings are the 500 synced files plus the template.
    EXPECT_EQ(changes[0].files.size() + changes[1].files.size(), 500u);  // each once, no temporary files
    EXPECT_FALSE(changes[0].everything || changes[1].everything);
    EXPECT_EQ(meetings.meetings().size(), 501u);

    // The autosave of a recording is no meeting: nothing to list again.
    watcher.deliverNames(folder, {std::string(TranscriptStorageService::kAutosaveFileName)});
    loop.advance(1s);
    EXPECT_EQ(changes.size(), 2u);

    // Lost events: everything is read again.
    DirectoryChanges overflow;
    overflow.overflowed = true;
    std::filesystem::remove(folder / "synced-7.md");
    // An overflow means events were lost, so after the quiet period everything is read again. The
    // removed file leaves 500.
    watcher.deliver(folder, overflow);
    loop.advance(TranscriptFolderWatch::kQuiet);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_TRUE(changes[2].everything);
    EXPECT_EQ(meetings.meetings().size(), 500u);
}

TEST_F(MeetingLibraryTest, ANewlyChosenFolderIsListedAndWatched) {
    MeetingLibrary& meetings = makeLibrary();
    written("In the first folder");
    meetings.loadRecentMeetingsIfNeeded();
    ASSERT_EQ(meetings.meetings().size(), 1u);
    std::vector<FolderChange> changes;
    auto hook = meetings.observeFolderChanges([&](const FolderChange& change) { changes.push_back(change); });

    const auto second = dir_ / "second";
    std::filesystem::create_directories(second);
    ASSERT_TRUE(writeFileAtomically(second / "other.md", "---\ntitle: \"Other\"\n---\n").ok());
    // Changing the setting lists the new folder, moves the watch to it and reports one change
    // marked `everything`.
    config->outputDirectory.set(second);
    loop.runUntilIdle(1min);
    EXPECT_THAT(titles(meetings.meetings()), ElementsAre("Other"));
    EXPECT_EQ(watcher.watchedFolders(), std::vector<std::filesystem::path>{second});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].everything);

    // The old folder's events are nobody's business any more.
    watcher.deliverNames(dir_ / "transcripts", {"late.md"});
    loop.advance(1s);
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(MeetingLibraryTest, AFolderThatCannotBeWatchedIsTriedAgain) {
    // ENOENT makes every watch attempt fail until it is reset.
    watcher.refuseWith = ENOENT;
    MeetingLibrary& meetings = makeLibrary();
    meetings.loadRecentMeetingsIfNeeded();
    EXPECT_FALSE(meetings.isWatchingFolder());
    std::vector<FolderChange> changes;
    auto hook = meetings.observeFolderChanges([&](const FolderChange& change) { changes.push_back(change); });

    watcher.refuseWith.reset();
    written("Made meanwhile");
    // After the retry delay the watch succeeds, and the quiet period later the folder is read in
    // full, finding the file written while unwatched.
    loop.advance(TranscriptFolderWatch::kRetry + TranscriptFolderWatch::kQuiet);
    EXPECT_TRUE(meetings.isWatchingFolder());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].everything);
    EXPECT_THAT(titles(meetings.meetings()), ElementsAre("Made meanwhile"));
}

// Delete goes to the trash with the kept audio, and the undo brings both back.
TEST_F(MeetingLibraryTest, AMeetingGoesToTheTrashWithItsAudioAndComesBack) {
    Meeting meeting = written("Budget");
    const auto folder = config->outputDirectory.get();
    const auto audio = folder / "Budget.flac";
    ASSERT_TRUE(writeFileAtomically(audio, "audio bytes").ok());
    // Records the audio file name in the transcript, so trashing the meeting takes the audio too.
    ASSERT_TRUE(storage.recordAudioFile(*meeting.outputPath, "Budget.flac"));
    written("Other");
    MeetingLibrary& meetings = makeLibrary();
    meetings.loadRecentMeetingsIfNeeded();
    ASSERT_EQ(meetings.meetings().size(), 2u);
    const Meeting listed = *meetings.meetingAt(*meeting.outputPath);
    const std::string text = readFile(*meeting.outputPath).value();

    std::optional<MeetingLibrary::TrashResult> result;
    // The result is either an error string or the trashed files, here the transcript and its
    // audio.
    meetings.moveToTrash(listed, [&](const MeetingLibrary::TrashResult& r) { result = r; });
    loop.runUntilIdle(1min);
    ASSERT_TRUE(result && result->ok()) << (result ? result->error() : "no answer");
    EXPECT_FALSE(std::filesystem::exists(*meeting.outputPath));
    EXPECT_FALSE(std::filesystem::exists(audio));
    EXPECT_EQ((*result)->files.size(), 2u);
    EXPECT_EQ(readFile(dir_ / "data" / "Trash" / "files" / "Budget.flac").value(), "audio bytes");
    EXPECT_THAT(titles(meetings.meetings()), ElementsAre("Other"));

    // The outer optional tells whether the callback ran at all; the inner nullopt means the
    // restore succeeded.
    std::optional<std::optional<std::string>> undone;
    meetings.restoreFromTrash(**result, [&](const std::optional<std::string>& failure) { undone = failure; });
    loop.runUntilIdle(1min);
    ASSERT_TRUE(undone);
    EXPECT_EQ(*undone, std::nullopt);
    // Both files return with their original bytes, and the list holds two meetings again.
    EXPECT_EQ(readFile(*meeting.outputPath).value(), text);
    EXPECT_EQ(readFile(audio).value(), "audio bytes");
    EXPECT_EQ(meetings.meetings().size(), 2u);
}

TEST_F(MeetingLibraryTest, AMeetingInUseOrWithoutAFileIsNotDeleted) {
    const Meeting meeting = written("Being resumed");
    MeetingLibrary& meetings = makeLibrary();
    // The check reports this meeting's file as in use.
    meetings.setInUseCheck([&](const std::filesystem::path& file) { return file == *meeting.outputPath; });
    // moveToTrashNow refuses in-use meetings and leaves the file in place.
    auto refused = meetings.moveToTrashNow(meeting);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("is being recorded"));
    EXPECT_TRUE(std::filesystem::exists(*meeting.outputPath));

    Meeting unsaved;
    // A meeting without a file is refused as well.
    EXPECT_FALSE(meetings.moveToTrashNow(unsaved).ok());
}

}  // namespace
}  // namespace quillmere::testing

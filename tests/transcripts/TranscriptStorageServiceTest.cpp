/*
 * Tests for the transcript storage service, which lists markdown meeting files in a folder, reads
 * their front-matter metadata and body sections, rewrites notes and titles, and keeps a hidden
 * JSON autosave. Each test gets a fresh temporary folder from the fixture. It writes files with
 * chosen modification times through `write`, calls the service, and checks titles, paths, file
 * bytes and captured log records. Listings are ordered by modification time, so every file gets an
 * explicit time. `ScopedLogCapture` collects log output so tests can assert on "Storage" messages
 * or on their absence.
 */
#include "transcripts/TranscriptStorageService.h"

#include "model/MeetingJson.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "transcripts/TranscriptMarkdown.h"

#include "transcripts/TranscriptTestSupport.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::segment;
using testing::setModified;
using testing::utc;

// gtest builds a new fixture object for each test, so every test starts with its own service, an
// empty log capture and the folder `dir_` from TempFolderTest.
class TranscriptStorage : public testing::TempFolderTest {
protected:
    TranscriptStorageService service;
    ScopedLogCapture logs;

    // Builds a meeting at a fixed start time shifted by `minuteOffset`, lasting 30 minutes, with
    // two segments at 5 s and 9 s. Its notes are "notes of <title>", so section readers can be
    // checked against the title.
    Meeting meeting(const std::string& title, int minuteOffset = 0) {
        Meeting m;
        m.title = title;
        m.startTime = utc(2025, 1, 15, 14, 30) + std::chrono::minutes(minuteOffset);
        m.endTime = m.startTime + std::chrono::minutes(30);
        m.segments = {segment(5, SpeakerLabel::you(), "Hello."), segment(9, SpeakerLabel::others(), "Hi.")};
        m.notes = "notes of " + title;
        return m;
    }

    // The ofstream temporary is flushed and closed at the end of its statement, before setModified
    // runs. This keeps the chosen time from being overwritten by the write. Binary mode keeps the
    // bytes exactly as given.
    fs::path write(const std::string& name, const std::string& content, long modified) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        setModified(path, modified);
        return path;
    }

    std::vector<std::string> titles(const std::vector<Meeting>& meetings) {
        std::vector<std::string> out;
        for (const auto& m : meetings) out.push_back(m.title);
        return out;
    }
};

// Files m0..m24 get times base+0..base+24. The recent listing keeps only the 20 newest, so index i
// must hold "Meeting <24-i>".
TEST_F(TranscriptStorage, ListsTheTwentyMostRecentlyModifiedNewestFirst) {
    for (int i = 0; i < 25; ++i) {
        write("m" + std::to_string(i) + ".md", buildMarkdown(meeting("Meeting " + std::to_string(i))),
              1'700'000'000 + i);
    }
    auto meetings = service.loadRecentMeetings(dir_);
    ASSERT_EQ(meetings.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(meetings[i].title, "Meeting " + std::to_string(24 - i));
    EXPECT_EQ(meetings[0].outputPath, dir_ / "m24.md");
    // Recent listings carry metadata and the path only, never segments or notes.
    EXPECT_TRUE(meetings[0].segments.empty());
    EXPECT_TRUE(meetings[0].notes.empty());

    // Two unreadable files among the newest 20 are dropped, not replaced by older ones.
    write("m23.md", "no front matter", 1'700'000'023);
    // Rewriting m23 and m10 with their old times keeps both inside the newest-20 window.
    write("m10.md", "---\nunterminated", 1'700'000'010);
    meetings = service.loadRecentMeetings(dir_);
    // The window still spans m5..m24, which is 20 files. Two of them fail to parse, leaving 18,
    // and the oldest survivor is m5.
    EXPECT_EQ(meetings.size(), 18u);
    EXPECT_EQ(meetings.back().title, "Meeting 5");
    // New ids on every listing.
    EXPECT_NE(service.loadRecentMeetings(dir_)[0].id, meetings[0].id);
}

// Only kept.md qualifies. Excluded are an upper-case extension, another extension, hidden names
// including bare ".md", a trailing dot, the hidden autosave file, directories, files in subfolders
// and a FIFO.
TEST_F(TranscriptStorage, OnlyVisibleFilesWithTheLowerCaseMdExtension) {
    const std::string text = buildMarkdown(meeting("x"));
    write("kept.md", text, 1'700'000'000);
    write("Notes.MD", text, 1'700'000'001);
    write("meeting.markdown", text, 1'700'000'002);
    write(".scratch.md", text, 1'700'000'003);
    write(".md", text, 1'700'000'004);
    write("trailing.md.", text, 1'700'000'005);
    // The autosave puts its dot-prefixed JSON file into the same folder, and it must not appear in
    // the listing.
    ASSERT_TRUE(service.autosave(meeting("autosaved"), dir_));
    fs::create_directory(dir_ / "folder.md");
    fs::create_directory(dir_ / "sub");
    write("sub/nested.md", text, 1'700'000'006);
    ASSERT_EQ(::mkfifo((dir_ / "pipe.md").c_str(), 0644), 0);  // must not hang the listing

    const auto meetings = service.loadRecentMeetings(dir_);
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].outputPath, dir_ / "kept.md");
}

// Eight files share one modification time. The expected order is the raw readdir order, so sorting
// by time must be stable with respect to directory order.
TEST_F(TranscriptStorage, EqualDatesKeepTheListingOrder) {
    const std::string text = buildMarkdown(meeting("x"));
    for (int i = 0; i < 8; ++i) write("same" + std::to_string(i) + ".md", text, 1'700'000'000);
    std::vector<fs::path> listed;
    DIR* directory = ::opendir(dir_.c_str());
    while (const dirent* entry = ::readdir(directory)) {
        // Skipping names that start with '.' drops the "." and ".." entries.
        if (entry->d_name[0] != '.') listed.push_back(dir_ / entry->d_name);
    }
    ::closedir(directory);
    const auto meetings = service.loadRecentMeetings(dir_);
    ASSERT_EQ(meetings.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(meetings[i].outputPath, listed[i]);
}

// A missing folder gives an empty list without being created and without any log record.
TEST_F(TranscriptStorage, MissingFolderIsAnEmptyListAndStaysMissing) {
    EXPECT_TRUE(service.loadRecentMeetings(dir_ / "not" / "there").empty());
    EXPECT_FALSE(fs::exists(dir_ / "not"));
    EXPECT_TRUE(logs.sink().records().empty());
}

// A path to a regular file cannot be opened as a directory. This produces exactly one error-level
// "Storage" record that names the path.
TEST_F(TranscriptStorage, AFolderThatCannotBeListedIsLogged) {
    write("plain-file", "x", 1'700'000'000);
    EXPECT_TRUE(service.loadRecentMeetings(dir_ / "plain-file").empty());
    const auto messages = logs.sink().messages("Storage");
    ASSERT_EQ(messages.size(), 1u);
    // `rfind(prefix, 0) == 0` checks that the message starts with the prefix.
    EXPECT_EQ(messages[0].rfind("Failed to load recent meetings: ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("plain-file"), std::string::npos);
    EXPECT_EQ(logs.sink().records()[0].level, LogLevel::error);
}

// 400 attendee lines push the closing front-matter marker past kMetadataPrefixBytes. The metadata
// parser never sees the end of the block, so it returns nothing.
TEST_F(TranscriptStorage, MetadataComesFromTheFirst4096BytesOnly) {
    Meeting many = meeting("Many attendees");
    for (int i = 0; i < 400; ++i) many.attendees.push_back("Attendee " + std::to_string(i));
    const auto big = write("big.md", buildMarkdown(many), 1'700'000'000);
    EXPECT_FALSE(service.parseMetadata(big).has_value());

    // A character cut by the 4 096-byte limit does not hide the meeting.
    Meeting wide = meeting("Wide");
    std::string text = buildMarkdown(wide);
    const std::string head = text.substr(0, text.find("## Transcript"));
    // The filler makes head plus filler one byte short of the limit. For example, a 300-byte head
    // with a 4096-byte limit gives 3795 filler bytes, totalling 4095. Only the first byte of the
    // following three-byte UTF-8 sequence then falls inside the prefix.
    std::string filler(kMetadataPrefixBytes - head.size() - 1, 'a');
    const auto cut = write("cut.md", head + filler + "\xE2\x80\x94 more text after the limit\n", 1'700'000'000);
    auto metadata = service.parseMetadata(cut);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->title, "Wide");

    // Invalid UTF-8 inside the first bytes still makes the file unreadable.
    const auto invalid = write("invalid.md", "---\ntitle: \"\xFF\"\n---\n", 1'700'000'000);
    EXPECT_FALSE(service.parseMetadata(invalid).has_value());
    EXPECT_FALSE(service.parseMetadata(dir_ / "missing.md").has_value());
}

// "soon" is not a parseable date, so the start time falls back to the file's modification time.
// The "5:00" duration then sets the end five minutes later.
TEST_F(TranscriptStorage, UnreadableDateMeansTheModificationTime) {
    const auto file = write("x.md", "---\ntitle: \"x\"\ndate: soon\nduration: \"5:00\"\n---\n", 1'700'000'000);
    const DateTime modified = std::chrono::system_clock::from_time_t(1'700'000'000);
    EXPECT_EQ(service.parseMetadata(file)->startTime, modified);
    const auto listed = service.loadMeetings(dir_);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].startTime, modified);
    EXPECT_EQ(listed[0].endTime, modified + std::chrono::minutes(5));
}

// loadMeetings has no cap, so all 45 files come back newest first, while the recent listing still
// stops at 20.
TEST_F(TranscriptStorage, ListsEveryMeetingNewestFirst) {
    for (int i = 0; i < 45; ++i) {
        write("m" + std::to_string(i) + ".md", buildMarkdown(meeting("Meeting " + std::to_string(i))),
              1'700'000'000 + i);
    }
    const auto meetings = service.loadMeetings(dir_);
    ASSERT_EQ(meetings.size(), 45u);
    for (int i = 0; i < 45; ++i) EXPECT_EQ(meetings[i].title, "Meeting " + std::to_string(44 - i));
    EXPECT_EQ(service.loadRecentMeetings(dir_).size(), 20u);
}

// Listing requires front matter with at least one recognised field. parseMetadata, called on a
// named path, accepts any file that opens with front matter.
TEST_F(TranscriptStorage, FilesThatAreNotMeetingsAreLeftOut) {
    struct Case {
        const char* text;
        bool listed;
    };
    const Case cases[] = {
        {"# Shopping list\n\n- milk\n", false},                    // no front matter
        {"---\nlayout: post\nauthor: Ann\n---\n# Blog\n", false},  // none of our fields
        {"---\n---\nempty front matter\n", false},                 // nothing at all
        {"---\ntitle: \"Hand-written\"\n---\n", true},             // one of ours is enough
        {"---\nlayout: post\ntags: [meeting]\n---\n", true},
        {"---\ndate: 2025-01-15T14:30:00Z\n---\n", true},
    };
    long modified = 1'700'000'000;
    for (const auto& c : cases) {
        // Each case starts from an empty folder, so the listing can only contain the one note.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write("note.md", c.text, modified++);
        EXPECT_EQ(service.loadMeetings(dir_).size(), c.listed ? 1u : 0u) << c.text;
        // Opened by name, a file with front matter is still read (a resume, the API).
        EXPECT_EQ(service.parseMetadata(dir_ / "note.md").has_value(), std::string_view(c.text).starts_with("---"))
            << c.text;
    }
}

// Only links whose resolved target is a regular file inside the folder are listed. Included are a
// relative link, and a link that leaves through ".." and comes back. Excluded are links to outside
// files, dangling links and a link to a directory.
TEST_F(TranscriptStorage, LinksAreListedOnlyWhileTheyStayInTheFolder) {
    const std::string text = buildMarkdown(meeting("Linked"));
    // This sibling folder is not under `dir_`, so TearDown would not remove it; the test deletes
    // it at the end.
    const auto outside = dir_.parent_path() / (dir_.filename().string() + "-outside");
    fs::create_directories(outside);
    std::ofstream(outside / "elsewhere.md") << text;
    write("real.md", text, 1'700'000'000);
    fs::create_symlink(outside / "elsewhere.md", dir_ / "leaves.md");
    fs::create_symlink("real.md", dir_ / "stays.md");
    fs::create_symlink("../" + dir_.filename().string() + "/real.md", dir_ / "round-trip.md");
    fs::create_symlink("missing.md", dir_ / "dangling.md");
    fs::create_symlink(outside, dir_ / "folder-link.md");

    std::vector<std::string> names;
    for (const auto& meeting : service.loadMeetings(dir_)) names.push_back(meeting.outputPath->filename().string());
    // The three listed entries resolve to one file with one modification time, so their order is
    // not fixed and the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"real.md", "round-trip.md", "stays.md"}));
    fs::remove_all(outside);
}

// A file name containing a lone Latin-1 byte is still listed. A file with mode 0 is dropped unless
// the process can read it anyway.
TEST_F(TranscriptStorage, OddNamesAndUnreadableFilesDoNotStopTheListing) {
    const std::string text = buildMarkdown(meeting("x"));
    write("caf\xE9 latin-1.md", text, 1'700'000'002);
    write("fine.md", text, 1'700'000'001);
    const auto locked = write("locked.md", text, 1'700'000'000);
    ::chmod(locked.c_str(), 0);
    const bool privileged = ::access(locked.c_str(), R_OK) == 0;  // root reads it anyway

    const auto meetings = service.loadMeetings(dir_);
    // The unreadable file has the oldest time, so when it is absent the two newest entries keep
    // their positions.
    ASSERT_EQ(meetings.size(), privileged ? 3u : 2u);
    EXPECT_EQ(meetings.front().outputPath, dir_ / "caf\xE9 latin-1.md");
    EXPECT_EQ(meetings[1].outputPath, dir_ / "fine.md");
    ::chmod(locked.c_str(), 0644);
}

TEST_F(TranscriptStorage, ABigFileIsListedFromItsFrontMatterAlone) {
    // 50 MB whose bytes past the first few kilobytes are not UTF-8: had the
    // listing read them, it would have refused the file.
    std::string text = buildMarkdown(meeting("Big"));
    // This padding places every 0xFF byte beyond kMetadataPrefixBytes, outside the part the
    // listing reads.
    text += std::string(kMetadataPrefixBytes, 'a');
    text += std::string(50 * 1024 * 1024, '\xFF');
    write("big.md", text, 1'700'000'000);
    const auto meetings = service.loadMeetings(dir_);
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].title, "Big");
}

// loadMeetingWithSegments returns the full meeting when the whole file is valid. It falls back to
// metadata alone when the body is not valid UTF-8. The 5000 bytes of padding keep the 0xFF past
// the metadata prefix.
TEST_F(TranscriptStorage, WholeMeetingOrMetadataWhenTheBodyIsUnreadable) {
    const auto good = write("good.md", buildMarkdown(meeting("Good")), 1'700'000'000);
    auto whole = service.loadMeetingWithSegments(good);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->segments.size(), 2u);
    EXPECT_EQ(whole->notes, "notes of Good");

    std::string text = buildMarkdown(meeting("Broken body"));
    text += std::string(5000, 'x') + "\xFF\n";
    const auto broken = write("broken.md", text, 1'700'000'000);
    whole = service.loadMeetingWithSegments(broken);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->title, "Broken body");
    EXPECT_TRUE(whole->segments.empty());
    EXPECT_EQ(whole->notes, "");
    EXPECT_EQ(service.parseNotes(broken), "");

    // A missing file gives no meeting at all, not even metadata.
    EXPECT_FALSE(service.loadMeetingWithSegments(dir_ / "missing.md").has_value());
}

// Each section reader returns its section's text without the heading. A missing file gives an
// empty string.
TEST_F(TranscriptStorage, SectionReaders) {
    const auto file = write("x.md", buildMarkdown(meeting("x")) + "\n## AI Summary\n\nShort summary.\n", 1'700'000'000);
    EXPECT_EQ(service.parseNotes(file), "notes of x");
    EXPECT_EQ(service.parseSummary(file), "Short summary.");
    EXPECT_EQ(service.parseSummary(dir_ / "missing.md"), "");
}

// readMeetingContent reads the file once. It returns the body from the transcript heading onward,
// plus the transcript, notes and summary sections with surrounding blank lines trimmed.
TEST_F(TranscriptStorage, MeetingContentIsReadOnceWithItsSections) {
    const auto file = write("x.md", buildMarkdown(meeting("x")) + "\n## AI Summary\n\nShort summary.\n", 1'700'000'000);
    const auto content = service.readMeetingContent(file);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->body.rfind("## Transcript\n\n**You** [00:05]\nHello.\n\n**Others** [00:09]\nHi.", 0), 0u)
        << content->body;
    EXPECT_NE(content->body.find("## Notes\n\nnotes of x"), std::string::npos);
    EXPECT_EQ(content->transcript, "## Transcript\n\n**You** [00:05]\nHello.\n\n**Others** [00:09]\nHi.");
    EXPECT_EQ(content->notes, "notes of x");
    EXPECT_EQ(content->summary, "Short summary.");

    std::string text = buildMarkdown(meeting("bad"));
    text += "\xFF\n";
    // A single 0xFF byte after the sections is enough to reject the whole file.
    EXPECT_FALSE(service.readMeetingContent(write("bad.md", text, 1'700'000'000)).has_value());
    EXPECT_FALSE(service.readMeetingContent(dir_ / "missing.md").has_value());
}

// updateNotesIfUnchanged writes only when the file's current notes equal the text the editor
// started from. Otherwise it reports a conflict and returns the file's notes. It fails when the
// meeting has no path or the file is missing.
TEST_F(TranscriptStorage, NotesAreSavedOnlyOverTheNotesTheEditorRead) {
    Meeting m = meeting("m");
    m.outputPath = write("m.md", buildMarkdown(m), 1'600'000'000);
    using Outcome = TranscriptStorageService::NotesSave::Outcome;

    // The trailing newline of the new text does not survive; both fileNotes and the re-read notes
    // come back as "first edit".
    auto save = service.updateNotesIfUnchanged(m, "notes of m", "first edit\n");
    EXPECT_EQ(save.outcome, Outcome::written);
    EXPECT_EQ(save.fileNotes, "first edit");
    EXPECT_EQ(service.parseNotes(*m.outputPath), "first edit");

    // Another program changed the notes: the older text is not written.
    const std::string theirs = replacingNotesSection(readFile(*m.outputPath).value(), "their edit");
    ASSERT_TRUE(writeFileAtomically(*m.outputPath, theirs).ok());
    save = service.updateNotesIfUnchanged(m, "first edit", "second edit");
    EXPECT_EQ(save.outcome, Outcome::conflict);
    EXPECT_EQ(save.fileNotes, "their edit");
    EXPECT_EQ(readFile(*m.outputPath).value(), theirs);

    // Saving over what the file now holds (the user chose their own text).
    save = service.updateNotesIfUnchanged(m, save.fileNotes, "second edit");
    EXPECT_EQ(save.outcome, Outcome::written);
    EXPECT_EQ(service.parseNotes(*m.outputPath), "second edit");

    Meeting missing = meeting("missing");
    missing.outputPath = dir_ / "missing.md";
    EXPECT_EQ(service.updateNotesIfUnchanged(missing, "", "x").outcome, Outcome::failed);
    // A meeting built by `meeting()` has no outputPath.
    EXPECT_EQ(service.updateNotesIfUnchanged(meeting("no file"), "", "x").outcome, Outcome::failed);
}

// updateNotes rewrites the file in place. It keeps the 0600 permission bits and refreshes the
// modification time, so the old meeting moves ahead of new.md in the recent listing.
TEST_F(TranscriptStorage, EditsRewriteTheFileKeepItsModeAndMoveItToTheTop) {
    Meeting old = meeting("Old meeting");
    old.outputPath = write("old.md", buildMarkdown(old), 1'600'000'000);
    ::chmod(old.outputPath->c_str(), 0600);
    write("new.md", buildMarkdown(meeting("New meeting")), 1'700'000'000);
    EXPECT_EQ(service.loadRecentMeetings(dir_)[0].title, "New meeting");

    service.updateNotes(old, "edited notes");
    EXPECT_EQ(service.parseNotes(*old.outputPath), "edited notes");
    auto meetings = service.loadRecentMeetings(dir_);
    EXPECT_EQ(meetings[0].title, "Old meeting");
    struct stat info {};
    ASSERT_EQ(::stat(old.outputPath->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Pushing the time back below new.md proves that rewriteTitle itself refreshes the time. The
    // title containing a newline must also survive the front-matter round trip.
    setModified(*old.outputPath, 1'600'000'000);
    service.rewriteTitle(*old.outputPath, "Renamed\nmeeting");
    meetings = service.loadRecentMeetings(dir_);
    EXPECT_EQ(meetings[0].title, "Renamed\nmeeting");
    EXPECT_EQ(meetings[0].outputPath, dir_ / "old.md");
}

// No outputPath means updateNotes does nothing and logs nothing. A missing path is logged and
// never created. rewriteTitle leaves a file without a title byte-for-byte unchanged.
TEST_F(TranscriptStorage, EditFailuresAreLoggedOrIgnoredAndLeaveFilesAlone) {
    Meeting noFile = meeting("no file");
    service.updateNotes(noFile, "x");  // no outputPath: nothing at all
    EXPECT_TRUE(logs.sink().records().empty());

    Meeting missing = meeting("missing");
    missing.outputPath = dir_ / "missing.md";
    service.updateNotes(missing, "x");
    EXPECT_TRUE(
        logs.sink().contains("Storage", "updateNotes: could not read file at " + (dir_ / "missing.md").string()));
    EXPECT_FALSE(fs::exists(dir_ / "missing.md"));

    const std::string noTitle = "---\ndate: 2025-01-15T14:30:00Z\n---\n";
    const auto file = write("untitled.md", noTitle, 1'600'000'000);
    service.rewriteTitle(file, "New");
    EXPECT_EQ(readFile(file).value(), noTitle);
    service.rewriteTitle(dir_ / "missing.md", "New");
    EXPECT_FALSE(fs::exists(dir_ / "missing.md"));
}

TEST_F(TranscriptStorage, NotesWriteFailureIsLoggedAndTheFileUnchanged) {
    // A name so long that the temporary file next to it cannot be created:
    // the file reads fine, the atomic write fails (even for root).
    Meeting m = meeting("m");
    const std::string original = buildMarkdown(m);
    // The name is 250 'n' characters plus ".md", 253 bytes in all.
    m.outputPath = write(std::string(250, 'n') + ".md", original, 1'700'000'000);
    service.updateNotes(m, "new notes");
    const auto messages = logs.sink().messages("Storage");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("updateNotes: write failed: ", 0), 0u) << messages[0];
    EXPECT_EQ(readFile(*m.outputPath).value(), original);
}

// autosave creates missing parent folders and writes the meeting as JSON to a hidden file. A reset
// endTime and the outputPath are left out of the JSON, and the start time is stored as UTC text.
TEST_F(TranscriptStorage, AutosaveWritesTheMeetingAsJsonAndTheNextRecordingReplacesIt) {
    const auto folder = dir_ / "new" / "transcripts";
    Meeting first = meeting("First");
    first.endTime.reset();
    ASSERT_TRUE(service.autosave(first, folder));
    const auto file = folder / ".quillmere-autosave.json";
    auto saved = meetingFromJsonText(readFile(file).value());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, first.id);
    EXPECT_EQ(saved->segments, first.segments);
    EXPECT_EQ(saved->notes, first.notes);
    const auto json = nlohmann::json::parse(readFile(file).value());
    EXPECT_FALSE(json.contains("endTime"));
    EXPECT_FALSE(json.contains("outputPath"));
    EXPECT_EQ(json["startTime"], "2025-01-15T14:30:00Z");

    Meeting second = meeting("Second");
    // The truncated multi-byte sequence is stored as U+FFFD, the three bytes EF BF BD, instead of
    // failing the save.
    second.segments[0].text = "cut \xE2\x80";  // a recognizer's broken character does not stop the copy
    ASSERT_TRUE(service.autosave(second, folder));
    saved = meetingFromJsonText(readFile(file).value());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, "Second");
    EXPECT_EQ(saved->segments[0].text, "cut \xEF\xBF\xBD");

    // Clearing removes the file, and none of the successful steps above logged anything.
    service.clearAutosave(folder);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(logs.sink().records().empty());
}

// autosave under a regular file cannot create its folder, so it returns false and logs once.
// clearAutosave in a folder with no autosave file logs the removal error. Records accumulate, so
// the second message is at index 1.
TEST_F(TranscriptStorage, AutosaveAndClearFailuresAreReported) {
    write("plain-file", "x", 1'700'000'000);
    const Meeting m = meeting("m");
    EXPECT_FALSE(service.autosave(m, dir_ / "plain-file" / "transcripts"));
    auto messages = logs.sink().messages("Storage");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Autosave failed: ", 0), 0u) << messages[0];

    service.clearAutosave(dir_);
    messages = logs.sink().messages("Storage");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].rfind("clearAutosave: ", 0), 0u) << messages[1];
    EXPECT_NE(messages[1].find("No such file"), std::string::npos) << messages[1];
}

// ensureDirectoryExists creates every missing level. On a path that is already a file it leaves
// the content untouched.
TEST_F(TranscriptStorage, EnsureDirectoryExistsCreatesParentsAndLeavesFilesAlone) {
    TranscriptStorageService::ensureDirectoryExists(dir_ / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "c"));
    write("file", "keep", 1'700'000'000);
    TranscriptStorageService::ensureDirectoryExists(dir_ / "file");
    EXPECT_EQ(readFile(dir_ / "file").value(), "keep");
}

}  // namespace
}  // namespace quillmere

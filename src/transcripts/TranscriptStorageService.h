#pragma once

// Reads the transcript folder (the recent-meeting list, whole meetings, one
// section), edits files in place (notes, title) and keeps the autosave copy of
// the recording in progress. The service holds no folder: every call gets the
// folder or file from its caller, so a new folder in the settings applies at
// the next call. All work is synchronous file work on the calling thread and
// nothing is locked: the application calls it from its one file worker, one
// call at a time, never from the main loop.

#include "model/Meeting.h"
#include "transcripts/TranscriptMarkdown.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

class TranscriptStorageService {
public:
    static constexpr std::string_view kAutosaveFileName = ".quillmere-autosave.json";
    static constexpr size_t kRecentMeetingsLimit = 20;

    // One ".md" file directly in the transcript folder as a listing found it.
    struct ListedFile {
        std::string name;
        timespec modified{};
        // With the size and inode, what tells whether the file changed since an earlier listing.
        timespec statusChanged{};
        std::int64_t size = 0;
        std::uint64_t inode = 0;
    };
    // The ".md" files directly in `folder`, most recently modified first
    // (equal times in the directory's order). Hidden files, folders, and
    // symbolic links that lead out of the folder are left out. nullopt when
    // the folder cannot be listed (logged); empty when it is missing (it is
    // not created).
    std::optional<std::vector<ListedFile>> listMarkdownFiles(const std::filesystem::path& folder) const;
    // The metadata of one listed file from its front matter alone; nullopt
    // when it cannot be read or is plainly not a meeting (see
    // parseListedMetadataBytes). A file without a readable date is dated by
    // its modification time.
    std::optional<Meeting> readListedMeeting(const std::filesystem::path& file) const;

    // Every meeting in `folder` with metadata only, newest first as
    // listMarkdownFiles orders them; files that are not meetings left out.
    std::vector<Meeting> loadMeetings(const std::filesystem::path& folder) const;
    // The same from the 20 most recently modified files only.
    std::vector<Meeting> loadRecentMeetings(const std::filesystem::path& folder) const;

    // The front matter of one file (its first 4 096 bytes), or nullopt. A
    // file without a readable date is dated by its modification time.
    std::optional<Meeting> parseMetadata(const std::filesystem::path& file) const;
    // Metadata, segments and notes; the metadata alone when the body cannot be read.
    std::optional<Meeting> loadMeetingWithSegments(const std::filesystem::path& file) const;
    // The "## Notes" / "## AI Summary" section; empty when absent or unreadable.
    std::string parseNotes(const std::filesystem::path& file) const;
    std::string parseSummary(const std::filesystem::path& file) const;

    // The body, transcript, notes and summary of a file in one read; nullopt
    // when it cannot be read or is not UTF-8.
    std::optional<MeetingFileContent> readMeetingContent(const std::filesystem::path& file) const;

    // Replaces the notes section of the meeting's file; failures are logged.
    void updateNotes(const Meeting& meeting, std::string_view notes) const;

    // Replaces the notes section only while it still holds `expected` (the
    // notes as the editor last read or wrote them, compared as sectionText()
    // reads them): notes another program changed meanwhile are never
    // overwritten. `fileNotes` is the section as the file now holds it.
    struct NotesSave {
        enum class Outcome { written, conflict, failed };
        Outcome outcome = Outcome::failed;
        std::string fileNotes;
    };
    NotesSave updateNotesIfUnchanged(const Meeting& meeting, std::string_view expected, std::string_view notes) const;
    // Rewrites the title line of a file (a rename); the file name stays.
    // Failures are ignored.
    void rewriteTitle(const std::filesystem::path& file, std::string_view title) const;
    // Names the meeting's kept audio (a file in the same folder) in the
    // file's front matter; false when the file cannot be read or written.
    bool recordAudioFile(const std::filesystem::path& file, std::string_view audioFile) const;

    // Writes the meeting as JSON to ".quillmere-autosave.json" in `folder`;
    // false (and a log line) when that fails. `transcribedThroughSeconds`
    // (seconds of this recording, stored as "transcribedThroughSeconds") says
    // how far its final text reached: a crash recovery transcribes the kept
    // audio from there on.
    bool autosave(const Meeting& meeting, const std::filesystem::path& folder,
                  std::optional<double> transcribedThroughSeconds = std::nullopt) const;
    static constexpr std::string_view kTranscribedThroughKey = "transcribedThroughSeconds";
    void clearAutosave(const std::filesystem::path& folder) const;

    static void ensureDirectoryExists(const std::filesystem::path& folder);

private:
    std::vector<Meeting> loadListed(const std::filesystem::path& folder, size_t limit) const;

    // The notes replaced, unless `expected` is given and the file's differ.
    NotesSave writeNotes(const Meeting& meeting, std::optional<std::string_view> expected,
                         std::string_view notes) const;
};

}  // namespace quillmere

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

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

class TranscriptStorageService {
public:
    using Clock = std::function<DateTime()>;

    static constexpr std::string_view kAutosaveFileName = ".quillmere-autosave.json";
    static constexpr size_t kRecentMeetingsLimit = 20;

    // `now` dates a file whose front matter has no readable date.
    explicit TranscriptStorageService(Clock now = defaultClock());

    // At most 20 meetings with metadata only, from the most recently modified
    // ".md" files directly in `folder`; hidden files are skipped and files
    // without readable front matter left out. A missing folder gives an empty
    // list and is not created.
    std::vector<Meeting> loadRecentMeetings(const std::filesystem::path& folder) const;

    // The front matter of one file (its first 4 096 bytes), or nullopt.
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

    static Clock defaultClock();

private:
    // The notes replaced, unless `expected` is given and the file's differ.
    NotesSave writeNotes(const Meeting& meeting, std::optional<std::string_view> expected,
                         std::string_view notes) const;

    Clock now_;
};

}  // namespace quillmere

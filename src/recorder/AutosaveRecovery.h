#pragma once

// Brings back a meeting that a crash (or a kill) left only in the autosave
// file. The coordinator rewrites ".quillmere-autosave.json" every 30 s while
// it records; when the process dies before the markdown file is written, that
// copy is all there is. At the next start the copy is written as a transcript
// titled "<title> (recovered)" and the autosave is cleared.
//
// The coordinator clears the autosave once a meeting's file is written, and
// keeps it (with the finished meeting) when the file could not be written, so
// what is found here is a crash or a failed save. An autosave whose meeting
// already has a transcript file (a crash between the export and the clearing)
// is recognised by the start time in the files' front matter, which a later
// rename does not change, and only cleared: a meeting is never exported twice.
//
// File work: run it where the application's other file work runs.

#include "model/Meeting.h"
#include "platform/FileSystem.h"
#include "platform/Result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere {

class FullTranscriptPipeline;
class MarkdownExportService;
class TranscriptStorageService;

struct AutosaveRecoveryError {
    std::string message;
    std::string description() const { return message; }
};

class AutosaveRecovery {
public:
    static constexpr std::string_view kRecoveredSuffix = " (recovered)";

    // All must outlive the object; `pipeline` may be null (no whole-transcript pass).
    AutosaveRecovery(const TranscriptStorageService& storage, const MarkdownExportService& exporter,
                     const FullTranscriptPipeline* pipeline);

    // Looks at the autosave in `folder`. Returns the recovered meeting (with
    // its outputPath) when one was written, nullopt when there was nothing to
    // recover. An autosave that cannot be read is moved aside, never deleted;
    // when the export fails the autosave stays for the next start. With
    // `spoolRoot`, an autosave whose meeting's audio is in the recording
    // spool there is moved into the spool's folder for SpoolRecovery instead.
    Result<std::optional<Meeting>, AutosaveRecoveryError> recover(
        const std::filesystem::path& folder, const std::optional<std::filesystem::path>& spoolRoot = {}) const;

    // Whether a transcript in `folder` belongs to the meeting that started at `start`.
    bool hasTranscriptStartingAt(const std::filesystem::path& folder, DateTime start) const;

private:
    const TranscriptStorageService& storage_;
    const MarkdownExportService& exporter_;
    const FullTranscriptPipeline* pipeline_;
};

}  // namespace quillmere

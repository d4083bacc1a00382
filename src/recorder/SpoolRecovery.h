#pragma once

// Writes the meetings whose audio a crash (or a kill, or a power cut) left in
// the recording spool. The autosave holds the meeting's text up to where the
// live transcription had delivered it, every 30 s; the spool holds its audio
// up to about two seconds before the end. So the recovered transcript is the
// autosave's final text, then the spooled audio transcribed from where that
// text ends (a second earlier, with the words both give removed once), with
// the same chunk loop and attribution a recording uses. It is written as
// "<title> (recovered)", and the spool and the autosave are cleared.
//
// At start-up AutosaveRecovery moves an autosave whose meeting has a spool
// into that spool's folder ("autosave.json"), so a new recording can never
// replace it before it is used here.
//
// Nothing is written twice: a spool whose meeting already has a transcript
// (a crash between writing the file and clearing the spool) is only cleared.
// A damaged tail (the half-written last block) is cut. Audio is never deleted
// unless it was read: a spool whose manifest, or either side's audio, cannot
// be read or transcribed is moved aside with its manifest into the folder
// "unreadable-recordings" beside the spool root (what could be read is still
// written), and the outcome says where, for the user. Runs off the main loop:
// a recovery takes as long as transcribing the audio after the autosave.

#include "model/Meeting.h"
#include "platform/Result.h"
#include "recorder/AutosaveRecovery.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace quillmere {

class FileTranscriber;

struct SpoolRecoveryOutcome {
    // The written meeting; none when there was nothing to write.
    std::optional<Meeting> meeting;
    // Where a spool whose audio could not all be read was moved, with its manifest.
    std::optional<std::filesystem::path> keptUnreadable;
};

class SpoolRecovery {
public:
    // The audio before where the autosave's text ends that is transcribed
    // again, for a word the text's end cut in half.
    static constexpr double kOverlapSeconds = 1.0;
    static constexpr std::string_view kAutosaveFile = "autosave.json";
    static constexpr std::string_view kUnreadableFolder = "unreadable-recordings";

    // All must outlive the object; `pipeline` may be null.
    SpoolRecovery(const TranscriptStorageService& storage, const MarkdownExportService& exporter,
                  const FullTranscriptPipeline* pipeline);

    // The folders under `root` that hold a recording's audio, oldest first.
    static std::vector<std::filesystem::path> pendingFolders(const std::filesystem::path& root);

    // Where spools that cannot be read are moved: beside the spool root.
    static std::filesystem::path unreadableFolder(const std::filesystem::path& spoolRoot);
    // Moves a spool whose audio cannot be read or kept as asked into that
    // folder, keeping its name (numbered when taken). Returns where it went;
    // none when it could not be moved (it then stays where it is).
    static std::optional<std::filesystem::path> keepAside(const std::filesystem::path& spoolFolder);

    // Recovers the recording in `spoolFolder` into `transcriptFolder`,
    // transcribing with `transcriber` (its model loaded). Returns the written
    // meeting (none when there was nothing to write) and where audio that
    // could not be read was kept. `progress` gets the fraction of the audio
    // transcribed. With `keepAudio` ("Keep audio recordings") the audio stays
    // beside the written transcript, as after a recording that ended normally.
    // Fails when the transcript cannot be written: the spool stays for the next start.
    Result<SpoolRecoveryOutcome, AutosaveRecoveryError> recover(const std::filesystem::path& spoolFolder,
                                                                const std::filesystem::path& transcriptFolder,
                                                                FileTranscriber& transcriber,
                                                                const std::function<void(double)>& progress = {},
                                                                bool keepAudio = false) const;

private:
    const TranscriptStorageService& storage_;
    const MarkdownExportService& exporter_;
    const FullTranscriptPipeline* pipeline_;
};

}  // namespace quillmere

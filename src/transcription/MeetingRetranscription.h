#pragma once

// Transcribes a meeting's kept audio again (with another model, say) and puts
// the new text in place of its transcript section. The title, the rest of the
// front matter, the notes and a summary stay as they are. The file is
// replaced atomically, and only when nothing changed it while the audio was
// being transcribed: an edit made meanwhile is never lost.
//
// The kept audio is the two-channel file the front matter's "audio:" line
// names, in the transcript's folder: the microphone ("You") left, the others
// right. A one-channel file is transcribed as the microphone.

#include "platform/Result.h"
#include "transcription/FileTranscriber.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere {

// The kept audio a transcript names; an error (one line, naming the file)
// when it names none, names something other than a file in its own folder,
// or the file is missing.
Result<std::filesystem::path, std::string> keptAudioOf(const std::filesystem::path& transcript);

// Transcribes the kept audio of `transcript` with `transcriber` (its model
// loaded) and rewrites the transcript section. Returns the transcription.
Result<FileTranscription, std::string> retranscribeMeeting(const std::filesystem::path& transcript,
                                                           FileTranscriber& transcriber,
                                                           const FileTranscriber::Progress& progress = {});

// Where a recording's two sides are: each a channel of an audio file (the
// spool's one-channel files, or both channels of the kept audio).
struct RecordedSides {
    std::filesystem::path microphone;
    unsigned microphoneChannel = 0;
    // None: the microphone only (also when it names the microphone's file
    // and that has no such channel).
    std::optional<std::filesystem::path> others;
    unsigned othersChannel = 0;
};

// Transcribes a just finished recording's audio (the microphone as "You",
// the others as the others; both on the recording's time axis) with
// `transcriber` and puts the text in place of the transcript section of
// `transcript`, the file the recording wrote. Notes, a summary and a title
// changed meanwhile are kept; when the transcript section itself changed
// meanwhile (or no speech was recognized, or a chunk failed) the file is left
// as it is and the error says why. Until the file is replaced, in one atomic
// step, it keeps the text it had.
Result<FileTranscription, std::string> improveMeetingTranscript(const std::filesystem::path& transcript,
                                                                const RecordedSides& audio,
                                                                FileTranscriber& transcriber,
                                                                const FileTranscriber::Progress& progress = {});

}  // namespace quillmere

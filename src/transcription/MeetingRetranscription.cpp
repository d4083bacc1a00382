/*
 * Replaces the transcript section of a meeting's Markdown file with a new transcription of
 * recorded audio. retranscribeMeeting finds the audio through the file's own front matter and
 * opens channel 0 as the microphone and channel 1, when the file has one, as the others;
 * improveMeetingTranscript takes both sides from the caller. Both read the file before
 * transcribing and open and scan each channel, then hand over to transcribeInto. It rejects empty
 * or partly failed results, reads the file again and writes only if the given check allows it: the
 * retranscription needs the file byte for byte unchanged, the improvement only its transcript
 * section.
 */
#include "transcription/MeetingRetranscription.h"

#include "audio/AudioFileDecoder.h"
#include "platform/FileSystem.h"
#include "platform/Utf8Text.h"
#include "transcripts/TranscriptMarkdown.h"

#include <chrono>
#include <memory>
#include <system_error>

namespace quillmere {

namespace {

Result<std::string, std::string> readTranscript(const std::filesystem::path& transcript) {
    auto text = readFile(transcript);
    if (!text) return fail(text.error().description());
    // Checked here, so every caller reports a file that is not UTF-8 text as not a transcript
    // before any parsing.
    if (!isValidUtf8(*text)) return fail(transcript.string() + ": not a transcript (the file is not UTF-8 text)");
    return std::move(*text);
}

Result<std::unique_ptr<AudioFileDecoder>, std::string> openChannel(const std::filesystem::path& audio,
                                                                   unsigned channel) {
    auto decoder = AudioFileDecoder::open(audio, channel);
    if (!decoder) return fail(decoder.error().description());
    // Damage that only decoding finds stops the work before it starts.
    if (auto scanned = (*decoder)->scan(); !scanned) return fail(scanned.error().description());
    return std::move(*decoder);
}

// The kept audio the front matter of `text` (the file `transcript`) names.
Result<std::filesystem::path, std::string> keptAudioNamedIn(std::string_view text,
                                                            const std::filesystem::path& transcript) {
    const auto meeting = parseMetadataText(text, transcript, std::chrono::system_clock::now());
    // An empty parse result is reported as a file without front matter.
    if (!meeting) return fail(transcript.string() + ": not a transcript (it has no front matter)");
    if (!meeting->audioFile || meeting->audioFile->empty()) {
        return fail(transcript.string() +
                    ": its audio was not kept (turn on \"Keep audio recordings\" before recording)");
    }
    // Only a file beside the transcript: the line is text anyone could have
    // written, and must not point the command at other files.
    const std::filesystem::path name(*meeting->audioFile);
    // Example: "meeting.m4a" passes, while "../x.m4a", "sub/x.m4a", "/tmp/x.m4a", "." and ".." are
    // refused before any path is built.
    if (name.has_parent_path() || name == "." || name == ".." || name.is_absolute()) {
        return fail(transcript.string() + ": its audio line names \"" + *meeting->audioFile +
                    "\", which is not a file in its folder");
    }
    const std::filesystem::path audio = transcript.parent_path() / name;
    // The error_code overload keeps a lookup failure from throwing; it is reported as missing
    // audio, like a path that does not exist or is not a regular file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(audio, error)) {
        return fail(transcript.string() + ": its kept audio " + audio.string() + " is missing");
    }
    return audio;
}

}  // namespace

// Resolves the kept audio without transcribing, with the same checks and messages the
// retranscription uses.
Result<std::filesystem::path, std::string> keptAudioOf(const std::filesystem::path& transcript) {
    auto text = readTranscript(transcript);
    if (!text) return fail(std::move(text).error());
    return keptAudioNamedIn(*text, transcript);
}

namespace {

// Whether the transcript may be replaced in `now`, read again once the audio
// was transcribed, given the text `before` the transcription started.
using StillReplaceable = bool (*)(std::string_view before, std::string_view now);

// Any edit at all, including one to the front matter, blocks the write.
bool unchanged(std::string_view before, std::string_view now) { return before == now; }

bool sameTranscript(std::string_view before, std::string_view now) {
    // Only the parsed transcript parts of both texts are compared, so edits elsewhere in the file
    // do not block the write.
    return meetingFileContent(before).transcript == meetingFileContent(now).transcript;
}

// Transcribes `microphone` and `others` (none: one side only) and puts the
// text in place of the transcript section of `transcript`, which read
// `before` when the work started.
Result<FileTranscription, std::string> transcribeInto(const std::filesystem::path& transcript,
                                                      const std::string& before, const std::filesystem::path& audio,
                                                      AudioFileDecoder& microphone, AudioFileDecoder* others,
                                                      FileTranscriber& transcriber,
                                                      const FileTranscriber::Progress& progress,
                                                      StillReplaceable stillReplaceable) {
    auto transcription = transcriber.transcribe(microphone, others, progress);
    if (!transcription) return fail(transcription.error().description());
    // Writing an empty result would erase the old text, so it is refused before the file is read
    // again.
    if (transcription->segments.empty()) {
        return fail(audio.string() + ": no speech recognized; the transcript is left as it was");
    }
    // Even one failed chunk drops the whole result; for example 3 failures give "3 chunks could
    // not be transcribed" with the first logged error in parentheses.
    if (transcription->failedChunks > 0) {
        return fail(audio.string() + ": " + std::to_string(transcription->failedChunks) +
                    " chunks could not be transcribed" +
                    (transcription->firstFailure ? " (" + *transcription->firstFailure + ")" : std::string()) +
                    "; the transcript is left as it was");
    }

    // Read again after the long transcription so that edits made meanwhile are seen; the check
    // below decides whether they block the write.
    auto now = readTranscript(transcript);
    if (!now) return fail(std::move(now).error());
    if (!stillReplaceable(before, *now)) {
        return fail(transcript.string() + ": changed while its audio was transcribed; left as it is now");
    }
    // Built on the text just read rather than on before, so edits the check accepted are kept.
    auto replaced = replacingTranscriptSection(*now, transcription->segments);
    if (!replaced) return fail(transcript.string() + ": not a transcript (it has no \"## Transcript\" section)");
    // The new text may be in another language than the old (another model, or a translation).
    replaced = replacingLanguageLines(*replaced, transcription->language, transcription->translatedToEnglish);
    if (!replaced) return fail(transcript.string() + ": not a transcript (it has no front matter)");
    // Reached only after every check and both replacements succeeded, so any earlier failure
    // leaves the file untouched.
    if (auto written = writeFileAtomically(transcript, *replaced); !written) {
        return fail(written.error().description());
    }
    return std::move(*transcription);
}

}  // namespace

Result<FileTranscription, std::string> retranscribeMeeting(const std::filesystem::path& transcript,
                                                           FileTranscriber& transcriber,
                                                           const FileTranscriber::Progress& progress) {
    auto before = readTranscript(transcript);
    if (!before) return fail(std::move(before).error());
    auto audio = keptAudioNamedIn(*before, transcript);
    if (!audio) return fail(std::move(audio).error());

    auto microphone = openChannel(*audio, 0);
    if (!microphone) return fail(std::move(microphone).error());
    std::unique_ptr<AudioFileDecoder> others;
    // The first channel is fed as the microphone and the second, when the file has one, as the
    // others; a one-channel file leaves others null and is transcribed as one side.
    if ((*microphone)->format().channels >= 2) {
        auto second = openChannel(*audio, 1);
        if (!second) return fail(std::move(second).error());
        others = std::move(*second);
    }
    // The audio was chosen from this exact text, so unchanged stops the write after any edit.
    return transcribeInto(transcript, *before, *audio, **microphone, others.get(), transcriber, progress, unchanged);
}

Result<FileTranscription, std::string> improveMeetingTranscript(const std::filesystem::path& transcript,
                                                                const RecordedSides& audio,
                                                                FileTranscriber& transcriber,
                                                                const FileTranscriber::Progress& progress) {
    auto before = readTranscript(transcript);
    if (!before) return fail(std::move(before).error());
    // Only the front matter is checked here; the transcript section is checked when it is
    // replaced, after transcription.
    if (!transcriptBodyStart(*before)) return fail(transcript.string() + ": not a transcript (it has no front matter)");

    auto microphone = openChannel(audio.microphone, audio.microphoneChannel);
    if (!microphone) return fail(std::move(microphone).error());
    std::unique_ptr<AudioFileDecoder> others;
    // The kept audio of a recording without the others' side has one channel.
    const bool othersMissing =
        audio.others && *audio.others == audio.microphone && (*microphone)->format().channels <= audio.othersChannel;
    if (audio.others && !othersMissing) {
        auto second = openChannel(*audio.others, audio.othersChannel);
        if (!second) return fail(std::move(second).error());
        others = std::move(*second);
    }
    // sameTranscript lets edits outside the transcript section through, since the audio here comes
    // from the caller and not from the file's front matter.
    return transcribeInto(transcript, *before, audio.microphone, **microphone, others.get(), transcriber, progress,
                          sameTranscript);
}

}  // namespace quillmere

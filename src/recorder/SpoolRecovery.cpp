/*
 * Rebuilds meetings from recording spool folders left behind by an interrupted recording. The
 * folder's manifest and any autosave kept with it give the meeting and the point its final text
 * reached; both audio sides are opened a little before that point and transcribed. The new final
 * segments are trimmed of words the autosave already holds, moved onto the meeting's time axis and
 * appended. The result is exported as a recovered transcript, and the spool folder is then
 * deleted, or moved aside into the unreadable folder when some of its audio could not be decoded
 * or transcribed. pendingFolders lists the folders to hand to recover, one at a time.
 */
#include "recorder/SpoolRecovery.h"

#include "audio/AudioFileDecoder.h"
#include "audio/SpoolFile.h"
#include "model/MeetingJson.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Utf8Text.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "recorder/RecordingSpool.h"
#include "samples/SampleRate.h"
#include "transcription/ChunkOverlap.h"
#include "transcription/FileTranscriber.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptStorageService.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

namespace quillmere {
namespace {

const Logger& recoveryLog() {
    static const Logger log("AppState");
    return log;
}

// How many of the autosave's last words a recovered start is compared with.
constexpr size_t kComparedWords = 20;

// The autosave's meeting plus the mark that recover uses as the position in the spool's audio that
// its final text is known to reach.
struct Autosaved {
    Meeting meeting;
    double transcribedThroughSeconds = 0.0;
};

// Returns none when the file is missing or does not parse as a meeting. If the JSON fails to parse
// after the meeting was read, the mark stays at 0 and the whole spool is transcribed again.
std::optional<Autosaved> readAutosave(const std::filesystem::path& file) {
    auto text = readFile(file);
    if (!text) return std::nullopt;
    auto meeting = meetingFromJsonText(*text);
    if (!meeting) {
        recoveryLog().error("Recovery: the autosave kept with the audio cannot be read ({}); the audio alone is used",
                            meeting.error().description());
        return std::nullopt;
    }
    Autosaved autosaved{std::move(*meeting), 0.0};
    try {
        const auto json = nlohmann::json::parse(*text);
        const auto key = std::string(TranscriptStorageService::kTranscribedThroughKey);
        if (json.contains(key) && json[key].is_number()) {
            // A negative mark is clamped to 0, so the skip below never starts before the audio.
            autosaved.transcribedThroughSeconds = std::max(0.0, json[key].get<double>());
        } else {
            // An autosave without the mark: its final text reached at least
            // the start of its last final segment.
            for (const auto& segment : autosaved.meeting.segments) {
                // Preview text is not counted: with final segments at 12 s and 47 s and a preview
                // at 60 s, the mark is 47 s.
                if (!segment.isPreview) {
                    autosaved.transcribedThroughSeconds =
                        std::max(autosaved.transcribedThroughSeconds, segment.timestamp);
                }
            }
        }
    } catch (const std::exception&) {}
    return autosaved;
}

// The last words of the final text before the recovered part.
std::string lastWords(const std::vector<TranscriptSegment>& segments) {
    // Walks the segments and their words from the end, so they are collected newest first and stop
    // at kComparedWords. The loop below reverses them: with a limit of 3 and segments "a b" and "c
    // d e", it collects e, d, c and returns "c d e".
    std::vector<std::string_view> words;
    for (auto it = segments.rbegin(); it != segments.rend() && words.size() < kComparedWords; ++it) {
        auto pieces = splitOnSpaces(it->text);
        for (auto word = pieces.rbegin(); word != pieces.rend() && words.size() < kComparedWords; ++word) {
            words.push_back(*word);
        }
    }
    std::string text;
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        if (!text.empty()) text += ' ';
        text += *word;
    }
    return text;
}

// Reads and drops the first `seconds` of a decoder's audio.
Result<void, AudioFileError> skip(AudioFileDecoder& decoder, double seconds) {
    // Reads at most 10 s per call, so 25 s is dropped as 10, 10 and 5. The 1e-9 margin stops
    // floating-point rounding from asking for a vanishing remainder. The empty-piece break ends
    // the loop if the decoder yields nothing without reporting that it has finished.
    constexpr double kPiece = 10.0;
    double skipped = 0.0;
    while (skipped + 1e-9 < seconds && !decoder.finished()) {
        const double want = std::min(kPiece, seconds - skipped);
        auto piece = decoder.next(want);
        if (!piece) return fail(std::move(piece).error());
        skipped += static_cast<double>(piece->size()) / kSampleRate;
        if (piece->empty()) break;
    }
    return {};
}

// One side of the spool, opened from `fromSeconds` on.
struct OpenedSide {
    std::unique_ptr<AudioFileDecoder> decoder;  // none: missing, or nothing after `fromSeconds`
    // The file's length in frames as repairSpoolFile reports it, kept even when no decoder is
    // opened, so the recording's length is still known.
    std::uint64_t frames = 0;
    bool unreadable = false;  // the file is there but cannot be decoded
};

// A missing file is not an error: the side stays empty and counts as silence. repairSpoolFile must
// succeed before decoding. When the audio ends at or before fromSeconds, nothing is opened; at 16
// kHz, 480000 frames are 30 s, so a side with a mark of 30 s or more gets no decoder. A failure to
// repair, open or skip marks the side unreadable.
OpenedSide openSide(const std::filesystem::path& file, double fromSeconds) {
    OpenedSide side;
    std::error_code missing;
    if (!std::filesystem::exists(file, missing)) return side;
    auto repaired = repairSpoolFile(file);
    if (!repaired) {
        recoveryLog().error("Recovery: {}", repaired.error().description());
        side.unreadable = true;
        return side;
    }
    side.frames = *repaired;
    if (static_cast<double>(side.frames) / kSampleRate <= fromSeconds) return side;
    auto decoder = AudioFileDecoder::open(file);
    if (!decoder) {
        recoveryLog().error("Recovery: {}", decoder.error().description());
        side.unreadable = true;
        return side;
    }
    if (auto skipped = skip(**decoder, fromSeconds); !skipped) {
        recoveryLog().error("Recovery: {}", skipped.error().description());
        side.unreadable = true;
        return side;
    }
    side.decoder = std::move(decoder.value());
    return side;
}

}  // namespace

// Moves the folder into the unreadable folder, adding "-2", "-3" and so on to the name while it is
// taken. Only the rename's failure is reported, as none; a failure to create the folder shows up
// as that failure.
std::optional<std::filesystem::path> SpoolRecovery::keepAside(const std::filesystem::path& spoolFolder) {
    const std::filesystem::path aside = SpoolRecovery::unreadableFolder(spoolFolder.parent_path());
    std::error_code error;
    std::filesystem::create_directories(aside, error);
    ::chmod(aside.c_str(), 0700);  // the user's recordings, like the spool
    std::filesystem::path target = aside / spoolFolder.filename();
    for (int number = 2; std::filesystem::exists(target, error) && number < 1000; ++number) {
        target = aside / (spoolFolder.filename().string() + "-" + std::to_string(number));
    }
    // ::rename leaves errno set, and its message goes into the log.
    if (::rename(spoolFolder.c_str(), target.c_str()) != 0) {
        recoveryLog().error("Recovery: cannot move the unreadable recording {} to {}: {}", spoolFolder.string(),
                            target.string(), std::generic_category().message(errno));
        return std::nullopt;
    }
    recoveryLog().error("The recording's audio in {} is kept in {}", spoolFolder.string(), target.string());
    return target;
}

namespace {

// Only space, tab, newline and carriage return count, and an empty string is blank.
bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

SpoolRecovery::SpoolRecovery(const TranscriptStorageService& storage, const MarkdownExportService& exporter,
                             const FullTranscriptPipeline* pipeline)
    : storage_(storage), exporter_(exporter), pipeline_(pipeline) {}

// The unreadable folder sits beside the spool root rather than inside it, so folders moved there
// are no longer listed by pendingFolders.
std::filesystem::path SpoolRecovery::unreadableFolder(const std::filesystem::path& spoolRoot) {
    return spoolRoot.parent_path() / kUnreadableFolder;
}

// Lists the subfolders of the root that hold a regular manifest file, oldest manifest write time
// first, with ties ordered by path. A missing root gives an empty list, and an error while listing
// returns what was found so far.
std::vector<std::filesystem::path> SpoolRecovery::pendingFolders(const std::filesystem::path& root) {
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_directory(ignored)) continue;
        const auto manifest = it->path() / RecordingSpool::kManifestFile;
        if (!std::filesystem::is_regular_file(manifest, ignored)) continue;
        found.emplace_back(std::filesystem::last_write_time(manifest, ignored), it->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> folders;
    for (auto& [time, folder] : found) folders.push_back(std::move(folder));
    return folders;
}

Result<SpoolRecoveryOutcome, AutosaveRecoveryError> SpoolRecovery::recover(
    const std::filesystem::path& spoolFolder, const std::filesystem::path& transcriptFolder,
    FileTranscriber& transcriber, const std::function<void(double)>& progress, bool keepAudio) const {
    SpoolRecoveryOutcome outcome;
    const auto manifest = RecordingSpool::readManifest(spoolFolder);
    // Without a manifest the meeting is unknown, so the folder is moved aside. An error is
    // returned only when that move fails.
    if (!manifest) {
        recoveryLog().error("Recovery: the manifest of the recording spool {} cannot be read", spoolFolder.string());
        outcome.keptUnreadable = SpoolRecovery::keepAside(spoolFolder);
        if (!outcome.keptUnreadable) {
            return fail(AutosaveRecoveryError{"The recording spool " + spoolFolder.string() + " cannot be read"});
        }
        return outcome;
    }
    const AutosaveRecovery autosaves(storage_, exporter_, pipeline_);
    std::error_code ignored;
    // The transcript was already exported before the crash. The outcome is left empty, so no
    // meeting is reported again.
    if (autosaves.hasTranscriptStartingAt(transcriptFolder, manifest->startTime)) {
        // Written before the crash; only the clearing was missed.
        std::filesystem::remove_all(spoolFolder, ignored);
        return outcome;
    }

    Meeting meeting;
    meeting.id = manifest->meetingId;
    meeting.title = manifest->title;
    meeting.startTime = manifest->startTime;
    double through = 0.0;
    // The autosave replaces the meeting built from the manifest. Without one, the mark stays 0 and
    // all the audio is transcribed.
    if (auto autosaved = readAutosave(spoolFolder / kAutosaveFile)) {
        meeting = std::move(autosaved->meeting);
        through = autosaved->transcribedThroughSeconds;
    }
    // What was still being previewed is transcribed again from the audio.
    std::erase_if(meeting.segments, [](const TranscriptSegment& segment) { return segment.isPreview; });

    // Its time axis: the spool starts where the earlier part of a resumed meeting ended.
    const double from = std::max(0.0, through - kOverlapSeconds);
    // From kOverlapSeconds before the mark, floored at 0: a mark of 1 s with a larger overlap
    // starts at 0.
    OpenedSide microphone = openSide(spoolFolder / RecordingSpool::kMicrophoneFile, from);
    OpenedSide others = openSide(spoolFolder / RecordingSpool::kOthersFile, from);
    // Audio that could not be read (or transcribed) is kept, never deleted.
    bool unreadable = microphone.unreadable || others.unreadable;
    // Both sides start at the recording's first moment, so the longer one gives the spooled
    // length.
    const double spooledSeconds = static_cast<double>(std::max(microphone.frames, others.frames)) / kSampleRate;

    if (microphone.decoder || others.decoder) {
        recoveryLog().info("Recovering \"{}\": transcribing {:.0f} s of its kept audio", meeting.title,
                           spooledSeconds - from);
        // The side that is missing is silence; the transcriber needs a first side.
        AudioFileDecoder& first = microphone.decoder ? *microphone.decoder : *others.decoder;
        // When only the others' side was read, it becomes the first side; this is why the loop
        // below relabels its segments.
        AudioFileDecoder* second = microphone.decoder && others.decoder ? others.decoder.get() : nullptr;
        auto transcribed = transcriber.transcribe(first, second, [&](const FileTranscriptionProgress& step) {
            if (progress && step.phase == FileTranscriptionProgress::Phase::transcribing) progress(step.fraction);
        });
        if (!transcribed) {
            recoveryLog().error("Recovery: {}", transcribed.error().description());
            unreadable = true;
        } else {
            if (!meeting.language) {
                meeting.language = transcribed->language;
                meeting.translatedToEnglish = transcribed->translatedToEnglish;
            }
            std::string before = lastWords(meeting.segments);
            // The transcriber's times start at 0 at the skip point. In a resumed meeting with 600
            // s earlier and a start at 93 s, a segment at 4 s lands at 697 s.
            const double offset = manifest->earlierSeconds + from;
            for (TranscriptSegment segment : transcribed->chunkSegments) {
                if (segment.isPreview) continue;
                if (!microphone.decoder) {
                    // Only the others' side was read, in the first place.
                    segment.channel = AudioChannel::system;
                    segment.speaker = SpeakerLabel::others();
                }
                // Only the first final segment is compared with the autosave's last words. Without
                // autosaved text, nothing is trimmed.
                if (!before.empty()) {
                    // The second before where the text ended was heard again.
                    segment.text = deduplicateChunkOverlap(before, segment.text).text;
                    before.clear();
                }
                // Segments left empty by the trimming, or by the transcriber, are dropped.
                if (isBlank(segment.text)) continue;
                segment.timestamp += offset;
                meeting.segments.push_back(std::move(segment));
            }
        }
    }
    // The decoders are done with the files before they are moved or removed.
    microphone.decoder.reset();
    others.decoder.reset();

    // Nothing to write. Unreadable audio is still kept aside; audio that was read and held no
    // speech is deleted.
    if (meeting.segments.empty() && isBlank(meeting.notes)) {
        if (unreadable) {
            outcome.keptUnreadable = SpoolRecovery::keepAside(spoolFolder);
            if (!outcome.keptUnreadable) {
                return fail(AutosaveRecoveryError{"The recording spool " + spoolFolder.string() + " cannot be read"});
            }
            return outcome;
        }
        recoveryLog().info("Recovery: nothing was said in \"{}\"; its kept audio is deleted", meeting.title);
        std::filesystem::remove_all(spoolFolder, ignored);
        return outcome;
    }
    meeting.title += AutosaveRecovery::kRecoveredSuffix;
    // The longer of the spooled audio, including the earlier part, and the last segment's time,
    // rounded up to whole seconds (3725.4 s gives 3726 s). It is used only when the autosave had
    // no end time.
    const double seconds = std::max(spooledSeconds + manifest->earlierSeconds,
                                    meeting.segments.empty() ? 0.0 : meeting.segments.back().timestamp);
    if (!meeting.endTime) {
        meeting.endTime = meeting.startTime + std::chrono::duration_cast<DateTime::duration>(
                                                  std::chrono::duration<double>(std::ceil(seconds)));
    }
    meeting.outputPath.reset();
    if (pipeline_ != nullptr) {
        // Translated text is processed as English, and so is text of unknown language.
        const std::string textLanguage = meeting.translatedToEnglish ? "en" : meeting.language.value_or("en");
        meeting.segments = pipeline_->process(std::move(meeting.segments), textLanguage);
    }

    auto written = exporter_.exportMeeting(meeting, transcriptFolder);
    // On failure the spool folder is left where it is, untouched.
    if (!written) {
        recoveryLog().error("Recovering the recorded meeting failed: {}", written.error());
        return fail(AutosaveRecoveryError{"Recovering the recorded meeting failed: " + written.error().description()});
    }
    meeting.outputPath = *written;
    // If this move fails, the folder stays in the spool root.
    if (unreadable) {
        // What could be read is written; the rest is kept for the user (and
        // not recovered again: it leaves the spool).
        outcome.keptUnreadable = SpoolRecovery::keepAside(spoolFolder);
    } else {
        // The audio is joined before the spool folder is removed. A failure to keep it is only
        // logged, and the folder is removed all the same.
        if (keepAudio) {
            auto kept = RecordingSpool::keepAudio(spoolFolder, *written, storage_);
            if (kept) {
                meeting.audioFile = kept->filename().string();
            } else {
                recoveryLog().error("Recovery: the meeting's audio could not be kept: {}", kept.error());
            }
        }
        std::filesystem::remove_all(spoolFolder, ignored);
    }
    recoveryLog().info("Recovered meeting from its kept audio: {}", meeting.title);
    outcome.meeting = std::move(meeting);
    return outcome;
}

}  // namespace quillmere

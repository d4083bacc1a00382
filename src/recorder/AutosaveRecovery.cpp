/*
 * Turns an autosave left behind by a crash into a transcript. recover reads and decodes the
 * autosave, then takes one path. An unreadable file is moved aside. A meeting whose audio is in
 * the spool has its text handed over there. An empty or already exported meeting is only cleared.
 * Otherwise the meeting is finalised, optionally passed through the whole-transcript pipeline and
 * exported. The autosave is cleared on each of these paths except the unreadable one and failures
 * to write, so a failed export leaves it for the next start. hasTranscriptStartingAt finds an
 * existing transcript by comparing start times in whole seconds with the front matter of the
 * folder's markdown files.
 */
#include "recorder/AutosaveRecovery.h"

#include "model/MeetingJson.h"
#include "platform/Log.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "recorder/RecordingSpool.h"
#include "recorder/SpoolRecovery.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptStorageService.h"

#include <algorithm>
#include <sys/stat.h>
#include <system_error>

namespace quillmere {
namespace {

const Logger& recoveryLog() {
    static const Logger log("AppState");
    return log;
}

// Rounds down to the second: 10:00:00.7 and 10:00:00.2 both become 10:00:00, so a time stored
// without fractions still matches.
DateTime wholeSeconds(DateTime time) { return std::chrono::floor<std::chrono::seconds>(time); }

// Only spaces, tabs and line breaks count as blank; empty notes are blank too.
bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// When the recording ended, as far as the autosave tells: the last time it was
// written (at most 30 s before the crash), never before the last segment.
DateTime estimatedEnd(const Meeting& meeting, const std::filesystem::path& autosave) {
    // Segment timestamps are seconds after the start. With a start of 10:00:00 and a last segment
    // at 125.5 s, the end is at least 10:02:05.5.
    DateTime end = meeting.startTime;
    for (const auto& segment : meeting.segments) {
        end = std::max(end, meeting.startTime + std::chrono::duration_cast<DateTime::duration>(
                                                    std::chrono::duration<double>(segment.timestamp)));
    }
    struct stat info {};
    // When stat fails, the estimate rests on the segments alone; a later modification time moves
    // the end forward.
    if (::stat(autosave.c_str(), &info) == 0) {
        const DateTime written{std::chrono::duration_cast<DateTime::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec))};
        end = std::max(end, written);
    }
    return end;
}

}  // namespace

AutosaveRecovery::AutosaveRecovery(const TranscriptStorageService& storage, const MarkdownExportService& exporter,
                                   const FullTranscriptPipeline* pipeline)
    : storage_(storage), exporter_(exporter), pipeline_(pipeline) {}

Result<std::optional<Meeting>, AutosaveRecoveryError> AutosaveRecovery::recover(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& spoolRoot) const {
    const auto path = folder / TranscriptStorageService::kAutosaveFileName;
    std::error_code error;
    // A missing autosave, or one whose status cannot be read, means there is nothing to recover,
    // which is a success with no meeting.
    if (!std::filesystem::is_regular_file(path, error)) return std::optional<Meeting>{};

    auto text = readFile(path);
    // A read failure leaves the file where it is, unlike a decoding failure below.
    if (!text) return fail(AutosaveRecoveryError{"Cannot read the autosave: " + text.error().description()});
    auto decoded = meetingFromJsonText(*text);
    if (!decoded) {
        // Keep what the user recorded for a person to look at; a new
        // recording would otherwise overwrite it.
        auto moved = moveAside(path, "unreadable");
        recoveryLog().error("Autosave unreadable ({}), moved aside to {}", decoded.error().description(),
                            moved ? moved->string() : std::string("(could not move it)"));
        return fail(AutosaveRecoveryError{"The autosave cannot be read: " + decoded.error().description()});
    }
    Meeting meeting = std::move(*decoded);

    if (spoolRoot) {
        const auto spool = RecordingSpool::folderFor(*spoolRoot, meeting.id);
        std::error_code missing;
        // The error-code overload does not throw; an error counts as no spool, and the meeting is
        // recovered from its text alone.
        if (std::filesystem::is_regular_file(spool / RecordingSpool::kManifestFile, missing)) {
            // Its audio goes on where its text ends: both are recovered together.
            auto moved =
                writeFileAtomically(spool / SpoolRecovery::kAutosaveFile, *text, AtomicWriteOptions::privateFile());
            if (!moved)
                return fail(
                    AutosaveRecoveryError{"Cannot keep the autosave with its audio: " + moved.error().description()});
            storage_.clearAutosave(folder);
            return std::optional<Meeting>{};
        }
    }

    // A meeting with no segments and blank notes has nothing worth a file and is only cleared.
    if (meeting.segments.empty() && isBlank(meeting.notes)) {
        storage_.clearAutosave(folder);
        return std::optional<Meeting>{};
    }
    // A crash between the export and the clearing leaves a transcript already written; clearing
    // only here keeps the meeting from being exported twice.
    if (hasTranscriptStartingAt(folder, meeting.startTime)) {
        storage_.clearAutosave(folder);
        return std::optional<Meeting>{};
    }

    meeting.title += kRecoveredSuffix;
    // A meeting whose export failed at its stop was kept here with its end.
    if (!meeting.endTime) meeting.endTime = estimatedEnd(meeting, path);
    // Cleared before the export and set again below from the path the export returns.
    meeting.outputPath.reset();
    // The file is final: the text of a chunk that was still being previewed is
    // the best there is.
    for (auto& segment : meeting.segments) segment.isPreview = false;
    if (pipeline_ != nullptr) {
        // Translated text is English; otherwise the meeting's language is used, and English when
        // none is recorded.
        const std::string textLanguage = meeting.translatedToEnglish ? "en" : meeting.language.value_or("en");
        meeting.segments = pipeline_->process(std::move(meeting.segments), textLanguage);
    }

    auto written = exporter_.exportMeeting(meeting, folder);
    // On failure the autosave is not cleared, so the next start tries again.
    if (!written) {
        recoveryLog().error("Recovering the autosaved meeting failed: {}", written.error());
        return fail(AutosaveRecoveryError{"Recovering the autosaved meeting failed: " + written.error().description()});
    }
    meeting.outputPath = *written;
    storage_.clearAutosave(folder);
    recoveryLog().info("Recovered meeting from autosave: {}", meeting.title);
    return std::optional<Meeting>{std::move(meeting)};
}

bool AutosaveRecovery::hasTranscriptStartingAt(const std::filesystem::path& folder, DateTime start) const {
    const DateTime wanted = wholeSeconds(start);
    std::error_code error;
    // Uses the error-code overloads: the first error while listing ends the loop and the answer is
    // false.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto& file = it->path();
        // Hidden files are skipped, and so is any file that is not markdown.
        if (file.extension() != ".md" || file.filename().string().starts_with(".")) continue;
        if (!it->is_regular_file(error)) continue;
        // Files whose metadata cannot be parsed are passed over rather than ending the search.
        const auto metadata = storage_.parseMetadata(file);
        if (metadata && wholeSeconds(metadata->startTime) == wanted) return true;
    }
    return false;
}

}  // namespace quillmere

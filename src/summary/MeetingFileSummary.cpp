/*
 * Turns one meeting file into a written summary. It reads the file, checks that it is valid UTF-8
 * with a transcript body, parses the transcript lines, hands them to summarizeTranscript and
 * writes the result back with writeSummarySection. Each failure becomes a MeetingFileSummaryError
 * kind, so a caller can tell a vanished, foreign, empty, cancelled or concurrently changed file
 * apart. The text read at the start goes to the writer, and after a failed write it is compared
 * with the file again to classify the failure.
 */
#include "summary/MeetingFileSummary.h"

#include "platform/FileSystem.h"
#include "platform/Utf8Text.h"
#include "summary/SummaryPrompt.h"
#include "summary/SummarySection.h"
#include "transcripts/TranscriptMarkdown.h"

namespace quillmere {

namespace {

using Kind = MeetingFileSummaryError::Kind;

MeetingFileSummaryError error(Kind kind, std::string description) { return {kind, std::move(description)}; }

}  // namespace

Result<MeetingSummary, MeetingFileSummaryError> summarizeMeetingFile(const std::filesystem::path& file,
                                                                     TextGenerator& generator, SummaryLimits limits,
                                                                     const SummaryProgress& progress,
                                                                     const std::atomic<bool>* cancel) {
    auto text = readFile(file);
    if (!text) {
        std::error_code ignored;
        // A failed read is reported as missing either way. When the path no longer exists, the
        // message says so plainly instead of passing on the reader's description; the error code
        // only keeps exists() from throwing.
        if (!std::filesystem::exists(file, ignored)) {
            return fail(error(Kind::missing, "the meeting file " + file.string() + " is gone (deleted or renamed)"));
        }
        return fail(error(Kind::missing, text.error().description()));
    }
    // A file with invalid UTF-8, or one where transcriptBodyStart finds no transcript passage, is
    // reported as not a meeting file.
    if (!isValidUtf8(*text) || !transcriptBodyStart(*text)) {
        return fail(error(Kind::notMeeting, file.string() + " is not a meeting file"));
    }
    const std::vector<TranscriptLine> lines = transcriptLines(parseMeetingText(*text, Meeting{}));
    if (lines.empty()) return fail(error(Kind::empty, "the meeting has no transcript to summarize"));

    auto summary = summarizeTranscript(lines, generator, limits, progress);
    // Cancellation is checked after the generator returns and before any write, so a cancelled run
    // leaves the file untouched even when the summary succeeded. It also takes precedence over a
    // model error.
    if (cancel != nullptr && cancel->load()) return fail(error(Kind::cancelled, "the summary was cancelled"));
    if (!summary) return fail(error(Kind::model, std::move(summary).error()));

    auto written = writeSummarySection(file, *text, *summary);
    if (!written) {
        // After a failed write the file is read again to find the cause. If it is gone, the result
        // is missing; if its content differs, it was changed meanwhile; if it is identical, the
        // write itself failed. The writer's description is kept in every case.
        auto now = readFile(file);
        if (!now) return fail(error(Kind::missing, std::move(written).error()));
        if (*now != *text) return fail(error(Kind::changed, std::move(written).error()));
        return fail(error(Kind::unwritable, std::move(written).error()));
    }
    return std::move(*summary);
}

}  // namespace quillmere

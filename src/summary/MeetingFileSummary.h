#pragma once

// Summarizes one meeting file: reads it, has the generator write the summary
// of its transcript, and puts that into the file's "## AI Summary" section —
// the one step behind the command line, the queue of the application and the
// meeting view's button.

#include "platform/Result.h"
#include "summary/MeetingSummarizer.h"
#include "summary/MeetingSummary.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace quillmere {

struct MeetingFileSummaryError {
    enum class Kind {
        missing,     // deleted or renamed
        notMeeting,  // not a meeting file Quillmere wrote
        empty,       // a meeting without a transcript passage
        model,       // the summarizer failed (or refused the model)
        changed,     // the file changed while it was summarized; nothing was written
        unwritable,  // the new file could not be written
        cancelled,
    };
    Kind kind = Kind::model;
    std::string description;  // for the user
};

// Writes the summary of the meeting at `file`. `cancel`, when given and set,
// stops before the file is written (the generator is expected to watch it
// too, to stop a request in progress).
Result<MeetingSummary, MeetingFileSummaryError> summarizeMeetingFile(const std::filesystem::path& file,
                                                                     TextGenerator& generator,
                                                                     SummaryLimits limits = {},
                                                                     const SummaryProgress& progress = {},
                                                                     const std::atomic<bool>* cancel = nullptr);

}  // namespace quillmere

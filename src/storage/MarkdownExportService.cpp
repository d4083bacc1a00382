#include "storage/MarkdownExportService.h"

#include "platform/Log.h"
#include "storage/TranscriptMarkdown.h"

#include <unistd.h>

namespace quillmere {

namespace {
const Logger& exportLog() {
    static const Logger log("Export");
    return log;
}

// The folder's own limit (some encrypting file systems allow far fewer than 255 bytes).
size_t maxNameBytes(const std::filesystem::path& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}
}  // namespace

Result<std::filesystem::path, FileError> MarkdownExportService::exportMeeting(const Meeting& meeting,
                                                                            const std::filesystem::path& folder) const {
    ensureDirectoryExists(folder);
    const auto location =
        folder / transcriptFileName(meeting.title, meeting.startTime, formatters_, maxNameBytes(folder));
    auto written = writeFileAtomically(location, quillmere::buildMarkdown(meeting));
    if (!written) return fail(std::move(written).error());
    exportLog().info("Exported transcript to: {}", location.string());
    return location;
}

std::string MarkdownExportService::buildMarkdown(const Meeting& meeting) const {
    return quillmere::buildMarkdown(meeting);
}

}  // namespace quillmere

#include "transcripts/MarkdownExportService.h"

#include "platform/Log.h"
#include "transcripts/TranscriptMarkdown.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {

namespace {
const Logger& exportLog() {
    static const Logger log("Export");
    return log;
}

// Whether `file` is the earlier export of `meeting`: the very file this
// meeting was written to before (its identity is that path, never its start
// time: two meetings may start in the same second), and still a regular file.
bool isOwnFile(const std::filesystem::path& file, const Meeting& meeting) {
    if (!meeting.outputPath || *meeting.outputPath != file) return false;
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder's own limit (some encrypting file systems allow far fewer than 255 bytes).
size_t maxNameBytes(const std::filesystem::path& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}
}  // namespace

Result<std::filesystem::path, FileError> MarkdownExportService::exportMeeting(
    const Meeting& meeting, const std::filesystem::path& folder) const {
    ensureDirectoryExists(folder);
    const std::string text = quillmere::buildMarkdown(meeting);
    const size_t nameLimit = maxNameBytes(folder);
    std::filesystem::path location;
    for (unsigned number = 1;; ++number) {
        location = folder / transcriptFileName(meeting.title, meeting.startTime, formatters_, nameLimit, number);
        struct stat info {};
        const bool taken = ::lstat(location.c_str(), &info) == 0;
        const bool own = taken && isOwnFile(location, meeting);
        if (taken && !own) {
            // Another meeting's file, or anything else: try the next name.
            if (number < kMaxNumberedNames) continue;
            return fail(FileError{location, EEXIST, "create"});
        }
        AtomicWriteOptions options;
        options.replaceExisting = own;
        auto written = writeFileAtomically(location, text, options);
        if (written) break;
        // Another writer took the name in the meantime.
        if (written.error().code == EEXIST && !own && number < kMaxNumberedNames) continue;
        return fail(std::move(written).error());
    }
    exportLog().info("Exported transcript to: {}", location.string());
    return location;
}

std::string MarkdownExportService::buildMarkdown(const Meeting& meeting) const {
    return quillmere::buildMarkdown(meeting);
}

}  // namespace quillmere

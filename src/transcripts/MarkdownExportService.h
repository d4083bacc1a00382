#pragma once

// Writes a finished meeting as its transcript file into the transcript folder.

#include "model/DateFormatters.h"
#include "model/Meeting.h"
#include "platform/FileSystem.h"
#include "platform/Result.h"

#include <filesystem>
#include <string>

namespace quillmere {

class MarkdownExportService {
public:
    // How many numbered names an export tries before it gives up.
    static constexpr unsigned kMaxNumberedNames = 99;

    // `formatters` must outlive the service; it supplies the local time of the file name.
    explicit MarkdownExportService(const DateFormatters& formatters) : formatters_(formatters) {}

    // Creates the folder when needed and writes the file atomically. A file of
    // the same name is replaced only when it is this meeting's own: the file
    // its `outputPath` names (an earlier export of this very meeting). Another
    // meeting's file, even one started in the same second, or any other file
    // is left alone and the name gets " (2)", " (3)", ... instead.
    // Returns the file's location or the file system's error; the meeting
    // itself is never changed.
    Result<std::filesystem::path, FileError> exportMeeting(const Meeting& meeting,
                                                           const std::filesystem::path& folder) const;

    std::string buildMarkdown(const Meeting& meeting) const;

private:
    const DateFormatters& formatters_;
};

}  // namespace quillmere

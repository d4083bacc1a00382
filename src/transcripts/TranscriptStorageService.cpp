/*
 * Reads, lists and rewrites the meeting transcript files of a folder, plus the JSON autosave
 * beside them. Every read goes through readRegularFile, which refuses anything but a regular file,
 * and text that is not valid UTF-8 counts as unreadable. Listing stats the folder's markdown
 * entries, sorts them newest first and parses only each file's first kMetadataPrefixBytes into a
 * Meeting. Edits read the whole file, transform its text with the TranscriptMarkdown replacers and
 * write the result with writeFileAtomically.
 */
#include "transcripts/TranscriptStorageService.h"

#include "model/MeetingJson.h"
#include "platform/Directory.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Utf8Text.h"
#include "transcripts/TranscriptMarkdown.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {

namespace {

// Built on first use and shared by every method here.
const Logger& storageLog() {
    static const Logger log("Storage");
    return log;
}

// Reads a regular file, all of it or its first `limit` bytes. Opening does not
// block, so a FIFO or device named like a transcript cannot hang the caller.
// `modified`, when given, receives the file's modification time.
Result<std::string, FileError> readRegularFile(const std::filesystem::path& path,
                                               std::optional<size_t> limit = std::nullopt,
                                               timespec* modified = nullptr) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) return fail(FileError{path, errno, "open"});
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(FileError{path, errno, "read"});
    // A directory reports EISDIR; a FIFO, device or socket reports EINVAL.
    if (!S_ISREG(info.st_mode)) return fail(FileError{path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL, "read"});
    if (modified != nullptr) *modified = info.st_mtim;
    std::string data;
    const size_t wanted = limit.value_or(std::numeric_limits<size_t>::max());
    // One byte over the reported size lets a single pass fill the file and the next read return 0.
    // A 100-byte file with no limit gets 101 bytes; a 10 000-byte file read with a 4 096 limit
    // gets 4 096.
    data.resize(std::min(wanted, static_cast<size_t>(info.st_size) + 1));
    size_t filled = 0;
    while (filled < wanted) {
        // A file that grew since fstat, or reported size 0, fills the buffer early; it then
        // doubles, at least to 4 096 bytes, but never past `wanted`.
        if (filled == data.size()) data.resize(std::min(wanted, std::max<size_t>(data.size() * 2, 4096)));
        const ssize_t count = ::read(file.get(), data.data() + filled, data.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(FileError{path, errno, "read"});
        }
        if (count == 0) break;
        filled += static_cast<size_t>(count);
    }
    // Drops the unfilled tail, including the spare byte.
    data.resize(filled);
    return data;
}

// Adds the seconds and nanoseconds of a stat time, then truncates the sum to DateTime's tick.
DateTime wallTime(const timespec& time) {
    return DateTime(std::chrono::duration_cast<DateTime::duration>(std::chrono::seconds(time.tv_sec) +
                                                                   std::chrono::nanoseconds(time.tv_nsec)));
}

// True when `target`, a path resolved without links, lies inside `folder` (also resolved).
bool isInside(const std::filesystem::path& target, const std::filesystem::path& folder) {
    // Compares components in step. Folder /a/b holds /a/b/c.md. It does not hold /a/bc, because
    // "bc" differs from "b", and it does not hold /a/b itself, because `t` runs out.
    auto t = target.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++t) {
        if (f->empty()) continue;  // a trailing separator
        if (t == target.end() || *t != *f) return false;
    }
    return t != target.end();
}

// The extension must be exactly "md" after a dot that is not the first character: "x.md" passes,
// while ".md", "x.MD" and "md" do not.
bool hasMarkdownExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

using ListedFile = TranscriptStorageService::ListedFile;

// Compares modification times by seconds first, then nanoseconds.
bool newerFirst(const ListedFile& a, const ListedFile& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
}

}  // namespace

std::optional<std::vector<ListedFile>> TranscriptStorageService::listMarkdownFiles(
    const std::filesystem::path& folder) const {
    struct stat folderInfo {};
    // A folder that does not exist yet, or a path through a non-directory, means no meetings
    // rather than an error. Other stat failures are left to Directory::open to report.
    if (::stat(folder.c_str(), &folderInfo) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return std::vector<ListedFile>{};
    }
    auto directory = Directory::open(folder);
    if (!directory) {
        storageLog().error("Failed to load recent meetings: {}", FileError{folder, directory.error().code, "list"});
        return std::nullopt;
    }
    // Resolved at most once, and only when an entry turns out to be a symbolic link.
    std::optional<std::filesystem::path> resolvedFolder;  // asked for by the first link only
    // Dates come from the directory handle right away, before any file is opened.
    std::vector<ListedFile> files;
    while (const auto name = directory->next()) {
        // Hidden entries and names without the .md extension are never stat'ed.
        if (name->empty() || name->front() == '.' || !hasMarkdownExtension(*name)) continue;
        ListedFile file{std::string(*name), {}, {}, 0, 0};
        struct stat info {};
        // Examines the entry itself first, so a link is seen as a link.
        if (::fstatat(directory->fd(), file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            // A link is listed only while it leads to a file in this folder.
            std::error_code error;
            if (!resolvedFolder) resolvedFolder = std::filesystem::canonical(folder, error);
            const auto target = std::filesystem::canonical(folder / file.name, error);
            // Skipped when either path cannot be resolved or the target resolves outside the
            // resolved folder.
            if (error || resolvedFolder->empty() || !isInside(target, *resolvedFolder)) continue;
            // Follows the link, so the size, times and inode listed are the target's.
            if (::fstatat(directory->fd(), file.name.c_str(), &info, 0) != 0) continue;
        }
        // Directories, FIFOs and other non-regular targets are dropped here.
        if (!S_ISREG(info.st_mode)) continue;
        file.modified = info.st_mtim;
        file.statusChanged = info.st_ctim;
        file.size = static_cast<std::int64_t>(info.st_size);
        file.inode = static_cast<std::uint64_t>(info.st_ino);
        files.push_back(std::move(file));
    }
    // A read error partway through fails the whole listing instead of returning part of it.
    if (directory->readError() != 0) {
        storageLog().error("Failed to load recent meetings: {}", FileError{folder, directory->readError(), "list"});
        return std::nullopt;
    }
    // Newest first; stable, so entries with equal times keep directory order.
    std::stable_sort(files.begin(), files.end(), newerFirst);
    return files;
}

// The file's own modification time dates a meeting whose front matter has no readable date. Files
// that are plainly not meetings yield nullopt.
std::optional<Meeting> TranscriptStorageService::readListedMeeting(const std::filesystem::path& file) const {
    timespec modified{};
    auto prefix = readRegularFile(file, kMetadataPrefixBytes, &modified);
    if (!prefix) return std::nullopt;
    return parseListedMetadataBytes(*prefix, file, wallTime(modified));
}

std::vector<Meeting> TranscriptStorageService::loadMeetings(const std::filesystem::path& folder) const {
    return loadListed(folder, std::numeric_limits<size_t>::max());
}

std::vector<Meeting> TranscriptStorageService::loadRecentMeetings(const std::filesystem::path& folder) const {
    return loadListed(folder, kRecentMeetingsLimit);
}

// `limit` counts files read, not meetings kept. Files that fail to parse still use up the budget,
// so fewer than `limit` meetings can come back even when more exist.
std::vector<Meeting> TranscriptStorageService::loadListed(const std::filesystem::path& folder, size_t limit) const {
    const auto files = listMarkdownFiles(folder);
    if (!files) return {};
    std::vector<Meeting> meetings;
    const size_t count = std::min(files->size(), limit);
    meetings.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (auto meeting = readListedMeeting(folder / (*files)[i].name)) meetings.push_back(std::move(*meeting));
    }
    return meetings;
}

// Unlike readListedMeeting, this keeps any file with front matter; the modification time only
// fills in a missing start time.
std::optional<Meeting> TranscriptStorageService::parseMetadata(const std::filesystem::path& file) const {
    timespec modified{};
    auto prefix = readRegularFile(file, kMetadataPrefixBytes, &modified);
    if (!prefix) return std::nullopt;
    return parseMetadataBytes(*prefix, file, wallTime(modified));
}

// Reads the file twice: first the prefix for metadata, then the whole text. When the second read
// fails or is not UTF-8, the metadata comes back without segments rather than nullopt.
std::optional<Meeting> TranscriptStorageService::loadMeetingWithSegments(const std::filesystem::path& file) const {
    auto metadata = parseMetadata(file);
    if (!metadata) return std::nullopt;
    auto text = readRegularFile(file);
    if (!text || !isValidUtf8(*text)) return metadata;
    return parseMeetingText(*text, std::move(*metadata));
}

// Returns an empty string both when the section is absent and when the file cannot be read.
std::string TranscriptStorageService::parseNotes(const std::filesystem::path& file) const {
    auto text = readRegularFile(file);
    if (!text || !isValidUtf8(*text)) return {};
    return sectionText(*text, "## Notes");
}

std::string TranscriptStorageService::parseSummary(const std::filesystem::path& file) const {
    auto text = readRegularFile(file);
    if (!text || !isValidUtf8(*text)) return {};
    return sectionText(*text, "## AI Summary");
}

// The save result is discarded, so failures only reach the log.
void TranscriptStorageService::updateNotes(const Meeting& meeting, std::string_view notes) const {
    (void)writeNotes(meeting, std::nullopt, notes);
}

std::optional<MeetingFileContent> TranscriptStorageService::readMeetingContent(
    const std::filesystem::path& file) const {
    auto text = readRegularFile(file);
    if (!text || !isValidUtf8(*text)) return std::nullopt;
    return meetingFileContent(*text);
}

TranscriptStorageService::NotesSave TranscriptStorageService::updateNotesIfUnchanged(const Meeting& meeting,
                                                                                     std::string_view expected,
                                                                                     std::string_view notes) const {
    return writeNotes(meeting, expected, notes);
}

// With `expected` nullopt the notes are written unconditionally. Otherwise the file's current
// notes, trimmed as sectionText trims them, must equal trimmed `expected`, or the file is left
// alone and `fileNotes` carries what the file now holds. A read or write failure returns `save`
// with its outcome as constructed.
TranscriptStorageService::NotesSave TranscriptStorageService::writeNotes(const Meeting& meeting,
                                                                         std::optional<std::string_view> expected,
                                                                         std::string_view notes) const {
    NotesSave save;
    if (!meeting.outputPath) return save;
    const auto& path = *meeting.outputPath;
    auto text = readRegularFile(path);
    if (!text || !isValidUtf8(*text)) {
        storageLog().error("updateNotes: could not read file at {}", path.string());
        return save;
    }
    save.fileNotes = sectionText(*text, "## Notes");
    if (expected && save.fileNotes != trimWhitespaceAndNewlines(*expected)) {
        storageLog().info("updateNotes: the notes in {} changed since they were read; not overwritten", path.string());
        save.outcome = NotesSave::Outcome::conflict;
        return save;
    }
    const std::string updated = replacingNotesSection(*text, notes);
    // Identical text is reported as written without touching the file.
    if (updated != *text) {
        auto written = writeFileAtomically(path, updated);
        if (!written) {
            storageLog().error("updateNotes: write failed: {}", written.error());
            return save;
        }
        // Re-read from the written text so the caller sees the notes as stored, trimmed.
        save.fileNotes = sectionText(updated, "## Notes");
    }
    save.outcome = NotesSave::Outcome::written;
    return save;
}

// Does nothing when the file cannot be read or has no "title:" line; the write result is
// discarded.
void TranscriptStorageService::rewriteTitle(const std::filesystem::path& file, std::string_view title) const {
    auto text = readRegularFile(file);
    if (!text || !isValidUtf8(*text)) return;
    auto rewritten = replacingTitleLine(*text, title);
    if (!rewritten) return;
    (void)writeFileAtomically(file, *rewritten);
}

// True only when the audio line was placed and the atomic write succeeded.
bool TranscriptStorageService::recordAudioFile(const std::filesystem::path& file, std::string_view audioFile) const {
    auto text = readRegularFile(file);
    if (!text || !isValidUtf8(*text)) return false;
    auto rewritten = replacingAudioLine(*text, audioFile);
    if (!rewritten) return false;
    return writeFileAtomically(file, *rewritten).ok();
}

// Serializes the meeting as JSON, indented two spaces, optionally with how far transcription got.
// It writes to kAutosaveFileName as a private file. Any exception from encoding, or a failed
// write, is logged and returns false.
bool TranscriptStorageService::autosave(const Meeting& meeting, const std::filesystem::path& folder,
                                        std::optional<double> transcribedThroughSeconds) const {
    // Its result is not checked; a missing folder surfaces as a failed write below.
    ensureDirectoryExists(folder);
    std::string encoded;
    try {
        nlohmann::json json = toJson(meeting);
        if (transcribedThroughSeconds) json[std::string(kTranscribedThroughKey)] = *transcribedThroughSeconds;
        // Text that is not UTF-8 (a recognizer can cut a character) must not
        // cost the whole crash-safety copy: it is written as U+FFFD.
        encoded = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& error) {
        storageLog().error("Autosave failed: {}", std::string(error.what()));
        return false;
    }
    auto written = writeFileAtomically(folder / kAutosaveFileName, encoded, AtomicWriteOptions::privateFile());
    if (!written) {
        storageLog().error("Autosave failed: {}", written.error());
        return false;
    }
    return true;
}

void TranscriptStorageService::clearAutosave(const std::filesystem::path& folder) const {
    const auto path = folder / kAutosaveFileName;
    // Any failure is logged as an error, including a file that was already gone.
    if (::unlink(path.c_str()) != 0) storageLog().error("clearAutosave: {}", FileError{path, errno, "delete"});
}

// The qualified name reaches the free function; unqualified, the call would resolve to this member
// and recurse.
void TranscriptStorageService::ensureDirectoryExists(const std::filesystem::path& folder) {
    quillmere::ensureDirectoryExists(folder);
}

}  // namespace quillmere

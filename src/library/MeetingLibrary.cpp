/*
 * Implements the library's listing and file operations. The constructor wires an optional folder
 * watch and the folder setting, and both lead to reloadRecentMeetings. Each listing runs on the
 * file worker and ends in setMeetings on the loop, which rebuilds the path index and the id pairs
 * for relistedId. Changes that arrive while listings are in flight fold into a single later
 * listing through pendingListings_ and relistWhenDone_. The trash, restore, rename, read and copy
 * operations queue their work through onFileWorker; most successful writes end by listing again.
 */
#include "library/MeetingLibrary.h"

#include "library/MeetingListing.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "settings/MeetingConfiguration.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quillmere {
namespace {

const Logger log("Storage");

// Steady-clock milliseconds since `started`, used only for the timing in the listing log lines.
std::int64_t millisecondsSince(std::chrono::steady_clock::time_point started) {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace

// listing_ reads services_.storage, so it depends on services_ being declared, and so initialized,
// before listing_.
MeetingLibrary::MeetingLibrary(Services services)
    : services_(std::move(services)), listing_(std::make_shared<MeetingListing>(services_.storage)) {
    if (services_.watcher != nullptr) {
        folderWatch_ =
            std::make_unique<TranscriptFolderWatch>(TranscriptFolderWatch::Services{services_.loop, *services_.watcher},
                                                    [this](const FolderChange& change) { folderChanged(change); });
        folderWatch_->setFolder(services_.config.outputDirectory.get());
    }
    // A new folder makes every per-file change meaningless, so observers get one notice with
    // `everything` set. The list is read again only if a listing had already been asked for.
    folderSetting_ = services_.config.outputDirectory.observe([this](const std::filesystem::path&) {
        if (folderWatch_) folderWatch_->setFolder(services_.config.outputDirectory.get());
        if (hasMeetingsBeenLoaded_) reloadRecentMeetings();
        FolderChange change;
        change.everything = true;
        folderObservers_.notify(change);
    });
}

// Ending the lifetime first stops guarded `done` callbacks that are still queued on the loop from
// touching this object.
MeetingLibrary::~MeetingLibrary() { lifetime_.end(); }

// The new index is built beside the old byPath_ and meetings_ so each file's old id can still be
// read before both are replaced. Meetings without a path are neither indexed nor paired. For a
// repeated path, emplace keeps the first index. Example: a.md was index 2 with id X and is now
// index 0 with id Y, giving byPath["a.md"] = 0 and the pair (X, Y).
void MeetingLibrary::setMeetings(std::vector<Meeting> meetings) {
    relisted_.clear();
    std::unordered_map<std::string, size_t> byPath;
    byPath.reserve(meetings.size());
    for (size_t i = 0; i < meetings.size(); ++i) {
        const Meeting& now = meetings[i];
        if (!now.outputPath) continue;
        byPath.emplace(now.outputPath->native(), i);
        if (auto before = byPath_.find(now.outputPath->native()); before != byPath_.end()) {
            relisted_.emplace_back(meetings_[before->second].id, now.id);
        }
    }
    meetings_ = std::move(meetings);
    byPath_ = std::move(byPath);
    // The first min(size, 20) entries: 35 meetings give 20, and 7 give 7.
    const auto recentCount = std::min(meetings_.size(), kRecentMeetingsLimit);
    recent_.assign(meetings_.begin(), meetings_.begin() + static_cast<std::ptrdiff_t>(recentCount));
    observers_.notify(Property::recentMeetings);
}

const Meeting* MeetingLibrary::meetingAt(const std::filesystem::path& file) const {
    const auto found = byPath_.find(file.native());
    return found == byPath_.end() ? nullptr : &meetings_[found->second];
}

// Linear scan of the pairs; the first match wins.
std::optional<Uuid> MeetingLibrary::relistedId(const Uuid& before) const {
    for (const auto& [then, now] : relisted_) {
        if (then == before) return now;
    }
    return std::nullopt;
}

void MeetingLibrary::loadRecentMeetingsIfNeeded() {
    if (hasMeetingsBeenLoaded_) return;
    reloadRecentMeetings();
}

// The flag is set before the job runs so that folderChanged starts counting changes at once. The
// worker lambda captures the shared listing and a copy of the folder, never `this`, so it stays
// valid even if the library is gone.
void MeetingLibrary::reloadRecentMeetings(std::function<void()> done) {
    hasMeetingsBeenLoaded_ = true;
    ++pendingListings_;
    onFileWorker(
        [listing = listing_, folder = services_.config.outputDirectory.get()] {
            const auto started = std::chrono::steady_clock::now();
            auto meetings = listing->list(folder);
            log.info("Listed {} meetings in {} ms", static_cast<std::int64_t>(meetings.size()),
                     millisecondsSince(started));
            return meetings;
        },
        [this, done = std::move(done)](std::vector<Meeting> meetings) {
            // Decremented before setMeetings so the relist check below sees this listing as
            // finished.
            --pendingListings_;
            // The observers (the sidebar) take the new list right here, on the loop.
            const auto started = std::chrono::steady_clock::now();
            const auto count = static_cast<std::int64_t>(meetings.size());
            setMeetings(std::move(meetings));
            log.info("Showed {} meetings in {} ms", count, millisecondsSince(started));
            if (done) done();
            // Only the last in-flight listing starts the follow-up, so several overlapping
            // listings trigger one extra listing, not one each.
            if (relistWhenDone_ && pendingListings_ == 0) {
                relistWhenDone_ = false;
                reloadRecentMeetings();
            }
        });
}

// Before the first listing there is no list to refresh; observers are still told. Three changes
// during one listing lead to one more listing, not three.
void MeetingLibrary::folderChanged(const FolderChange& change) {
    if (hasMeetingsBeenLoaded_) {
        if (pendingListings_ > 0) {
            // One more listing after those on their way takes in all that comes meanwhile.
            relistWhenDone_ = true;
        } else {
            reloadRecentMeetings();
        }
    }
    folderObservers_.notify(change);
}

// Checks run in order: no file, then no trash, then in use. The first failing check gives the
// message.
std::optional<std::string> MeetingLibrary::refusalToTrash(const Meeting& meeting) const {
    if (!meeting.outputPath) return "This meeting has no file to delete.";
    if (services_.trash == nullptr) return "Meetings cannot be deleted here.";
    if (inUse_ && inUse_(*meeting.outputPath)) {
        return "\"" + meeting.title + "\" is being recorded; stop the recording before deleting it.";
    }
    return std::nullopt;
}

namespace {

// The transcript to the trash, then its audio; the transcript back when the audio cannot follow.
MeetingLibrary::TrashResult trashMeetingFiles(Trash& trash, const Meeting& meeting) {
    // The transcript goes first. Its TrashedFile stays at the front so it can be restored if the
    // audio move fails.
    TrashedMeeting trashed{meeting.title, {}};
    auto transcript = trash.moveToTrash(*meeting.outputPath);
    if (!transcript) return fail(transcript.error().description());
    trashed.files.push_back(std::move(*transcript));
    if (meeting.audioFile && !meeting.audioFile->empty()) {
        // The audio name is resolved next to the transcript.
        const std::filesystem::path audio = meeting.outputPath->parent_path() / *meeting.audioFile;
        std::error_code error;
        // The audio is named by the file; only a plain name in the same folder is ours to move.
        const bool plainName = std::filesystem::path(*meeting.audioFile).filename() == *meeting.audioFile;
        // symlink_status counts a link as present even if its target is gone. A missing audio file
        // is skipped, not treated as a failure.
        if (plainName &&
            std::filesystem::symlink_status(audio, error).type() != std::filesystem::file_type::not_found) {
            auto moved = trash.moveToTrash(audio);
            if (!moved) {
                // Whether or not the restore works, the result reports the audio's error. A failed
                // restore is only logged.
                if (auto back = trash.restore(trashed.files.front()); !back) {
                    log.error("Could not put {} back after its audio stayed: {}", meeting.outputPath->string(),
                              back.error().description());
                }
                return fail(moved.error().description());
            }
            trashed.files.push_back(std::move(*moved));
        }
    }
    log.info("Moved \"{}\" to the trash ({} files)", meeting.title, static_cast<std::int64_t>(trashed.files.size()));
    return trashed;
}

}  // namespace

// A refusal reaches `done` right away, on the caller's thread, and no job is queued. The meeting
// is copied into the job by value.
void MeetingLibrary::moveToTrash(const Meeting& meeting, std::function<void(const TrashResult&)> done) {
    if (auto refusal = refusalToTrash(meeting)) {
        const TrashResult refused = fail(*refusal);
        done(refused);
        return;
    }
    onFileWorker([trash = services_.trash, meeting] { return trashMeetingFiles(*trash, meeting); },
                 [this, done = std::move(done)](const TrashResult& result) {
                     if (result) reloadRecentMeetings();
                     done(result);
                 });
}

// Runs on the calling thread instead of being queued behind the file worker's jobs.
MeetingLibrary::TrashResult MeetingLibrary::moveToTrashNow(const Meeting& meeting) {
    if (auto refusal = refusalToTrash(meeting)) return fail(*refusal);
    auto result = trashMeetingFiles(*services_.trash, meeting);
    if (result) reloadRecentMeetings();
    return result;
}

// Every file is tried even after one fails, and only the first failure is reported. The list is
// read again in any case, because some files may have come back.
void MeetingLibrary::restoreFromTrash(const TrashedMeeting& trashed,
                                      std::function<void(const std::optional<std::string>&)> done) {
    if (services_.trash == nullptr) {
        done(std::string("Nothing can be restored here."));
        return;
    }
    onFileWorker(
        [trash = services_.trash, trashed]() -> std::optional<std::string> {
            std::optional<std::string> failure;
            for (const TrashedFile& file : trashed.files) {
                if (auto back = trash->restore(file); !back && !failure) failure = back.error().description();
            }
            return failure;
        },
        [this, done = std::move(done)](const std::optional<std::string>& failure) {
            reloadRecentMeetings();
            done(failure);
        });
}

// A meeting without a file still reports true, so the list is read again. The read check keeps an
// unreadable file untouched.
void MeetingLibrary::renameCompletedMeeting(const Meeting& meeting, const std::string& newTitle) {
    const TranscriptStorageService& storage = services_.storage;
    onFileWorker(
        [&storage, file = meeting.outputPath, newTitle] {
            if (!file) return true;
            // An unreadable file changes nothing, not even the list.
            if (!readFile(*file).ok()) return false;
            storage.rewriteTitle(*file, newTitle);
            return true;
        },
        [this](bool readable) {
            if (readable) reloadRecentMeetings();
        });
}

// Neither reads the list again nor reports back.
void MeetingLibrary::rewriteTitle(const std::filesystem::path& file, const std::string& title) {
    const TranscriptStorageService& storage = services_.storage;
    onFileWorker([&storage, file, title] { storage.rewriteTitle(file, title); }, [] {});
}

void MeetingLibrary::revealMeeting(const Meeting& meeting) {
    if (meeting.outputPath && services_.revealer != nullptr) services_.revealer->reveal(*meeting.outputPath);
}

void MeetingLibrary::readMeeting(const std::filesystem::path& file, std::function<void(std::optional<Meeting>)> done) {
    const TranscriptStorageService& storage = services_.storage;
    onFileWorker([&storage, file] { return storage.loadMeetingWithSegments(file); }, std::move(done));
}

void MeetingLibrary::readContent(const std::filesystem::path& file,
                                 std::function<void(std::optional<MeetingFileContent>)> done) {
    const TranscriptStorageService& storage = services_.storage;
    onFileWorker([&storage, file] { return storage.readMeetingContent(file); }, std::move(done));
}

void MeetingLibrary::updateNotesIfUnchanged(const Meeting& meeting, std::string expected, std::string notes,
                                            std::function<void(const TranscriptStorageService::NotesSave&)> done) {
    const TranscriptStorageService& storage = services_.storage;
    onFileWorker([&storage, meeting, expected = std::move(expected),
                  notes = std::move(notes)] { return storage.updateNotesIfUnchanged(meeting, expected, notes); },
                 std::move(done));
}

// Reads the whole source, then writes the target atomically. It stops at the first error and
// returns that error's description.
void MeetingLibrary::saveCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                              std::function<void(const std::optional<std::string>&)> done) {
    onFileWorker(
        [source, target]() -> std::optional<std::string> {
            auto text = readFile(source);
            if (!text) return text.error().description();
            auto written = writeFileAtomically(target, *text);
            if (!written) return written.error().description();
            return std::nullopt;
        },
        std::move(done));
}

}  // namespace quillmere

#pragma once

// The transcript folder as the application sees it: every meeting in it
// (listed at start, again after each change), the rename of a finished
// meeting, moving one to the trash and back, showing its file, and the reads
// and writes a listed meeting's views and a resume need.
//
// Every file access runs on the one file worker (`fileWork`), one job at a
// time and in order, so a listing never overtakes a rename queued before it;
// results come back on the main loop while the library lives. Main loop only.
//
// The library needs no recording: it is handed the transcript folder's
// settings, the storage and the file worker, and tells its observers when the
// list changes. Given a directory watcher it watches the folder (and the next
// one chosen) and lists again what other programs change there; whoever keeps
// something per file (a search index) observes those changes through
// observeFolderChanges(). A listing reads again only the files that changed,
// so an unchanged file keeps its meeting's id; whoever keeps a meeting
// selected by id asks relistedId() on each notice.

#include "library/FileRevealer.h"
#include "library/TranscriptFolderWatch.h"
#include "model/Meeting.h"
#include "platform/DirectoryWatcher.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "platform/Subscription.h"
#include "platform/Trash.h"
#include "platform/WorkerPool.h"
#include "transcripts/TranscriptStorageService.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillmere {

class MeetingConfiguration;
class MeetingListing;

// A meeting moved to the trash: its file and its kept audio, for the undo.
struct TrashedMeeting {
    std::string title;
    std::vector<TrashedFile> files;
};

class MeetingLibrary {
public:
    // The list changed (meetings() and recentMeetings()).
    enum class Property { recentMeetings };

    struct Services {
        MainLoop& loop;
        MeetingConfiguration& config;  // the transcript folder (watched for another choice)
        const TranscriptStorageService& storage;
        // The desktop's file browser; none (headless): reveal does nothing.
        FileRevealer* revealer = nullptr;
        // Runs the file work one job at a time, in order, off the main loop;
        // empty: on the loop.
        Executor fileWork = {};
        // Watches the transcript folder; none: the list changes only when asked to list again.
        DirectoryWatcher* watcher = nullptr;
        // Where deleted meetings go; none: they cannot be deleted.
        Trash* trash = nullptr;
    };

    // The tray and the API's default list: the newest meetings only.
    static constexpr size_t kRecentMeetingsLimit = 20;

    explicit MeetingLibrary(Services services);
    ~MeetingLibrary();
    MeetingLibrary(const MeetingLibrary&) = delete;
    MeetingLibrary& operator=(const MeetingLibrary&) = delete;

    // Told after each change, on the main loop.
    Subscription observe(std::function<void(const Property&)> observer) {
        return observers_.subscribe(std::move(observer));
    }

    // Every meeting in the transcript folder, newest first.
    const std::vector<Meeting>& meetings() const { return meetings_; }
    // The newest of them (at most kRecentMeetingsLimit).
    const std::vector<Meeting>& recentMeetings() const { return recent_; }
    // The listed meeting of `file`; nullptr when it is not listed.
    const Meeting* meetingAt(const std::filesystem::path& file) const;
    // Replaces the list (every time: meetings have no equality).
    void setMeetings(std::vector<Meeting> meetings);
    // The id the latest list gave the file that `before` named in the list it
    // replaced; nullopt when that file is not listed any more (or had none).
    std::optional<Uuid> relistedId(const Uuid& before) const;

    // What other programs changed in the transcript folder, a burst at a
    // time, once the list shows it; "everything" when another folder was
    // chosen or events were lost. On the main loop.
    Subscription observeFolderChanges(std::function<void(const FolderChange&)> observer) {
        return folderObservers_.subscribe(std::move(observer));
    }
    bool isWatchingFolder() const { return folderWatch_ && folderWatch_->isWatching(); }

    // True once a listing was asked for; true while one is on its way.
    bool hasMeetingsBeenLoaded() const { return hasMeetingsBeenLoaded_; }
    bool isLoading() const { return pendingListings_ > 0; }
    void loadRecentMeetingsIfNeeded();
    // `done` runs once recentMeetings holds the new list.
    void reloadRecentMeetings(std::function<void()> done = {});

    // A finished meeting's title in its file; the list is read again unless
    // the file cannot be read (then nothing changes).
    void renameCompletedMeeting(const Meeting& meeting, const std::string& newTitle);
    // The title line of a file (the recording's, once written); the file name stays.
    void rewriteTitle(const std::filesystem::path& file, const std::string& title);
    void revealMeeting(const Meeting& meeting);

    // Tells whether a file is in use (the meeting being recorded or resumed):
    // such a meeting cannot be deleted.
    void setInUseCheck(std::function<bool(const std::filesystem::path&)> inUse) { inUse_ = std::move(inUse); }
    // Moves the meeting's file and its kept audio to the trash, then lists
    // again. Refused (with the reason, for the user) for a meeting in use,
    // without a file, or when the trash refuses; when the audio cannot follow,
    // the transcript comes back and nothing is deleted. The file work runs
    // on the file worker, `done` on the main loop.
    using TrashResult = Result<TrashedMeeting, std::string>;
    void moveToTrash(const Meeting& meeting, std::function<void(const TrashResult&)> done);
    // The same at once, on the calling thread (the API, whose answer cannot wait).
    TrashResult moveToTrashNow(const Meeting& meeting);
    // Puts the files back (the undo), then lists again; done(nullopt) or done(the reason).
    void restoreFromTrash(const TrashedMeeting& trashed, std::function<void(const std::optional<std::string>&)> done);

    // The reads and writes of one meeting's file; `done` runs on the main loop.
    // Metadata, segments and notes (a resume); nullopt when unreadable.
    void readMeeting(const std::filesystem::path& file, std::function<void(std::optional<Meeting>)> done);
    // What the meeting view shows; nullopt when unreadable.
    void readContent(const std::filesystem::path& file, std::function<void(std::optional<MeetingFileContent>)> done);
    // The notes, only while the file still holds `expected`.
    void updateNotesIfUnchanged(const Meeting& meeting, std::string expected, std::string notes,
                                std::function<void(const TranscriptStorageService::NotesSave&)> done);
    // A copy of `source` at `target`; done(nullopt) or done(the reason it failed).
    void saveCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                  std::function<void(const std::optional<std::string>&)> done);

    // Runs `work` on the file worker, then `done(result)` on the main loop
    // while the library lives.
    template <class Work, class Done>
    void onFileWorker(Work work, Done done) {
        static const Executor onTheLoop = [](std::function<void()> job) { job(); };
        runThenOnLoop(services_.fileWork ? services_.fileWork : onTheLoop, services_.loop, std::move(work),
                      lifetime_.guard(std::move(done)));
    }

private:
    void folderChanged(const FolderChange& change);
    void watchFolder();
    std::optional<std::string> refusalToTrash(const Meeting& meeting) const;

    Services services_;
    std::vector<Meeting> meetings_;
    std::vector<Meeting> recent_;
    std::unordered_map<std::string, size_t> byPath_;  // index into meetings_
    // For each file in both the list before the latest and the latest: its id then and now.
    std::vector<std::pair<Uuid, Uuid>> relisted_;
    bool hasMeetingsBeenLoaded_ = false;
    int pendingListings_ = 0;
    bool relistWhenDone_ = false;  // a change came in while a listing was on its way
    std::function<bool(const std::filesystem::path&)> inUse_;
    // Used on the file worker only; shared so a job can outlive the library.
    std::shared_ptr<MeetingListing> listing_;
    std::unique_ptr<TranscriptFolderWatch> folderWatch_;
    Subscription folderSetting_;
    ObserverList<Property> observers_;
    ObserverList<FolderChange> folderObservers_;
    Lifetime lifetime_;
};

}  // namespace quillmere

#pragma once

// The transcript folder as the application sees it: the recent meetings
// (listed once when first asked for, again after a change), the rename of a
// finished meeting, showing its file, and the reads and writes a listed
// meeting's views and a resume need.
//
// Every file access runs on the one file worker (`fileWork`), one job at a
// time and in order, so a listing never overtakes a rename queued before it;
// results come back on the main loop while the library lives. Main loop only.
//
// The library needs no recording: it is handed the transcript folder's
// settings, the storage and the file worker, and tells its observers when the
// list changes. Whoever keeps a meeting selected by id asks relistedId() on
// that notice, since every listing gives the meetings new ids.

#include "library/FileRevealer.h"
#include "model/Meeting.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "platform/WorkerPool.h"
#include "transcripts/TranscriptStorageService.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere {

class MeetingConfiguration;

class MeetingLibrary {
public:
    enum class Property { recentMeetings };

    struct Services {
        MainLoop& loop;
        const MeetingConfiguration& config;  // the transcript folder
        const TranscriptStorageService& storage;
        // The desktop's file browser; none (headless): reveal does nothing.
        FileRevealer* revealer = nullptr;
        // Runs the file work one job at a time, in order, off the main loop;
        // empty: on the loop.
        Executor fileWork = {};
    };

    explicit MeetingLibrary(Services services);
    ~MeetingLibrary();
    MeetingLibrary(const MeetingLibrary&) = delete;
    MeetingLibrary& operator=(const MeetingLibrary&) = delete;

    // Told after each change, on the main loop.
    Subscription observe(std::function<void(const Property&)> observer) {
        return observers_.subscribe(std::move(observer));
    }

    const std::vector<Meeting>& recentMeetings() const { return recentMeetings_; }
    // Replaces the list (every time: meetings have no equality).
    void setRecentMeetings(std::vector<Meeting> meetings);
    // The id the latest list gave the file that `before` named in the list it
    // replaced; nullopt when that file is not listed any more (or had none).
    std::optional<Uuid> relistedId(const Uuid& before) const;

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
    Services services_;
    std::vector<Meeting> recentMeetings_;
    // For each file in both the list before the latest and the latest: its id then and now.
    std::vector<std::pair<Uuid, Uuid>> relisted_;
    bool hasMeetingsBeenLoaded_ = false;
    int pendingListings_ = 0;
    ObserverList<Property> observers_;
    Lifetime lifetime_;
};

}  // namespace quillmere

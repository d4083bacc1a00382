#pragma once

// The meeting list of the transcript folder, kept between listings: each
// listing looks at every file's size, times and inode, and reads the front
// matter again only of files that are new or changed since the last one. A
// folder of thousands of meetings is thus listed again in milliseconds after
// a change, and an unchanged file keeps its meeting (and its id).
//
// File worker only: the listing runs there, one at a time.

#include "model/Meeting.h"
#include "transcripts/TranscriptStorageService.h"

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillmere {

class MeetingListing {
public:
    explicit MeetingListing(const TranscriptStorageService& storage) : storage_(storage) {}

    // Every meeting in `folder`, newest first (TranscriptStorageService::loadMeetings).
    std::vector<Meeting> list(const std::filesystem::path& folder);
    // Forgets what was read, so the next listing reads every file again.
    void clear();

private:
    struct Entry {
        TranscriptStorageService::ListedFile file;
        std::optional<Meeting> meeting;  // nullopt: unreadable, or not a meeting
    };

    const TranscriptStorageService& storage_;
    std::filesystem::path folder_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace quillmere

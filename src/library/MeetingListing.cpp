#include "library/MeetingListing.h"

namespace quillmere {
namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool unchanged(const TranscriptStorageService::ListedFile& a, const TranscriptStorageService::ListedFile& b) {
    return a.size == b.size && a.inode == b.inode && sameTime(a.modified, b.modified) &&
           sameTime(a.statusChanged, b.statusChanged);
}

}  // namespace

void MeetingListing::clear() { entries_.clear(); }

std::vector<Meeting> MeetingListing::list(const std::filesystem::path& folder) {
    if (folder != folder_) {
        entries_.clear();
        folder_ = folder;
    }
    auto files = storage_.listMarkdownFiles(folder);
    if (!files) return {};  // keeps what it read: the folder may be back at the next listing

    std::unordered_map<std::string, Entry> entries;
    entries.reserve(files->size());
    std::vector<Meeting> meetings;
    meetings.reserve(files->size());
    for (auto& file : *files) {
        Entry entry;
        if (auto known = entries_.find(file.name); known != entries_.end() && unchanged(known->second.file, file)) {
            entry.meeting = std::move(known->second.meeting);
        } else {
            entry.meeting = storage_.readListedMeeting(folder / file.name);
        }
        if (entry.meeting) meetings.push_back(*entry.meeting);
        std::string name = file.name;
        entry.file = std::move(file);
        entries.emplace(std::move(name), std::move(entry));
    }
    entries_ = std::move(entries);
    return meetings;
}

}  // namespace quillmere

#include "library/MeetingLibrary.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "settings/MeetingConfiguration.h"

#include <chrono>
#include <cstdint>

namespace quillmere {
namespace {

const Logger log("Storage");

std::int64_t millisecondsSince(std::chrono::steady_clock::time_point started) {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace

MeetingLibrary::MeetingLibrary(Services services) : services_(std::move(services)) {}

MeetingLibrary::~MeetingLibrary() { lifetime_.end(); }

void MeetingLibrary::setRecentMeetings(std::vector<Meeting> meetings) {
    relisted_.clear();
    for (const Meeting& before : recentMeetings_) {
        if (!before.outputPath) continue;
        for (const Meeting& now : meetings) {
            if (now.outputPath == before.outputPath) {
                relisted_.emplace_back(before.id, now.id);
                break;
            }
        }
    }
    recentMeetings_ = std::move(meetings);
    observers_.notify(Property::recentMeetings);
}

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

void MeetingLibrary::reloadRecentMeetings(std::function<void()> done) {
    hasMeetingsBeenLoaded_ = true;
    ++pendingListings_;
    const TranscriptStorageService& storage = services_.storage;
    onFileWorker(
        [&storage, folder = services_.config.outputDirectory.get()] {
            const auto started = std::chrono::steady_clock::now();
            auto meetings = storage.loadRecentMeetings(folder);
            log.info("Listed {} meetings in {} ms", static_cast<std::int64_t>(meetings.size()),
                     millisecondsSince(started));
            return meetings;
        },
        [this, done = std::move(done)](std::vector<Meeting> meetings) {
            --pendingListings_;
            // The observers (the sidebar) build their rows right here, on the loop.
            const auto started = std::chrono::steady_clock::now();
            const auto count = static_cast<std::int64_t>(meetings.size());
            setRecentMeetings(std::move(meetings));
            log.info("Showed {} meetings in {} ms", count, millisecondsSince(started));
            if (done) done();
        });
}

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

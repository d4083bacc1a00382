#pragma once

// Keeps the audio of the recording in progress on disk, so that a crash, a
// kill or a power cut loses at most about two seconds of what was said: the
// text reaches the autosave only every 30 s and a chunk's words only after
// the chunk, but the audio is here within a second or two, and the next start
// transcribes what the text did not reach (SpoolRecovery).
//
// Each recording has a folder under the spool root, named after its meeting:
// "microphone.flac" and "others.flac" (16 kHz mono, on the recording's time
// axis: both start at the recording's first moment) and "recording.json"
// (the meeting's id, title, start and the earlier part of a resumed meeting).
// Audio captured while paused is written as silence: it never reaches the
// disk, and the files keep the recording's time axis.
//
// Every second the main loop copies what the captures added since (the copy
// is cheap; the capture buffers keep the audio far longer than that) and the
// writer, a thread of its own, encodes and appends it and makes it durable
// every two seconds.
//
// Spooling goes on while the disk keeps at least kMinimumFreeBytes and twice
// what the next hour of this recording would need (measured on what it
// wrote so far; kEstimatedBytesPerHour until there is enough to measure)
// free; the user is warned once when free space falls below twice that
// floor, while spooling still goes on. Below the floor, or when the disk
// fails, spooling stops for the rest of the recording (the recording goes
// on) and the user is warned once.
//
// Main loop only, except the writer's jobs. The writer must run its jobs one
// at a time, in order, and must outlive the spool's jobs (the application
// joins it after the spool is gone).

#include "model/Meeting.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "platform/WorkerPool.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

class ThreadSafeAudioBuffer;
class TranscriptStorageService;

struct SpoolManifest {
    Uuid meetingId;
    std::string title;
    DateTime startTime{};
    // A resumed meeting: the seconds recorded before this recording, by which
    // the spool's times are later than its own.
    double earlierSeconds = 0.0;
};

class RecordingSpool {
public:
    static constexpr Duration kPullInterval = std::chrono::seconds(1);
    static constexpr int kPullsPerSync = 2;
    static constexpr std::uint64_t kMinimumFreeBytes = 64ull * 1024 * 1024;
    // An hour of both sides as the spool encodes them (16 kHz 16-bit FLAC)
    // when both carry speech throughout: a recorded speech sample encodes to
    // about 64 MB an hour per side. A quiet side needs far less, noise more.
    static constexpr std::uint64_t kEstimatedBytesPerHour = 128ull * 1000 * 1000;
    // Seconds of audio written before the measured rate is trusted.
    static constexpr double kMeasuredAfterSeconds = 30.0;
    // The free space below which spooling stops, for a recording that wrote
    // `bytes` for `seconds` of audio so far.
    static std::uint64_t freeSpaceFloor(std::uint64_t bytes, double seconds);
    static constexpr std::string_view kMicrophoneFile = "microphone.flac";
    static constexpr std::string_view kOthersFile = "others.flac";
    static constexpr std::string_view kManifestFile = "recording.json";
    static constexpr std::string_view kLowDiskWarning =
        "Low disk space \u2014 audio is no longer kept for crash recovery";
    // Told while spooling still goes on: the figures follow.
    static constexpr std::string_view kLowDiskSoonWarning = "Disk space is running low \u2014 ";

    // Free bytes on the file system holding the path; none when unknown.
    using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
    static std::optional<std::uint64_t> freeSpaceOnDisk(const std::filesystem::path& path);

    struct Services {
        MainLoop& loop;
        ThreadSafeAudioBuffer& microphone;
        ThreadSafeAudioBuffer& others;
        std::filesystem::path root;  // the folder that holds one folder per recording
        Executor writer;             // serial, off the main loop
        FreeSpace freeSpace = freeSpaceOnDisk;
    };

    explicit RecordingSpool(Services services);
    ~RecordingSpool();
    RecordingSpool(const RecordingSpool&) = delete;
    RecordingSpool& operator=(const RecordingSpool&) = delete;

    // A new recording; its buffers were just cleared. A recording still open
    // is finished first.
    void begin(const Meeting& meeting, double earlierSeconds);
    // From now on captured audio is written as silence, until setPaused(false).
    void setPaused(bool paused);
    // Writes what was captured up to now and closes the files; `done` runs
    // on the main loop once they are complete, with the recording's folder
    // (none when nothing was spooled).
    void finish(std::function<void(std::optional<std::filesystem::path>)> done);
    // Deletes a finished recording's folder (on the writer).
    void remove(const std::filesystem::path& folder);

    // Told once per recording, on the main loop, that spooling stopped (the
    // low-disk text, or the disk's error).
    std::function<void(const std::string&)> onSpoolingStopped;
    // Told once per recording, on the main loop, that free space is getting
    // short while spooling goes on (starts with kLowDiskSoonWarning).
    std::function<void(const std::string&)> onLowDiskSpace;

    bool isSpooling() const { return recording_ != nullptr; }
    // Samples of each side handed to the writer in this recording.
    std::int64_t spooledSamples(size_t side) const;

    // Joins a finished recording's two sides into one two-channel FLAC file
    // beside its transcript, named like it ("<name>.flac"; " (2)", " (3)", ...
    // when that is taken: a file is never replaced), and names it in the
    // transcript's front matter. Returns the file.
    static Result<std::filesystem::path, std::string> keepAudio(const std::filesystem::path& folder,
                                                                const std::filesystem::path& transcript,
                                                                const TranscriptStorageService& storage);

    static std::filesystem::path folderFor(const std::filesystem::path& root, const Uuid& meetingId);
    static std::optional<SpoolManifest> readManifest(const std::filesystem::path& folder);

private:
    struct Files;
    struct Recording;

    void pull();
    void stopSpooling(const std::string& warning);

    Services services_;
    std::unique_ptr<Recording> recording_;
    bool paused_ = false;
    ScopedTimer pullTimer_;
    Lifetime lifetime_;
};

}  // namespace quillmere

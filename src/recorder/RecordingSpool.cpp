/*
 * Keeps a recording's microphone and system audio on disk while it runs, so the audio can be
 * recovered after a crash. On a repeating timer the main loop pulls new samples from the two
 * ThreadSafeAudioBuffers, counting per side how many it has taken. It hands each batch to a writer
 * job, and only those jobs touch the files. The jobs share a Files object with the main loop and
 * report low disk or failure through atomic flags, which the next pull turns into a stop and a
 * callback. finish closes the files and reports the folder, keepAudio joins the two spool files
 * into FLAC beside a transcript, and readManifest reads back what begin wrote.
 */
#include "recorder/RecordingSpool.h"

#include "audio/SpoolFile.h"
#include "model/DateTimeText.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "samples/SampleRate.h"
#include "samples/ThreadSafeAudioBuffer.h"
#include "transcripts/TranscriptStorageService.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace quillmere {

namespace {

const Logger& spoolLog() {
    static const Logger log("RecordingSpool");
    return log;
}

// How often the writer looks at the free space, in pulls.
constexpr int kPullsPerSpaceCheck = 5;

}  // namespace

// The writer's side: only its jobs touch the files; the main loop reads the
// flags.
struct RecordingSpool::Files {
    std::filesystem::path folder;
    // Index 0 is the microphone and 1 the system audio; both are emptied on failure or low disk,
    // so a null writers[0] means nothing more is written.
    std::array<std::unique_ptr<SpoolFileWriter>, 2> writers;
    // Counts the writer's pull jobs; it drives both the space checks and the syncs.
    int pulls = 0;
    std::atomic<bool> lowDisk{false};
    std::atomic<bool> failed{false};
    // Free space is short but spooling goes on: the warning, for the main loop.
    std::atomic<bool> lowDiskSoon{false};
    std::string lowDiskSoonText;   // written before lowDiskSoon is set
    bool lowDiskSoonTold = false;  // main loop only
    // Guards failure, which the writer sets and the main loop reads.
    std::mutex failureLock;
    std::string failure;

    // Keeps only the first problem and drops the writers, closing both files, so later batches are
    // discarded.
    void fail(const std::string& problem) {
        {
            std::lock_guard lock(failureLock);
            if (failure.empty()) failure = problem;
        }
        // Set after the text is stored, so a main loop that sees the flag finds a failure text.
        failed = true;
        writers = {};
    }
    std::string failureText() {
        std::lock_guard lock(failureLock);
        return failure;
    }
    bool usable() const { return !failed && !lowDisk; }

    // Bytes on disk and seconds of audio so far (writer only).
    std::uint64_t bytesWritten() const {
        std::uint64_t bytes = 0;
        for (const auto& writer : writers) {
            std::error_code error;
            if (writer) bytes += static_cast<std::uint64_t>(std::filesystem::file_size(writer->path(), error));
        }
        return bytes;
    }
    // Uses the longer side's frame count, divided by the sample rate.
    double secondsWritten() const {
        std::uint64_t frames = 0;
        for (const auto& writer : writers) {
            if (writer) frames = std::max(frames, writer->frames());
        }
        return static_cast<double>(frames) / kSampleRate;
    }

    // Compares the free space with the floor: false when spooling must stop.
    bool enoughSpace(std::uint64_t free) {
        const std::uint64_t floor = freeSpaceFloor(bytesWritten(), secondsWritten());
        if (free < floor) return false;
        if (free < 2 * floor && !lowDiskSoon) {
            constexpr double kMB = 1024.0 * 1024.0;
            lowDiskSoonText = std::string(kLowDiskSoonWarning) +
                              fmt::format("{:.0f} MB free; audio is kept for crash recovery until {:.0f} MB are left",
                                          static_cast<double>(free) / kMB, static_cast<double>(floor) / kMB);
            // Set after lowDiskSoonText is written, so the main loop, which reads the text only
            // after seeing this flag, reads it complete.
            lowDiskSoon = true;
        }
        return true;
    }
};

// Until kMeasuredAfterSeconds of audio exist, the rate is the estimate; after that it is the
// measured rate, e.g. 60 MB in 1800 s gives 120 MB per hour. The floor is two hours at that rate
// (240 MB), and never below kMinimumFreeBytes.
std::uint64_t RecordingSpool::freeSpaceFloor(std::uint64_t bytes, double seconds) {
    double perHour = static_cast<double>(kEstimatedBytesPerHour);
    if (seconds >= kMeasuredAfterSeconds) perHour = static_cast<double>(bytes) * 3600.0 / seconds;
    return std::max(kMinimumFreeBytes, static_cast<std::uint64_t>(2.0 * perHour));
}

// Main-loop state for one recording. written counts the samples taken per side, including silence
// fill. clears holds each buffer's clear count at begin, so a buffer cleared afterwards is no
// longer read.
struct RecordingSpool::Recording {
    std::shared_ptr<Files> files;
    std::array<std::int64_t, 2> written{0, 0};
    std::array<std::uint64_t, 2> clears{0, 0};
    bool stopped = false;
};

// Space available to an unprivileged user. It is nullopt when statvfs fails, and callers then skip
// the space check.
std::optional<std::uint64_t> RecordingSpool::freeSpaceOnDisk(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

RecordingSpool::RecordingSpool(Services services) : services_(std::move(services)) {}

RecordingSpool::~RecordingSpool() = default;

std::filesystem::path RecordingSpool::folderFor(const std::filesystem::path& root, const Uuid& meetingId) {
    return root / meetingId.toString();
}

std::int64_t RecordingSpool::spooledSamples(size_t side) const { return recording_ ? recording_->written.at(side) : 0; }

// An unfinished earlier recording is finished first, with no callback. The files are made on the
// writer, and any failure there shows up at the next pull.
void RecordingSpool::begin(const Meeting& meeting, double earlierSeconds) {
    if (recording_) finish({});
    paused_ = false;
    recording_ = std::make_unique<Recording>();
    recording_->clears = {services_.microphone.clearCount(), services_.others.clearCount()};
    auto files = std::make_shared<Files>();
    files->folder = folderFor(services_.root, meeting.id);
    recording_->files = files;

    nlohmann::json manifest{{"meetingId", meeting.id.toString()},
                            {"title", meeting.title},
                            {"startTime", formatISO8601WithFractional(meeting.startTime)},
                            {"earlierSeconds", earlierSeconds}};
    services_.writer([files, root = services_.root, freeSpace = services_.freeSpace,
                      manifest = manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)] {
        std::error_code error;
        std::filesystem::create_directories(root, error);
        // The recordings are the user's alone.
        ::chmod(root.c_str(), 0700);
        // An unknown free space (nullopt) skips the check.
        if (const auto free = freeSpace(root); free && !files->enoughSpace(*free)) {
            files->lowDisk = true;
            return;
        }
        // EEXIST is accepted, so a folder already present for the same meeting id is reused.
        if (::mkdir(files->folder.c_str(), 0700) != 0 && errno != EEXIST) {
            files->fail(FileError{files->folder, errno, "create"}.description());
            return;
        }
        if (auto written =
                writeFileAtomically(files->folder / kManifestFile, manifest, AtomicWriteOptions::privateFile());
            !written) {
            files->fail(written.error().description());
            return;
        }
        for (size_t side = 0; side < 2; ++side) {
            auto writer = SpoolFileWriter::create(files->folder / (side == 0 ? kMicrophoneFile : kOthersFile));
            if (!writer) {
                files->fail(writer.error().description());
                return;
            }
            files->writers.at(side) = std::move(writer.value());
        }
    });
    // The timer starts even if the writer job fails; the first pull then reports the failure and
    // stops the timer.
    pullTimer_ = ScopedTimer(services_.loop, services_.loop.startRepeating(kPullInterval, [this] { pull(); }));
    spoolLog().info("Keeping the recording's audio in {}", files->folder.string());
}

void RecordingSpool::setPaused(bool paused) {
    // A repeated value changes nothing and pulls nothing.
    if (paused == paused_) return;
    // What came before the change belongs to the state before it.
    pull();
    paused_ = paused;
}

void RecordingSpool::pull() {
    // After stopSpooling, pulls do nothing until finish or the next begin.
    if (!recording_ || recording_->stopped) return;
    Recording& recording = *recording_;
    if (recording.files->lowDisk) {
        stopSpooling(std::string(kLowDiskWarning));
        return;
    }
    if (recording.files->failed) {
        stopSpooling("Audio is no longer kept for crash recovery: " + recording.files->failureText());
        return;
    }
    // exchange makes the warning go out once per recording.
    if (recording.files->lowDiskSoon && !std::exchange(recording.files->lowDiskSoonTold, true)) {
        const std::string warning = recording.files->lowDiskSoonText;
        spoolLog().error("Spool: {}", warning);
        if (onLowDiskSpace) onLowDiskSpace(warning);
    }
    std::array<std::vector<float>, 2> pieces;
    for (size_t side = 0; side < 2; ++side) {
        ThreadSafeAudioBuffer& buffer = side == 0 ? services_.microphone : services_.others;
        if (buffer.clearCount() != recording.clears.at(side)) continue;  // no longer this recording's audio
        // samples() counts from the front of what remains in the buffer. With written 10 000 and
        // drained 8 000 it copies from offset 2 000; with drained 12 000 it adds 2 000 zeros
        // first, then copies from offset 0.
        const std::int64_t drained = buffer.drainedSampleCount();
        std::int64_t from = recording.written.at(side);
        std::vector<float>& piece = pieces.at(side);
        if (from < drained) {
            // Audio that left the buffer before it was copied: silence keeps
            // the time axis. Only a main loop stalled for a whole chunk gets here.
            spoolLog().error("Spool: {} samples of {} were gone before they were kept", drained - from,
                             side == 0 ? "the microphone" : "system audio");
            piece.assign(static_cast<size_t>(drained - from), 0.0f);
            from = drained;
        }
        std::vector<float> added = buffer.samples(from - drained, std::numeric_limits<std::int64_t>::max());
        // While paused, the length is kept but the sound is replaced by zeros, so the time axis
        // stays intact.
        if (paused_) std::fill(added.begin(), added.end(), 0.0f);
        piece.insert(piece.end(), added.begin(), added.end());
        recording.written.at(side) = from + static_cast<std::int64_t>(added.size());
    }
    services_.writer(
        [files = recording.files, pieces = std::move(pieces), root = services_.root, freeSpace = services_.freeSpace] {
            // A batch is dropped after failure or low disk, or when begin's job never opened the
            // writers.
            if (!files->usable() || !files->writers[0]) return;
            const int pull = ++files->pulls;
            // Low disk drops the writers without marking failure, so the main loop reports the
            // low-disk warning, not a failure.
            if (pull % kPullsPerSpaceCheck == 0) {
                if (const auto free = freeSpace(root); free && !files->enoughSpace(*free)) {
                    files->lowDisk = true;
                    files->writers = {};
                    return;
                }
            }
            for (size_t side = 0; side < 2; ++side) {
                if (auto appended = files->writers.at(side)->append(pieces.at(side)); !appended) {
                    files->fail(appended.error().description());
                    return;
                }
                // Syncing only every kPullsPerSync pulls limits the flushes to disk.
                if (pull % kPullsPerSync == 0) {
                    if (auto synced = files->writers.at(side)->sync(); !synced) {
                        files->fail(synced.error().description());
                        return;
                    }
                }
            }
        });
}

// Only marks the recording stopped; the files stay with it until finish closes them.
void RecordingSpool::stopSpooling(const std::string& warning) {
    recording_->stopped = true;
    pullTimer_.reset();
    spoolLog().error("Spool stopped: {}", warning);
    if (onSpoolingStopped) onSpoolingStopped(warning);
}

// A last pull takes the remaining audio before the recording is dropped on the main loop. The
// writer then closes the files and reports the folder, or nullopt when nothing was kept.
void RecordingSpool::finish(std::function<void(std::optional<std::filesystem::path>)> done) {
    if (!recording_) {
        if (done) done(std::nullopt);
        return;
    }
    pull();
    pullTimer_.reset();
    auto files = recording_->files;
    recording_.reset();
    // done runs on the main loop, and not at all once the spool's lifetime has ended.
    services_.writer([files, done = std::move(done), &loop = services_.loop, lifetime = lifetime_.handle()] {
        const bool kept = files->writers[0] != nullptr;
        files->writers = {};  // closing writes each file's length
        std::optional<std::filesystem::path> folder;
        std::error_code error;
        // A failed or low-disk recording whose writers are gone still reports its folder when a
        // microphone file was written before.
        if (kept || std::filesystem::exists(files->folder / kMicrophoneFile, error)) folder = files->folder;
        if (done) {
            loop.post([lifetime, done, folder] {
                if (lifetime.alive()) done(folder);
            });
        }
    });
}

// Errors are only logged; the caller is not told.
void RecordingSpool::remove(const std::filesystem::path& folder) {
    services_.writer([folder] {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        if (error) spoolLog().error("Cannot delete the recording's audio {}: {}", folder.string(), error.message());
    });
}

// Tries "name.flac", then "name (2).flac" up to "name (99).flac", skipping names that exist or
// whose existence cannot be checked. It joins the two spool files into the first free name and
// records that file name in the transcript.
Result<std::filesystem::path, std::string> RecordingSpool::keepAudio(const std::filesystem::path& folder,
                                                                     const std::filesystem::path& transcript,
                                                                     const TranscriptStorageService& storage) {
    constexpr unsigned kMaxNumberedNames = 99;
    for (unsigned number = 1; number <= kMaxNumberedNames; ++number) {
        std::filesystem::path target = transcript;
        std::string name = transcript.stem().string();
        if (number > 1) name += " (" + std::to_string(number) + ")";
        target.replace_filename(name + ".flac");
        std::error_code error;
        if (std::filesystem::exists(target, error) || error) continue;
        auto joined = joinSpoolFiles(folder / kMicrophoneFile, folder / kOthersFile, target);
        if (!joined) return fail(joined.error().description());
        if (!storage.recordAudioFile(transcript, target.filename().string())) {
            return fail("the transcript " + transcript.string() + " could not name " + target.string());
        }
        return target;
    }
    return fail("every name for the audio beside " + transcript.string() + " is taken");
}

// Returns nullopt for a missing file, bad JSON, a missing field, or an id or start time that will
// not parse. earlierSeconds defaults to 0 and is never negative.
std::optional<SpoolManifest> RecordingSpool::readManifest(const std::filesystem::path& folder) {
    auto text = readFile(folder / kManifestFile);
    if (!text) return std::nullopt;
    try {
        const auto json = nlohmann::json::parse(*text);
        SpoolManifest manifest;
        const auto id = Uuid::parse(json.at("meetingId").get<std::string>());
        const auto start = parseISO8601(json.at("startTime").get<std::string>());
        if (!id || !start) return std::nullopt;
        manifest.meetingId = *id;
        manifest.startTime = *start;
        manifest.title = json.at("title").get<std::string>();
        manifest.earlierSeconds = std::max(0.0, json.value("earlierSeconds", 0.0));
        return manifest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace quillmere

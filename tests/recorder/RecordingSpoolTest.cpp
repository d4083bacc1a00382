// The recording spool in virtual time, its writer run at once; and the repair
// of spool files that a killed process left.

#include "audio/SpoolFile.h"
#include "platform/VirtualMainLoop.h"
#include "recorder/RecordingSpool.h"
#include "samples/ThreadSafeAudioBuffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <random>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// The sample count of one second of a spool side, so that 5 * kSecond is five seconds of audio in
// the assertions below.
constexpr std::int64_t kSecond = 16'000;

// A unique folder under the system temporary directory, removed with all its contents when the
// object is destroyed.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-spool-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX of the buffer in place, which is why the pattern is
        // passed as a mutable string.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // The error_code overload keeps removal failures from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Reads every float sample with libsndfile, in blocks of 4096 items, until a read returns nothing;
// a file that cannot be opened gives an empty vector, so a missing side reads as zero samples.
std::vector<float> readSamples(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (handle == nullptr) return {};
    std::vector<float> samples;
    std::vector<float> block(4096);
    sf_count_t read = 0;
    while ((read = sf_read_float(handle, block.data(), static_cast<sf_count_t>(block.size()))) > 0) {
        samples.insert(samples.end(), block.begin(), block.begin() + read);
    }
    sf_close(handle);
    return samples;
}

std::vector<float> constant(std::int64_t count, float value) { return std::vector<float>(count, value); }

// The mean of a stretch of samples, to tell speech (a constant level here)
// from silence after the 16-bit round trip.
double meanOf(const std::vector<float>& samples, std::int64_t from, std::int64_t to) {
    double sum = 0.0;
    for (std::int64_t i = from; i < to; ++i) sum += samples.at(i);
    return sum / static_cast<double>(to - from);
}

class RecordingSpoolTest : public ::testing::Test {
protected:
    // Reports 10 GiB free by default, far above any floor, so spooling stops only in tests that
    // pass their own free-space function.
    RecordingSpool makeSpool(RecordingSpool::FreeSpace freeSpace = [](const std::filesystem::path&) {
        return std::optional<std::uint64_t>(10ull << 30);
    }) {
        // The job runner calls each writer job at once on the calling thread, so every write has
        // happened by the time the loop tick that queued it returns.
        return RecordingSpool(RecordingSpool::Services{loop, microphone, others, folder.path() / "spool",
                                                       [](std::function<void()> job) { job(); }, freeSpace});
    }

    // Asks the spool to finish and drains the loop so the completion runs; the result is the
    // folder the spool kept, or nullopt when it kept nothing.
    std::optional<std::filesystem::path> finish(RecordingSpool& spool) {
        std::optional<std::filesystem::path> finished;
        bool done = false;
        spool.finish([&](std::optional<std::filesystem::path> folder) {
            finished = std::move(folder);
            done = true;
        });
        loop.runUntilIdle();
        EXPECT_TRUE(done);
        return finished;
    }

    VirtualMainLoop loop;
    // Both buffers stamp appended audio with the virtual clock, so the spool places samples on the
    // same time axis that loop.advance moves.
    ThreadSafeAudioBuffer microphone{[this] { return loop.now(); }};
    ThreadSafeAudioBuffer others{[this] { return loop.now(); }};
    TemporaryFolder folder;
    // Only the title is set; the id and start time are whatever Meeting gives by default, and the
    // manifest is compared against them.
    Meeting meeting = [] {
        Meeting made;
        made.title = "Weekly sync";
        return made;
    }();
};

TEST_F(RecordingSpoolTest, KeepsBothSidesOnTheRecordingsTimeAxisWithPausedAudioAsSilence) {
    RecordingSpool spool = makeSpool();
    microphone.clear();
    others.clear();
    // 12.5 is stored as the manifest's earlierSeconds and read back at the end.
    spool.begin(meeting, 12.5);

    microphone.append(constant(kSecond, 0.5f));
    others.append(constant(kSecond / 2, -0.25f));
    loop.advance(1s);
    // The chunk loop drains what it transcribed: what was kept stays kept.
    microphone.drain(kSecond / 2);
    microphone.append(constant(kSecond, 0.5f));
    others.append(constant(kSecond, -0.25f));
    spool.setPaused(true);
    microphone.append(constant(2 * kSecond, 0.5f));  // said while paused
    // Two seconds pass while paused, so the spool must place two seconds of silence on the
    // microphone side, whatever was appended in that time.
    loop.advance(2s);
    spool.setPaused(false);
    microphone.append(constant(kSecond, 0.5f));
    const auto kept = finish(spool);

    ASSERT_TRUE(kept);
    const auto mic = readSamples(*kept / RecordingSpool::kMicrophoneFile);
    // Five seconds: 1 s before the first tick plus 1 s after it, then 2 s of paused silence, then
    // the final 1 s.
    ASSERT_EQ(mic.size(), static_cast<size_t>(5 * kSecond));
    // The tolerance of 1e-3 allows for 16-bit quantization of the level, while silence made of
    // zeros comes back exact, hence the 1e-6 bound for the paused stretch.
    EXPECT_NEAR(meanOf(mic, 0, 2 * kSecond), 0.5, 1e-3);
    EXPECT_NEAR(meanOf(mic, 2 * kSecond, 4 * kSecond), 0.0, 1e-6) << "paused audio reached the disk";
    EXPECT_NEAR(meanOf(mic, 4 * kSecond, 5 * kSecond), 0.5, 1e-3);
    const auto system = readSamples(*kept / RecordingSpool::kOthersFile);
    // The others side received 0.5 s and then 1 s and nothing during or after the pause, so it
    // stays 1.5 s long; it is not padded to the microphone's five seconds.
    ASSERT_EQ(system.size(), static_cast<size_t>(kSecond * 3 / 2));
    EXPECT_NEAR(meanOf(system, 0, kSecond * 3 / 2), -0.25, 1e-3);

    const auto manifest = RecordingSpool::readManifest(*kept);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->meetingId, meeting.id);
    EXPECT_EQ(manifest->title, "Weekly sync");
    EXPECT_EQ(manifest->startTime, meeting.startTime);
    EXPECT_DOUBLE_EQ(manifest->earlierSeconds, 12.5);

    // Removing the kept folder deletes it together with its sides and manifest.
    spool.remove(*kept);
    EXPECT_FALSE(std::filesystem::exists(*kept));
}

TEST_F(RecordingSpoolTest, WhatAKilledProcessWroteIsReadableUpToItsLastBlock) {
    RecordingSpool spool = makeSpool();
    microphone.clear();
    others.clear();
    spool.begin(meeting, 0.0);
    // Each loop tick spools the second appended just before it, so five seconds are written while
    // the writer stays open.
    for (int second = 0; second < 5; ++second) {
        microphone.append(constant(kSecond, 0.5f));
        loop.advance(1s);
    }
    // The files as they are now, before the spool closes them: a kill.
    const auto folderNow = RecordingSpool::folderFor(folder.path() / "spool", meeting.id);
    const auto copy = folder.path() / "killed.flac";
    std::filesystem::copy_file(folderNow / RecordingSpool::kMicrophoneFile, copy);
    // The copy is taken while the writer is still open, so its header and last block are
    // incomplete until repair runs.
    ASSERT_TRUE(repairSpoolFile(copy));
    const auto samples = readSamples(copy);
    // At most the block being filled (4096 samples) is missing.
    EXPECT_GE(samples.size(), static_cast<size_t>(5 * kSecond - 4096));
    EXPECT_LE(samples.size(), static_cast<size_t>(5 * kSecond));
    // The live spool still finishes normally; only the copy stands for the killed process.
    finish(spool);
}

// The floor is twice the space one more hour would take at the measured rate, raised to the
// minimum if it falls below. Worked case: 500 MB over 3600 s gives 500 MB an hour and so a 1000 MB
// floor; 1 MB an hour would give 2 MB, below the minimum; 50 MB over 10 s is too short a
// measurement, so the estimate is used instead.
TEST(RecordingSpoolFloor, IsTwiceTheNextHoursNeedAndNeverUnderTheMinimum) {
    constexpr std::uint64_t MB = 1024 * 1024;
    struct Case {
        std::uint64_t bytes;
        double seconds;
        std::uint64_t floor;
    };
    const Case cases[] = {
        {0, 0.0, 2 * RecordingSpool::kEstimatedBytesPerHour},         // nothing measured yet: the estimate
        {50 * MB, 10.0, 2 * RecordingSpool::kEstimatedBytesPerHour},  // too little to trust
        {500 * MB, 3600.0, 1000 * MB},                                // measured: twice an hour's worth
        {1 * MB, 3600.0, RecordingSpool::kMinimumFreeBytes},          // near silence: the minimum
        {60 * MB, 3600.0, 120 * MB},
    };
    for (const Case& c : cases) {
        // The 60 MB case expects 120 MB, so the minimum can be no larger than 120 MB.
        EXPECT_EQ(RecordingSpool::freeSpaceFloor(c.bytes, c.seconds), c.floor) << c.bytes << " B in " << c.seconds;
    }
}

// Free space falls mid-recording. What the recording writes decides how much
// it needs: near-silence keeps spooling down to the minimum, loud noise (the
// hardest audio to compress) stops earlier. Below twice the floor the user is
// warned once while spooling goes on; below it spooling stops, once.
TEST_F(RecordingSpoolTest, SpoolingGoesOnWhileTheNextHourFitsTwiceAndWarnsBeforeItStops) {
    // For a constant level, 100 MB left brings a warning and 60 MB a stop; for noise, 500 MB
    // brings a warning and 200 MB a stop, because noise compresses worst and measures the highest
    // rate.
    constexpr std::uint64_t MB = 1024 * 1024;
    struct Case {
        const char* name;
        bool noise;  // else a constant level
        std::uint64_t freeMB;
        bool warned;
        bool stopped;
    };
    const Case cases[] = {
        {"plenty of room", false, 10'000, false, false}, {"quiet, 100 MB left", false, 100, true, false},
        {"quiet, 60 MB left", false, 60, false, true},   {"noise, 500 MB left", true, 500, true, false},
        {"noise, 200 MB left", true, 200, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda captures free by reference, so assigning it after 40 seconds changes what the
        // spool sees from then on.
        std::uint64_t free = 10ull << 30;
        RecordingSpool spool = makeSpool([&free](const std::filesystem::path&) { return std::optional(free); });
        std::vector<std::string> warnings;
        std::vector<std::string> stops;
        spool.onLowDiskSpace = [&](const std::string& warning) { warnings.push_back(warning); };
        spool.onSpoolingStopped = [&](const std::string& warning) { stops.push_back(warning); };
        microphone.clear();
        others.clear();
        // A fresh id per case gives each case its own folder under the same spool root.
        meeting.id = Uuid::random();
        spool.begin(meeting, 0.0);
        // The fixed seed makes the noise, and so its compressed size and the measured rate, the
        // same on every run.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> level(-0.9f, 0.9f);
        // Appends the same second of audio to both sides, then advances the loop one second so
        // that it is spooled.
        const auto second = [&] {
            std::vector<float> samples(kSecond, 0.5f);
            if (c.noise) {
                for (float& sample : samples) sample = level(random);
            }
            microphone.append(samples);
            others.append(samples);
            loop.advance(1s);
        };
        for (int i = 0; i < 40; ++i) second();  // enough to measure
        free = c.freeMB * MB;
        // Twenty more seconds at low space: a warning must come only once, and a stop must come
        // within the first ten of them (see the 50 s bound below).
        for (int i = 0; i < 20; ++i) second();

        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_THAT(warnings.front(), ::testing::StartsWith(RecordingSpool::kLowDiskSoonWarning));
        }
        // A stop reports exactly kLowDiskWarning, once; the early warning is only required to
        // start with kLowDiskSoonWarning.
        EXPECT_EQ(stops, c.stopped ? std::vector<std::string>{std::string(RecordingSpool::kLowDiskWarning)}
                                   : std::vector<std::string>{});
        const auto kept = finish(spool);
        ASSERT_TRUE(kept);
        const auto samples = readSamples(*kept / RecordingSpool::kMicrophoneFile).size();
        if (c.stopped) {
            // The 40 seconds spooled with plenty of room stay in the kept file after a stop.
            EXPECT_GE(samples, static_cast<size_t>(40 * kSecond)) << "what was written is kept";
            EXPECT_LT(samples, static_cast<size_t>(50 * kSecond));
        } else {
            EXPECT_EQ(samples, static_cast<size_t>(60 * kSecond));
        }
    }
}

// With 1024 bytes free from the start, spooling stops at once with a single report, and finish
// keeps no folder.
TEST_F(RecordingSpoolTest, NoSpaceAtTheStartKeepsNothing) {
    RecordingSpool spool = makeSpool([](const std::filesystem::path&) { return std::optional<std::uint64_t>(1024); });
    std::vector<std::string> warnings;
    spool.onSpoolingStopped = [&](const std::string& warning) { warnings.push_back(warning); };
    microphone.clear();
    others.clear();
    spool.begin(meeting, 0.0);
    microphone.append(constant(3 * kSecond, 0.5f));
    loop.advance(3s);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_FALSE(finish(spool));
}

// --- Repairing spool files ---------------------------------------------------

struct DamagedSpool {
    // A row names a damage, the function that builds the damaged file from the whole spool, the
    // expected error kind (none when repair succeeds) and the fewest frames a repair must keep.
    const char* name;
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& whole)> make;
    std::optional<AudioFileError::Kind> error;  // none: repaired
    std::int64_t minimumKept = 0;
};

TEST(RepairSpoolFile, CutsADamagedTailAndRefusesWhatHoldsNoAudio) {
    TemporaryFolder folder;
    // A spool of 3 s of noise-like speech stand-in, closed normally.
    const auto whole = folder.path() / "whole.flac";
    {
        // The writer lives only inside this block, so the spool is closed normally before its size
        // is read.
        auto writer = SpoolFileWriter::create(whole);
        ASSERT_TRUE(writer);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> level(-0.3f, 0.3f);
        std::vector<float> samples(3 * kSecond);
        for (auto& sample : samples) sample = level(random);
        ASSERT_TRUE((*writer)->append(samples));
    }
    const auto wholeSize = std::filesystem::file_size(whole);
    const std::vector<DamagedSpool> rows{
        {"closed normally", [](const auto& file, const auto& source) { std::filesystem::copy_file(source, file); },
         std::nullopt, 3 * kSecond},
        {"cut in the middle of a block",
         [wholeSize](const auto& file, const auto& source) {
             std::filesystem::copy_file(source, file);
             // Two thirds of the file plus 17 bytes ends inside a block, yet at least one of the
             // three seconds must survive the repair.
             std::filesystem::resize_file(file, wholeSize * 2 / 3 + 17);
         },
         std::nullopt, kSecond},
        {"zero bytes", [](const auto& file, const auto&) { std::ofstream{file}; }, AudioFileError::Kind::empty},
        {"a text file", [](const auto& file, const auto&) { std::ofstream{file} << "not audio at all\n"; },
         AudioFileError::Kind::notAudio},
        {"only the header",
         [](const auto& file, const auto& source) {
             std::filesystem::copy_file(source, file);
             std::filesystem::resize_file(file, 60);
         },
         AudioFileError::Kind::damaged},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto file = folder.path() / (std::string(row.name) + ".flac");
        row.make(file, whole);
        auto repaired = repairSpoolFile(file);
        if (row.error) {
            ASSERT_FALSE(repaired);
            EXPECT_EQ(repaired.error().kind, *row.error) << repaired.error().description();
            EXPECT_TRUE(std::filesystem::exists(file)) << "a spool that cannot be read is never deleted";
            continue;
        }
        ASSERT_TRUE(repaired) << repaired.error().description();
        // The repair returns the number of frames it kept.
        EXPECT_GE(static_cast<std::int64_t>(*repaired), row.minimumKept);
        // Readable to its end now, with the length its header states.
        EXPECT_EQ(readSamples(file).size(), *repaired);
        SF_INFO info{};
        SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(handle, nullptr);
        // The header's frame count is rewritten to match the audio that can be read.
        EXPECT_EQ(static_cast<std::uint64_t>(info.frames), *repaired);
        sf_close(handle);
    }
}

// A single second at 0.25 on the microphone side is joined with an others side that does not
// exist.
TEST(JoinSpoolFiles, AMissingSideIsSilenceAndNothingIsEverReplaced) {
    TemporaryFolder folder;
    const auto microphone = folder.path() / "microphone.flac";
    {
        auto writer = SpoolFileWriter::create(microphone);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->append(std::vector<float>(kSecond, 0.25f)));
    }
    const auto joined = folder.path() / "kept.flac";
    auto frames = joinSpoolFiles(microphone, folder.path() / "others.flac", joined);
    ASSERT_TRUE(frames) << frames.error().description();
    EXPECT_EQ(*frames, static_cast<std::uint64_t>(kSecond));
    SF_INFO info{};
    SNDFILE* handle = sf_open(joined.c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    // The joined file is stereo, microphone on the left and others on the right; the missing side
    // becomes exact zeros.
    EXPECT_EQ(info.channels, 2);
    std::vector<float> frame(2);
    ASSERT_EQ(sf_readf_float(handle, frame.data(), 1), 1);
    EXPECT_NEAR(frame[0], 0.25f, 0.001f);
    EXPECT_EQ(frame[1], 0.0f);
    sf_close(handle);

    // The target exists: an error, and the file stays as it was.
    const auto size = std::filesystem::file_size(joined);
    // An empty path stands for the others side here; the existing target alone makes the join
    // fail.
    EXPECT_FALSE(joinSpoolFiles(microphone, {}, joined));
    EXPECT_EQ(std::filesystem::file_size(joined), size);
    // Nothing was spooled: an error, and no file.
    const auto nothing =
        joinSpoolFiles(folder.path() / "none.flac", folder.path() / "none2.flac", folder.path() / "empty.flac");
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, AudioFileError::Kind::noAudio);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "empty.flac"));
}

}  // namespace
}  // namespace quillmere

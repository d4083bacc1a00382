/*
 * Helpers shared by the transcript tests: a fixture that gives each test its own temporary folder,
 * a UTC time builder, a segment builder and a setter for file times. The folder name combines the
 * process id, suite name and test name, so concurrent test processes do not collide.
 */
#pragma once

#include "model/Meeting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::testing {

// A fresh folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("quillmere-storage-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        // Removing first clears leftovers from an earlier aborted run that used the same name.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

inline DateTime utc(int year, int month, int day, int hour, int minute, int second = 0) {
    using namespace std::chrono;
    // For example, utc(y, 1, 15, 14, 30) is midnight of that civil day plus 14 h 30 min, with no
    // time-zone offset.
    const auto days = sys_days(std::chrono::year(year) / month / day);
    return DateTime(days + hours(hour) + minutes(minute) + seconds(second));
}

inline TranscriptSegment segment(double timestamp, SpeakerLabel speaker, std::string text) {
    TranscriptSegment s;
    s.timestamp = timestamp;
    // The channel is derived from the speaker before `speaker` is moved: "you" maps to the
    // microphone, anyone else to system audio.
    s.channel = speaker.isYou() ? AudioChannel::mic : AudioChannel::system;
    s.speaker = std::move(speaker);
    s.text = std::move(text);
    return s;
}

// Sets a file's modification time to `secondsSinceEpoch`.
inline void setModified(const std::filesystem::path& file, long secondsSinceEpoch) {
    // The first entry sets the access time and the second the modification time. Flags 0 follow
    // symlinks. A failed ASSERT here returns only from this helper, though the test is still
    // marked failed.
    timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

}  // namespace quillmere::testing

/*
 * These tests check the WAV reader and the audio source that reads through it. The reader must
 * decode each supported PCM and floating-point layout to interleaved floats, skip chunks it does
 * not know, and turn non-finite floats into silence. It must also refuse malformed or unreadable
 * files with an exact problem text and the path. The audio source is checked for its downmix to 16
 * kHz mono, its low-pass filtering before decimation, and passing 16 kHz mono audio through
 * unchanged. Every file is generated by the test helpers into a temp folder.
 */
#include "app/FileTranscriber.h"
#include "app/WavFileReader.h"

#include "WavTestFiles.h"
#include "recording/AudioRMS.h"
#include "speech/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quillmere {
namespace {

using testing::TempFolder;
using testing::WavEncoding;
using testing::WavLayout;
using ::testing::HasSubstr;

// Reads blocks until atEnd. A failed block is recorded as a test failure and ends the loop, so a
// broken reader cannot make it spin forever.
std::vector<float> readAll(WavFileReader& reader, size_t piece = 1000) {
    std::vector<float> out;
    while (!reader.atEnd()) {
        auto block = reader.read(piece);
        EXPECT_TRUE(block.ok());
        if (!block) break;
        out.insert(out.end(), block->begin(), block->end());
    }
    return out;
}

TEST(WavFileReaderTest, ReadsEveryEncodingItAccepts) {
    // The samples include -1.0 and 0.99, which are close to the ends of the integer ranges.
    const std::vector<float> samples{0.0f, 0.5f, -0.5f, 0.25f, -1.0f, 0.99f};
    struct Case {
        WavLayout layout;
        float tolerance;
    };
    // Each tolerance is about one quantization step of its integer format. 8-bit uses 1/64, and
    // 16-bit uses 1/16000, just above 1/32768. The float formats must round-trip exactly.
    const Case cases[] = {
        {{WavEncoding::pcm8, 1, 8000, false}, 1.0f / 64},
        {{WavEncoding::pcm16, 1, 16000, false}, 1.0f / 16000},
        {{WavEncoding::pcm24, 2, 44100, false}, 1e-6f},
        {{WavEncoding::pcm32, 1, 48000, false}, 1e-6f},
        {{WavEncoding::float32, 3, 22050, false}, 0.0f},
        {{WavEncoding::float64, 1, 96000, false}, 0.0f},
        {{WavEncoding::pcm24, 2, 48000, true}, 1e-6f},
        {{WavEncoding::float32, 1, 16000, true}, 0.0f},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bits " << testing::bitsOf(c.layout.encoding) << " channels "
                                          << c.layout.channels << " extensible " << c.layout.extensible);
        std::vector<float> interleaved;
        // Each sample is repeated on every channel, so the expected data is the interleaved
        // frames.
        for (float s : samples) interleaved.insert(interleaved.end(), c.layout.channels, s);
        const auto path = folder / "case.wav";
        testing::writeWav(path, interleaved, c.layout);
        auto reader = WavFileReader::open(path);
        ASSERT_TRUE(reader.ok()) << reader.error().description();
        EXPECT_EQ((*reader)->format().channels, c.layout.channels);
        EXPECT_EQ((*reader)->format().sampleRate, c.layout.sampleRate);
        EXPECT_EQ((*reader)->format().frameCount, samples.size());
        // Reading in pieces of 4 crosses the frame and block boundaries many times.
        const auto read = readAll(**reader, 4);
        ASSERT_EQ(read.size(), interleaved.size());
        for (size_t i = 0; i < read.size(); ++i) EXPECT_NEAR(read[i], interleaved[i], c.tolerance) << i;
        // A read after the end succeeds with an empty block rather than an error.
        EXPECT_TRUE((*reader)->read(10)->empty()) << "nothing after the end";
    }
}

TEST(WavFileReaderTest, SkipsUnknownChunksAndKeepsTheSignOf24BitSamples) {
    TempFolder folder;
    const auto path = folder / "list.wav";
    std::string list = "LIST";
    // The chunk declares 5 bytes ("INFOx"), and the extra zero byte below pads it to an even
    // length. The reader must skip 6 bytes to reach the data chunk.
    testing::putU32(list, 5);
    list += "INFOx";
    list += '\0';  // odd-sized chunks are padded
    testing::writeBytes(path, testing::wavBytes({-0.75f, 0.75f}, {WavEncoding::pcm24, 1, 16000, false}, list));
    auto reader = WavFileReader::open(path);
    ASSERT_TRUE(reader.ok()) << reader.error().description();
    // The -0.75 sample must come back negative, which needs 24-bit values to be sign-extended.
    EXPECT_THAT(readAll(**reader), ::testing::ElementsAre(::testing::FloatNear(-0.75f, 1e-6f),
                                                          ::testing::FloatNear(0.75f, 1e-6f)));
}

TEST(WavFileReaderTest, NonFiniteFloatSamplesBecomeSilence) {
    TempFolder folder;
    const auto path = folder / "nan.wav";
    testing::writeWav(path, {std::nanf(""), INFINITY, 0.5f}, {WavEncoding::float32, 1, 16000, false});
    auto reader = WavFileReader::open(path);
    ASSERT_TRUE(reader.ok());
    // NaN and infinity are read as 0.0, while the finite sample keeps its value.
    EXPECT_THAT(readAll(**reader), ::testing::ElementsAre(0.0f, 0.0f, 0.5f));
}

TEST(WavFileReaderTest, RefusesBadFilesWithTheReason) {
    TempFolder folder;
    const std::string good = testing::wavBytes(std::vector<float>(1000, 0.1f), {});
    std::string alaw = good;
    // In the standard 44-byte header the format tag is at byte 20, the sample rate at bytes 24 to
    // 27 and the block align at byte 32. Keeping the first 36 bytes ends the file right after the
    // format chunk.
    alaw[20] = 6;  // format tag: A-law
    std::string noData = good.substr(0, 36);
    std::string badAlign = good;
    badAlign[32] = 3;  // block align 3 for 16-bit mono
    std::string zeroRate = good;
    zeroRate[24] = zeroRate[25] = zeroRate[26] = zeroRate[27] = 0;
    std::string noFrames = testing::wavBytes({}, {});
    struct Case {
        std::string name;
        std::string bytes;
        std::string problem;
    };
    const Case cases[] = {
        {"empty.wav", "", "the file is empty"},
        {"text.wav", "just some text, not audio at all", "not a WAV file (no RIFF/WAVE header)"},
        {"short.wav", "RIFF", "not a WAV file (no RIFF/WAVE header)"},
        {"rf64.wav", "RF64\xff\xff\xff\xffWAVE", "RF64 and big-endian WAV files are not supported"},
        {"cut.wav", good.substr(0, good.size() - 500), "truncated: the audio data is cut short (1500 of 2000 bytes present)"},
        {"header-only.wav", good.substr(0, 30), "truncated: the format chunk is cut short"},
        {"alaw.wav", alaw, "unsupported audio encoding (A-law); only PCM and floating-point WAV can be read"},
        {"nodata.wav", noData, "not a usable WAV file (no audio data chunk)"},
        {"align.wav", badAlign, "the format's frame size does not match its channels and sample size"},
        {"rate.wav", zeroRate, "the format declares a sample rate of 0"},
        {"silent.wav", noFrames, "contains no audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / c.name;
        testing::writeBytes(path, c.bytes);
        auto reader = WavFileReader::open(path);
        ASSERT_FALSE(reader.ok());
        EXPECT_EQ(reader.error().path, path);
        EXPECT_EQ(reader.error().problem, c.problem);
        EXPECT_EQ(reader.error().description(), path.string() + ": " + c.problem);
    }

    // The problem text for a missing file carries the system's own error text.
    auto missing = WavFileReader::open(folder / "missing.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().problem, "cannot be opened: No such file or directory");
    auto directory = WavFileReader::open(folder.path());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().problem, "is a folder, not an audio file");
}

TEST(WavFileReaderTest, AFileThatShrinksWhileReadIsReportedAsTruncated) {
    TempFolder folder;
    const auto path = folder / "shrinks.wav";
    testing::writeWav(path, std::vector<float>(16000, 0.1f));
    auto reader = WavFileReader::open(path);
    ASSERT_TRUE(reader.ok());
    // The header was read when the file was opened. The file is then cut to 1000 bytes before any
    // audio is read, so the first read finds the data gone.
    std::filesystem::resize_file(path, 1000);
    auto block = (*reader)->read(16000);
    ASSERT_FALSE(block.ok());
    EXPECT_EQ(block.error().problem, "truncated: the file became shorter while it was read");
}

TEST(AudioFileSourceTest, DownmixesAndResamplesTo16kHzWithoutDrift) {
    TempFolder folder;
    const auto path = folder / "stereo48k.wav";
    // 10 s of a 440 Hz tone at 0.5 in the left channel only: the mono mix is 0.25.
    const auto tone = testing::sine(10.0, 440.0, 0.5, 48000);
    std::vector<float> stereo;
    for (float s : tone) {
        stereo.push_back(s);
        stereo.push_back(0.0f);
    }
    testing::writeWav(path, stereo, {WavEncoding::float32, 2, 48000, false});
    auto source = AudioFileSource::open(path);
    ASSERT_TRUE(source.ok()) << source.error().description();
    std::vector<float> out;
    while (!(*source)->finished()) {
        auto piece = (*source)->next(0.25);
        ASSERT_TRUE(piece.ok());
        out.insert(out.end(), piece->begin(), piece->end());
    }
    // Ten seconds at 16 kHz is 160,000 samples. The allowed difference of 16 samples keeps the
    // rate conversion from drifting over the file.
    EXPECT_NEAR(static_cast<double>(out.size()), 160000.0, 16.0);
    // Away from the edges the tone keeps its level: RMS of a 0.25 sine.
    const std::vector<float> middle(out.begin() + 16000, out.end() - 16000);
    EXPECT_NEAR(audioRMS(middle), 0.25f / std::numbers::sqrt2_v<float>, 0.002f);
}

TEST(AudioFileSourceTest, FiltersWhatWouldAliasBelowTheNewNyquistFrequency) {
    TempFolder folder;
    const auto path = folder / "high.wav";
    // 11 kHz is above 8 kHz: decimation without a low-pass filter would fold it to 5 kHz.
    testing::writeWav(path, testing::sine(2.0, 11000.0, 0.5, 48000), {WavEncoding::float32, 1, 48000, false});
    auto source = AudioFileSource::open(path);
    ASSERT_TRUE(source.ok());
    std::vector<float> out;
    while (!(*source)->finished()) {
        auto piece = (*source)->next(0.25);
        ASSERT_TRUE(piece.ok());
        out.insert(out.end(), piece->begin(), piece->end());
    }
    // Two seconds give 32,000 output samples. 4,000 samples (0.25 s) are dropped at each end, and
    // the rest must be nearly silent.
    const std::vector<float> middle(out.begin() + 4000, out.end() - 4000);
    EXPECT_LT(audioRMS(middle), 0.001f);
}

TEST(AudioFileSourceTest, SixteenKilohertzMonoPassesThroughUnchanged) {
    TempFolder folder;
    const auto path = folder / "mono.wav";
    const auto tone = testing::sine(1.0, 300.0, 0.3, 16000);
    testing::writeWav(path, tone, {WavEncoding::float32, 1, 16000, false});
    auto source = AudioFileSource::open(path);
    ASSERT_TRUE(source.ok());
    std::vector<float> out;
    while (!(*source)->finished()) {
        auto piece = (*source)->next(0.25);
        ASSERT_TRUE(piece.ok());
        // A quarter second at 16 kHz is 4,000 samples, so no piece may be longer than that.
        EXPECT_LE(piece->size(), 4000u);
        out.insert(out.end(), piece->begin(), piece->end());
    }
    // The output must equal the input exactly, so this format passes through with no filtering or
    // conversion.
    EXPECT_EQ(out, tone);
}

}  // namespace
}  // namespace quillmere

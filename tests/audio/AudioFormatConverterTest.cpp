// The conversion of captured audio to 16 kHz mono float, without a server.

#include "audio/AudioFormatConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quillmere {
namespace {

std::vector<float> sine(double rate, unsigned channels, double frequency, double amplitude, size_t frames) {
    std::vector<float> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
        for (unsigned c = 0; c < channels; ++c) out[i * channels + c] = value;
    }
    return out;
}

// Converts `input` in blocks of `blockFrames` and flushes, as a capture does.
std::vector<float> convertInBlocks(AudioFormatConverter& converter, const std::vector<float>& input,
                                   size_t blockFrames) {
    const size_t channels = converter.inputFormat().channels;
    std::vector<float> out;
    for (size_t first = 0; first < input.size(); first += blockFrames * channels) {
        const size_t count = std::min(blockFrames * channels, input.size() - first);
        auto converted = converter.convert(std::span<const float>(input).subspan(first, count));
        out.insert(out.end(), converted.begin(), converted.end());
    }
    auto tail = converter.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

double rms(const std::vector<float>& samples, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

double zeroCrossingFrequency(const std::vector<float>& samples, size_t from, size_t to) {
    size_t crossings = 0;
    for (size_t i = from + 1; i < to; ++i) crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return crossings * 16000.0 / double(to - from);
}

struct FormatCase {
    double rate;
    unsigned channels;
};

class ConverterFormats : public ::testing::TestWithParam<FormatCase> {};

// Two seconds of a 1 kHz tone at amplitude 0.5 in 1 024-frame blocks: the
// output is exactly two seconds at 16 kHz with the tone's pitch and level.
TEST_P(ConverterFormats, KeepsDurationPitchAndLevel) {
    const FormatCase format = GetParam();
    auto converter = AudioFormatConverter::create({format.rate, format.channels});
    ASSERT_TRUE(converter);
    const auto frames = static_cast<size_t>(format.rate * 2);
    const std::vector<float> out =
        convertInBlocks(**converter, sine(format.rate, format.channels, 1000, 0.5, frames), 1024);

    EXPECT_NEAR(double(out.size()), 32000.0, 1.0);
    // Away from the filter's edges.
    EXPECT_NEAR(rms(out, 1600, 30400), 0.5 / std::sqrt(2.0), 0.005);
    EXPECT_NEAR(zeroCrossingFrequency(out, 1600, 30400), 1000.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ConverterFormats,
                         ::testing::Values(FormatCase{48000, 1}, FormatCase{44100, 1}, FormatCase{48000, 2},
                                           FormatCase{44100, 2}, FormatCase{96000, 6}, FormatCase{32000, 1},
                                           FormatCase{22050, 1}, FormatCase{8000, 1}, FormatCase{16000, 1},
                                           FormatCase{16000, 2}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.rate)) + "Hz" + std::to_string(info.param.channels) +
                                    "ch";
                         });

// A 12 kHz tone at 48 kHz would fold to 4 kHz at full level without the
// anti-aliasing filter.
TEST(AudioFormatConverter, FiltersOutWhatSixteenKilohertzCannotHold) {
    auto converter = AudioFormatConverter::create({48000, 1});
    ASSERT_TRUE(converter);
    const std::vector<float> out = convertInBlocks(**converter, sine(48000, 1, 12000, 0.5, 48000), 1024);
    EXPECT_LT(rms(out, 1600, out.size() - 1600), 0.005);
}

// The stream keeps its state between blocks: blocks of 1, 7 or 1 024 frames
// give the same samples as one block, so a very short block loses nothing.
TEST(AudioFormatConverter, OutputDoesNotDependOnBlockSize) {
    const std::vector<float> input = sine(44100, 2, 440, 0.3, 44100 / 2);
    auto reference = AudioFormatConverter::create({44100, 2});
    ASSERT_TRUE(reference);
    const std::vector<float> whole = convertInBlocks(**reference, input, input.size());
    for (size_t block : {size_t(1), size_t(7), size_t(1024)}) {
        auto converter = AudioFormatConverter::create({44100, 2});
        ASSERT_TRUE(converter);
        const std::vector<float> out = convertInBlocks(**converter, input, block);
        ASSERT_EQ(out.size(), whole.size()) << "blocks of " << block;
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], whole[i], 1e-5) << "blocks of " << block << " at " << i;
    }
}

// 1 024 frames at 48 kHz carry 341⅓ samples: over three blocks the stream
// hands out 1 024 in total, never dropping the fractions.
TEST(AudioFormatConverter, FractionalSamplesCarryOverBetweenBlocks) {
    auto converter = AudioFormatConverter::create({48000, 1});
    ASSERT_TRUE(converter);
    const std::vector<float> out = convertInBlocks(**converter, sine(48000, 1, 300, 0.2, 3 * 1024 * 10), 1024);
    EXPECT_EQ(out.size(), 10240u);
}

TEST(AudioFormatConverter, AveragesChannels) {
    auto converter = AudioFormatConverter::create({16000, 2});
    ASSERT_TRUE(converter);
    const std::vector<float> stereo{0.5f, -0.5f, 0.2f, 0.4f,
                                    1.0f, 1.0f,  0.25f};  // the half frame at the end is ignored
    EXPECT_EQ((*converter)->convert(stereo), (std::vector<float>{0.0f, 0.3f, 1.0f}));
}

TEST(AudioFormatConverter, AFlushedConverterStartsAfreshAfterReset) {
    auto converter = AudioFormatConverter::create({48000, 1});
    ASSERT_TRUE(converter);
    const std::vector<float> input = sine(48000, 1, 500, 0.4, 48000);
    const std::vector<float> first = convertInBlocks(**converter, input, 1024);
    (*converter)->reset();
    const std::vector<float> second = convertInBlocks(**converter, input, 1024);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) ASSERT_NEAR(first[i], second[i], 1e-6);
}

TEST(AudioFormatConverter, RefusesFormatsItCannotConvert) {
    for (CaptureFormat format : {CaptureFormat{0, 1}, CaptureFormat{-48000, 1}, CaptureFormat{NAN, 1},
                                 CaptureFormat{48000, 0}, CaptureFormat{48000, 33}}) {
        auto converter = AudioFormatConverter::create(format);
        ASSERT_FALSE(converter) << format.sampleRate << " Hz, " << format.channels << " channels";
        EXPECT_EQ(converter.error().code(), AudioCaptureError::Code::converterCreationFailed);
        EXPECT_EQ(converter.error().description(), "Failed to create audio converter");
    }
}

}  // namespace
}  // namespace quillmere

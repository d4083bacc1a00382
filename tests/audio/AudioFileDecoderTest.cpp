// Audio files into 16 kHz mono samples: the files scripts/prepare-test-audio.sh
// writes with sox (every container and rate the decoder is meant for, and
// damaged copies), and WAV layouts written here byte by byte.

#include "audio/AudioFileDecoder.h"

#include "audio/WavTestFiles.h"
#include "samples/AudioRMS.h"
#include "speech/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using testing::TempFolder;
using testing::WavEncoding;
using testing::WavLayout;
using Kind = AudioFileError::Kind;

// Folder of the prepared sample files; every name in kGoodFiles and in the bad-file cases is
// resolved against it.
const std::filesystem::path kTestAudio = QUILLMERE_TEST_AUDIO_DIR;

// Calls next() until finished(), asking for `piece` seconds each time, and joins the blocks. The
// first failed block ends the read and is returned as the failure, so damage found mid-stream
// surfaces even after earlier blocks succeeded; the samples gathered before it are dropped.
Result<std::vector<float>, AudioFileError> decodeAll(AudioFileDecoder& decoder, double piece = 0.25) {
    std::vector<float> out;
    while (!decoder.finished()) {
        auto block = decoder.next(piece);
        // The error is moved out of the failed result before fail() wraps it.
        if (!block) return fail(std::move(block).error());
        out.insert(out.end(), block->begin(), block->end());
    }
    return out;
}

// The share of the signal's power at `frequency` (1 for a pure tone of that
// frequency, near 0 for any other), over a whole number of its periods.
double powerShareAt(std::span<const float> samples, double frequency, double rate = 16000.0) {
    // omega is the tone's phase step per sample: 440 Hz at 16 kHz gives 2π·440/16000 ≈ 0.1728
    // radians.
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    double real = 0.0;
    double imaginary = 0.0;
    double total = 0.0;
    // real and imaginary correlate the signal with a cosine and a sine of the frequency, one bin
    // of a discrete Fourier transform, while total sums its energy.
    for (size_t i = 0; i < samples.size(); ++i) {
        real += samples[i] * std::cos(omega * static_cast<double>(i));
        imaginary += samples[i] * std::sin(omega * static_cast<double>(i));
        total += static_cast<double>(samples[i]) * samples[i];
    }
    // Silence has no power at any frequency, and returning 0 here avoids a division by zero.
    if (total == 0.0) return 0.0;
    // For a pure tone of amplitude A over N samples, real² + imaginary² ≈ (A·N/2)² and total ≈
    // A²·N/2, so 2·(A²N²/4)/N divided by A²N/2 comes to 1.
    return 2.0 * (real * real + imaginary * imaginary) / static_cast<double>(samples.size()) / total;
}

// container, rate and channels are what format() must report. lossy widens the tolerances, and
// exactLengthInHeader says whether frameCount is known straight after open().
struct GoodFile {
    const char* name;
    const char* container;
    std::uint32_t rate;
    unsigned channels;
    bool lossy;
    bool exactLengthInHeader;
};

// Every file holds 2 s of 440 Hz at 0.5, in the left channel only when stereo.
const GoodFile kGoodFiles[] = {
    {"wav-8k-mono.wav", "WAV", 8000, 1, false, true},
    {"wav-16k-mono.wav", "WAV", 16000, 1, false, true},
    {"wav-44k1-stereo.wav", "WAV", 44100, 2, false, true},
    {"wav-48k-stereo.wav", "WAV", 48000, 2, false, true},
    {"wav-22k05-mono-u8.wav", "WAV", 22050, 1, false, true},
    {"wav-48k-stereo-24bit.wav", "WAV", 48000, 2, false, true},
    {"wav-32k-mono-float.wav", "WAV", 32000, 1, false, true},
    {"flac-44k1-stereo.flac", "FLAC", 44100, 2, false, true},
    {"flac-16k-mono.flac", "FLAC", 16000, 1, false, true},
    {"ogg-48k-stereo.ogg", "Ogg Vorbis", 48000, 2, true, true},
    {"ogg-22k05-mono.ogg", "Ogg Vorbis", 22050, 1, true, true},
    {"mp3-44k1-stereo.mp3", "MP3", 44100, 2, true, false},
    {"mp3-16k-mono.mp3", "MP3", 16000, 1, true, false},
};

TEST(AudioFileDecoderTest, EveryFormatAndRateBecomesTheSameSixteenKilohertzTone) {
    for (const auto& file : kGoodFiles) {
        SCOPED_TRACE(file.name);
        auto decoder = AudioFileDecoder::open(kTestAudio / file.name);
        ASSERT_TRUE(decoder.ok()) << decoder.error().description();
        const AudioFileFormat& format = (*decoder)->format();
        EXPECT_EQ(format.container, file.container);
        EXPECT_EQ(format.sampleRate, file.rate);
        EXPECT_EQ(format.channels, file.channels);
        // Before scan(), frameCount is present only where the header states the length; the MP3
        // entries have none.
        EXPECT_EQ(format.frameCount.has_value(), file.exactLengthInHeader);

        auto scanned = (*decoder)->scan();
        ASSERT_TRUE(scanned.ok()) << scanned.error().description();
        // MP3 adds the encoder's delay and padding, a few dozen milliseconds.
        const double slack = file.lossy ? 0.1 : 0.001;
        // After scan() every format, MP3 included, must know its frame count, which
        // durationSeconds() then reflects.
        ASSERT_TRUE((*decoder)->format().frameCount.has_value());
        EXPECT_NEAR((*decoder)->durationSeconds(), 2.0, slack);

        auto samples = decodeAll(**decoder);
        ASSERT_TRUE(samples.ok()) << samples.error().description();
        // Two seconds at 16 kHz is 32000 samples. The tolerance is the slack in samples plus 16:
        // 1616 for lossy files, 32 otherwise.
        EXPECT_NEAR(static_cast<double>(samples->size()), 32000.0, slack * 16000.0 + 16.0);
        // This guarantees that the 16000-sample window starting at 8000 lies inside the output.
        ASSERT_GT(samples->size(), 24000u);
        // Samples 8000 to 23999 are the middle second, skipping half a second at each end; they
        // span exactly 440 periods of the tone, as powerShareAt needs.
        const std::span<const float> middle(samples->data() + 8000, 16000);
        // A sine of peak 0.5 has RMS 0.5/√2 ≈ 0.354. Stereo files carry it on the left only, so
        // the mono mix halves it to a peak of 0.25, RMS ≈ 0.177.
        const float expected = (file.channels == 2 ? 0.25f : 0.5f) / std::numbers::sqrt2_v<float>;
        EXPECT_NEAR(audioRMS(middle), expected, expected * (file.lossy ? 0.08f : 0.01f));
        // A wrong rate anywhere would move the pitch.
        EXPECT_GT(powerShareAt(middle, 440.0), 0.95);
        // Reading past the end must succeed with an empty block.
        EXPECT_TRUE((*decoder)->next(1.0)->empty()) << "nothing after the end";
    }
}

// The same file is read in 10 s blocks and in 0.013 s blocks. Every sample must agree within 1e-5,
// so where the blocks break must not change the decoded or resampled output.
TEST(AudioFileDecoderTest, ReadingInAnyPieceSizeGivesTheSameSamples) {
    for (const char* name : {"wav-44k1-stereo.wav", "ogg-48k-stereo.ogg", "mp3-44k1-stereo.mp3"}) {
        SCOPED_TRACE(name);
        auto whole = AudioFileDecoder::open(kTestAudio / name);
        auto pieces = AudioFileDecoder::open(kTestAudio / name);
        ASSERT_TRUE(whole.ok() && pieces.ok());
        auto once = decodeAll(**whole, 10.0);
        // 0.013 s is 208 output samples at 16 kHz, so a 2 s file takes about 154 calls.
        auto small = decodeAll(**pieces, 0.013);
        ASSERT_TRUE(once.ok() && small.ok());
        ASSERT_EQ(once->size(), small->size());
        for (size_t i = 0; i < once->size(); ++i) ASSERT_NEAR((*once)[i], (*small)[i], 1e-5f) << i;
    }
}

TEST(AudioFileDecoderTest, RefusesUnusableFilesWithTheReason) {
    struct BadFile {
        const char* name;
        Kind kind;
        const char* problem;
    };
    // The Ogg text is only a prefix, since the check is StartsWith. The cut WAV counts bytes
    // against the header's data size: 352800 is 2 s × 44100 frames × 4 bytes (16-bit stereo).
    const BadFile cases[] = {
        {"empty.wav", Kind::empty, "the file is empty"},
        {"text-renamed.wav", Kind::notAudio,
         "not an audio file in a format that can be read (WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF)"},
        {"header-only.wav", Kind::damaged, "damaged or cut short (Error in WAV file. No 'data' chunk marker)"},
        {"cut-wav-44k1-stereo.wav", Kind::truncated,
         "truncated: the audio data is cut short (176378 of 352800 bytes present)"},
        {"cut-flac-44k1-stereo.flac", Kind::truncated, "truncated: the audio ends after 0.9 s of 2.0 s"},
        {"cut-ogg-48k-stereo.ogg", Kind::truncated, "truncated: the stream ends unexpectedly after "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = kTestAudio / c.name;
        // Some damage shows only when the file is decoded: scan() finds it.
        auto decoder = AudioFileDecoder::open(path);
        std::optional<AudioFileError> error;
        // open() may refuse the file itself. Otherwise the error, if any, comes from scan().
        if (!decoder) {
            error = decoder.error();
        } else if (auto scanned = (*decoder)->scan(); !scanned) {
            error = scanned.error();
        }
        ASSERT_TRUE(error.has_value()) << "accepted";
        EXPECT_EQ(error->kind, c.kind);
        EXPECT_EQ(error->path, path);
        EXPECT_THAT(error->problem, ::testing::StartsWith(c.problem));
        // description() is the path, a colon and a space, then the problem, all on one line as the
        // next check requires.
        EXPECT_EQ(error->description(), path.string() + ": " + error->problem);
        EXPECT_EQ(error->description().find('\n'), std::string::npos);
    }
}

// The cut FLAC opens, so its damage appears only while reading. decodeAll must then fail as
// truncated rather than return the shorter audio.
TEST(AudioFileDecoderTest, DamageFoundOnlyWhileDecodingStopsReadingToo) {
    auto decoder = AudioFileDecoder::open(kTestAudio / "cut-flac-44k1-stereo.flac");
    ASSERT_TRUE(decoder.ok());
    auto samples = decodeAll(**decoder);
    ASSERT_FALSE(samples.ok());
    EXPECT_EQ(samples.error().kind, Kind::truncated);
}

TEST(AudioFileDecoderTest, ACutMp3IsReadAsFarAsItGoes) {
    // MP3 is a stream of independent frames with no length to break: a cut
    // file is a shorter recording.
    auto decoder = AudioFileDecoder::open(kTestAudio / "cut-mp3-44k1-stereo.mp3");
    ASSERT_TRUE(decoder.ok());
    ASSERT_TRUE((*decoder)->scan().ok());
    // The cut file holds about half of the 2 s recording, so scan() finds about 1 s.
    EXPECT_NEAR((*decoder)->durationSeconds(), 1.0, 0.1);
}

TEST(AudioFileDecoderTest, RefusesWhatIsNotAFile) {
    TempFolder folder;
    auto missing = AudioFileDecoder::open(folder / "missing.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, Kind::cannotOpen);
    // The problem text ends with the system's message for a missing file.
    EXPECT_EQ(missing.error().problem, "cannot be opened: No such file or directory");
    auto directory = AudioFileDecoder::open(folder.path());
    ASSERT_FALSE(directory.ok());
    // A folder gets a refusal text of its own.
    EXPECT_EQ(directory.error().problem, "is a folder, not an audio file");
}

// --- WAV layouts written byte by byte ----------------------------------------

TEST(AudioFileDecoderTest, ReadsEveryWavSampleEncoding) {
    // The values include full-scale -1.0 and near-full 0.99, next to zero and small values of both
    // signs.
    const std::vector<float> samples{0.0f, 0.5f, -0.5f, 0.25f, -1.0f, 0.99f};
    struct Case {
        WavLayout layout;
        float tolerance;
    };
    // At 16 kHz with identical channels the samples come through unchanged.
    const Case cases[] = {
        {{WavEncoding::pcm8, 1, 16000, false}, 1.0f / 64}, {{WavEncoding::pcm16, 1, 16000, false}, 1.0f / 16000},
        {{WavEncoding::pcm24, 2, 16000, false}, 1e-6f},    {{WavEncoding::pcm32, 1, 16000, false}, 1e-6f},
        {{WavEncoding::float32, 3, 16000, false}, 1e-7f},  {{WavEncoding::float64, 1, 16000, false}, 1e-7f},
        {{WavEncoding::pcm24, 2, 16000, true}, 1e-6f},     {{WavEncoding::float32, 1, 16000, true}, 1e-7f},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bits " << testing::bitsOf(c.layout.encoding) << " channels "
                                          << c.layout.channels << " extensible " << c.layout.extensible);
        std::vector<float> interleaved;
        // Each value is repeated once per channel: with 3 channels the 6 values become 18
        // interleaved floats.
        for (float s : samples) interleaved.insert(interleaved.end(), c.layout.channels, s);
        // The same path is rewritten for every case.
        const auto path = folder / "case.wav";
        testing::writeWav(path, interleaved, c.layout);
        auto decoder = AudioFileDecoder::open(path);
        ASSERT_TRUE(decoder.ok()) << decoder.error().description();
        EXPECT_EQ((*decoder)->format().channels, c.layout.channels);
        // frameCount counts frames, not interleaved values, so it is 6 for every layout.
        EXPECT_EQ((*decoder)->format().frameCount, samples.size());
        // 0.0002 s is 3.2 samples at 16 kHz, so the six frames need more than one call.
        auto read = decodeAll(**decoder, 0.0002);
        ASSERT_TRUE(read.ok()) << read.error().description();
        ASSERT_EQ(read->size(), samples.size());
        for (size_t i = 0; i < read->size(); ++i) EXPECT_NEAR((*read)[i], samples[i], c.tolerance) << i;
    }
}

TEST(AudioFileDecoderTest, SkipsUnknownChunksAndKeepsTheSignOf24BitSamples) {
    TempFolder folder;
    const auto path = folder / "list.wav";
    std::string list = "LIST";
    // The LIST chunk states a 5-byte body, and the pad byte makes it 6. The decoder must step over
    // 6 bytes to land on the data chunk.
    testing::putU32(list, 5);
    list += "INFOx";
    list += '\0';  // odd-sized chunks are padded
    testing::writeBytes(path, testing::wavBytes({-0.75f, 0.75f}, {WavEncoding::pcm24, 1, 16000, false}, list));
    auto decoder = AudioFileDecoder::open(path);
    ASSERT_TRUE(decoder.ok()) << decoder.error().description();
    auto read = decodeAll(**decoder);
    ASSERT_TRUE(read.ok());
    // -0.75 in 24 bits has its top bit set; read without sign extension it would come out
    // positive.
    EXPECT_THAT(*read, ::testing::ElementsAre(::testing::FloatNear(-0.75f, 1e-6f), ::testing::FloatNear(0.75f, 1e-6f)));
}

TEST(AudioFileDecoderTest, NonFiniteFloatSamplesBecomeSilence) {
    TempFolder folder;
    const auto path = folder / "nan.wav";
    testing::writeWav(path, {std::nanf(""), INFINITY, 0.5f}, {WavEncoding::float32, 1, 16000, false});
    auto decoder = AudioFileDecoder::open(path);
    ASSERT_TRUE(decoder.ok());
    auto read = decodeAll(**decoder);
    ASSERT_TRUE(read.ok());
    // NaN and infinity become 0, while the finite 0.5 passes through.
    EXPECT_THAT(*read, ::testing::ElementsAre(0.0f, 0.0f, 0.5f));
}

TEST(AudioFileDecoderTest, AWavWithoutFramesHoldsNoAudio) {
    TempFolder folder;
    const auto path = folder / "silent.wav";
    // This is a valid header with an empty data chunk. open() refuses it as noAudio instead of
    // handing back a decoder with nothing to read.
    testing::writeBytes(path, testing::wavBytes({}, {}));
    auto decoder = AudioFileDecoder::open(path);
    ASSERT_FALSE(decoder.ok());
    EXPECT_EQ(decoder.error().kind, Kind::noAudio);
}

TEST(AudioFileDecoderTest, AStreamedWavThatStatesNoLengthIsReadToItsEnd) {
    // Writers that stream put 0xFFFFFFFF where the data size belongs.
    TempFolder folder;
    const auto path = folder / "streamed.wav";
    std::string bytes = testing::wavBytes(std::vector<float>(1600, 0.25f), {WavEncoding::pcm16, 1, 16000, false});
    // The four bytes after the chunk id "data" are its size field.
    const auto data = bytes.find("data");
    for (size_t i = 0; i < 4; ++i) bytes[data + 4 + i] = '\xff';
    testing::writeBytes(path, bytes);
    auto decoder = AudioFileDecoder::open(path);
    ASSERT_TRUE(decoder.ok()) << decoder.error().description();
    auto read = decodeAll(**decoder);
    ASSERT_TRUE(read.ok()) << read.error().description();
    // All 1600 samples (0.1 s at 16 kHz) must be read even though the stated size is 0xFFFFFFFF,
    // so the decoder goes by where the file really ends.
    EXPECT_EQ(read->size(), 1600u);
}

TEST(AudioFileDecoderTest, AFileThatShrinksWhileReadIsReportedAsTruncated) {
    TempFolder folder;
    const auto path = folder / "shrinks.wav";
    testing::writeWav(path, std::vector<float>(16000, 0.1f));
    auto decoder = AudioFileDecoder::open(path);
    ASSERT_TRUE(decoder.ok());
    // After open() the file is cut to 1000 bytes, far less than the second of audio its header
    // promises. Reading meets the end early, and the message rounds what was read to 0.0 s.
    std::filesystem::resize_file(path, 1000);
    auto read = decodeAll(**decoder);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, Kind::truncated);
    EXPECT_THAT(read.error().problem, HasSubstr("truncated: the audio ends after 0.0 s of 1.0 s"));
}

TEST(AudioFileDecoderTest, DownmixesAndResamplesTo16kHzWithoutDrift) {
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
    auto decoder = AudioFileDecoder::open(path);
    ASSERT_TRUE(decoder.ok()) << decoder.error().description();
    auto out = decodeAll(**decoder);
    ASSERT_TRUE(out.ok());
    // 10 s at 48 kHz becomes 160000 samples at 16 kHz. Allowing 16 samples means at most 1 ms of
    // drift over the whole file.
    EXPECT_NEAR(static_cast<double>(out->size()), 160000.0, 16.0);
    // Away from the edges the tone keeps its level: RMS of a 0.25 sine.
    const std::vector<float> middle(out->begin() + 16000, out->end() - 16000);
    EXPECT_NEAR(audioRMS(middle), 0.25f / std::numbers::sqrt2_v<float>, 0.002f);
}

TEST(AudioFileDecoderTest, OneChannelIsReadAloneWhenAsked) {
    TempFolder folder;
    const auto path = folder / "two-speakers.wav";
    // The left channel speaks (a 0.5 tone), the right is silent.
    std::vector<float> stereo;
    for (float s : testing::sine(2.0, 440.0, 0.5, 48000)) stereo.insert(stereo.end(), {s, 0.0f});
    testing::writeWav(path, stereo, {WavEncoding::float32, 2, 48000, false});
    // The second argument picks a channel by index from 0; that channel is read alone instead of
    // the mix.
    auto left = AudioFileDecoder::open(path, 0);
    auto right = AudioFileDecoder::open(path, 1);
    ASSERT_TRUE(left.ok() && right.ok());
    auto leftSamples = decodeAll(**left);
    auto rightSamples = decodeAll(**right);
    ASSERT_TRUE(leftSamples.ok() && rightSamples.ok());
    // 2 s at 48 kHz comes out as 32000 samples at 16 kHz.
    EXPECT_NEAR(static_cast<double>(leftSamples->size()), 32000.0, 16.0);
    EXPECT_EQ(leftSamples->size(), rightSamples->size());
    const std::vector<float> middle(leftSamples->begin() + 4000, leftSamples->end() - 4000);
    EXPECT_NEAR(audioRMS(middle), 0.5f / std::numbers::sqrt2_v<float>, 0.004f);
    EXPECT_LT(audioRMS(*rightSamples), 0.0001f);

    // Index 2 asks for a third channel. The error text counts from 1, "channel 3 (it has 2)", and
    // the kind is unsupported.
    auto third = AudioFileDecoder::open(path, 2);
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error().kind, AudioFileError::Kind::unsupported);
    EXPECT_THAT(third.error().description(), ::testing::HasSubstr("has no channel 3 (it has 2)"));
}

TEST(AudioFileDecoderTest, FiltersWhatWouldAliasBelowTheNewNyquistFrequency) {
    TempFolder folder;
    const auto path = folder / "high.wav";
    // 11 kHz is above 8 kHz: decimation without a low-pass filter would fold it to 5 kHz.
    testing::writeWav(path, testing::sine(2.0, 11000.0, 0.5, 48000), {WavEncoding::float32, 1, 48000, false});
    auto decoder = AudioFileDecoder::open(path);
    ASSERT_TRUE(decoder.ok());
    auto out = decodeAll(**decoder);
    ASSERT_TRUE(out.ok());
    const std::vector<float> middle(out->begin() + 4000, out->end() - 4000);
    // Unfiltered, the folded tone would keep an RMS near 0.354. The check demands under 0.001,
    // about 51 dB lower.
    EXPECT_LT(audioRMS(middle), 0.001f);
}

TEST(AudioFileDecoderTest, SixteenKilohertzMonoPassesThroughUnchanged) {
    TempFolder folder;
    const auto path = folder / "mono.wav";
    const auto tone = testing::sine(1.0, 300.0, 0.3, 16000);
    testing::writeWav(path, tone, {WavEncoding::float32, 1, 16000, false});
    auto decoder = AudioFileDecoder::open(path);
    ASSERT_TRUE(decoder.ok());
    std::vector<float> out;
    // 1 s at 16 kHz is 16000 samples. With 0.25 s pieces, each next() returns at most 4000 of
    // them.
    while (!(*decoder)->finished()) {
        auto piece = (*decoder)->next(0.25);
        ASSERT_TRUE(piece.ok());
        EXPECT_LE(piece->size(), 4000u);
        out.insert(out.end(), piece->begin(), piece->end());
    }
    // No rate or channel change is needed, so the joined output must equal the written tone
    // exactly, sample for sample.
    EXPECT_EQ(out, tone);
}

}  // namespace
}  // namespace quillmere

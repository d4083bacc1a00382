#include "audio/AudioFileDecoder.h"

#include "audio/AudioFormatConverter.h"
#include "audio/SndFileHandle.h"
#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace quillmere {

namespace {

using Kind = AudioFileError::Kind;

std::string errnoText(int code) { return std::strerror(code); }

std::string withoutFinalStop(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

std::string logOf(SNDFILE* file) {
    std::string log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    return log;
}

std::string formatName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return {};
    return info.name;
}

std::string containerName(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int minor = format & SF_FORMAT_SUBMASK;
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: return "WAV";
    case SF_FORMAT_RF64: return "RF64 WAV";
    case SF_FORMAT_W64: return "Wave64";
    case SF_FORMAT_AIFF: return "AIFF";
    case SF_FORMAT_FLAC: return "FLAC";
    case SF_FORMAT_OGG:
        if (minor == SF_FORMAT_OPUS) return "Ogg Opus";
        if (minor == SF_FORMAT_VORBIS) return "Ogg Vorbis";
        return "Ogg";
    case SF_FORMAT_MPEG: return minor == SF_FORMAT_MPEG_LAYER_III ? "MP3" : "MPEG audio";
    default: return formatName(major);
    }
}

// Streaming writers put these in a WAV header when they cannot know the
// length; such a file is not cut short, just not told its size.
bool isPlaceholderSize(std::uint64_t size) { return size == 0 || size == 0xFFFFFFFFu || size == 0x7FFFFFFFu; }

// libsndfile reads a WAV or AIFF whose audio data is cut short as far as it
// goes and only says so in its log ("data : 529200 (should be 264578)").
struct CutShort {
    std::uint64_t declared = 0;
    std::uint64_t present = 0;
};
std::optional<CutShort> cutShortData(std::string_view log) {
    for (std::string_view chunk : {std::string_view("data :"), std::string_view("SSND :")}) {
        const auto at = log.find(chunk);
        if (at == std::string_view::npos) continue;
        std::string_view line = log.substr(at + chunk.size());
        line = line.substr(0, line.find('\n'));
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        CutShort cut;
        auto [end, parsed] = std::from_chars(line.data(), line.data() + line.size(), cut.declared);
        if (parsed != std::errc()) continue;
        constexpr std::string_view shouldBe = "(should be ";
        const auto note = line.find(shouldBe);
        if (note == std::string_view::npos) continue;
        const std::string_view actual = line.substr(note + shouldBe.size());
        if (std::from_chars(actual.data(), actual.data() + actual.size(), cut.present).ec != std::errc()) continue;
        if (isPlaceholderSize(cut.declared) || cut.present >= cut.declared) continue;
        return cut;
    }
    return std::nullopt;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

double AudioFileFormat::durationSeconds() const {
    const auto frames = frameCount ? frameCount : estimatedFrameCount;
    if (!frames || sampleRate == 0) return 0.0;
    return static_cast<double>(*frames) / static_cast<double>(sampleRate);
}

// The file descriptor and the libsndfile handle reading from it. The
// descriptor is ours, so the file can be read again from the start without
// opening it by name a second time.
struct AudioFileDecoder::Handle {
    FileDescriptor fd;
    SndFileHandle file;  // after fd: closed before it
    SF_INFO info{};

    // libsndfile's error code and message when it cannot read the file.
    struct OpenFailure {
        int code;
        std::string message;
    };
    std::optional<OpenFailure> openFromStart() {
        file.reset();
        if (::lseek(fd.get(), 0, SEEK_SET) != 0) return OpenFailure{SF_ERR_SYSTEM, errnoText(errno)};
        info = SF_INFO{};
        SNDFILE* opened = sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE);
        if (opened == nullptr) {
            const int code = sf_error(nullptr);
            return OpenFailure{code, code == SF_ERR_SYSTEM ? errnoText(errno) : sf_error_number(code)};
        }
        file = SndFileHandle(opened);
        return std::nullopt;
    }
};

AudioFileDecoder::AudioFileDecoder(std::filesystem::path path, std::unique_ptr<Handle> handle, AudioFileFormat format,
                                   std::unique_ptr<AudioFormatConverter> converter, std::optional<unsigned> channel)
    : path_(std::move(path)),
      handle_(std::move(handle)),
      format_(std::move(format)),
      converter_(std::move(converter)),
      channel_(channel) {}

AudioFileDecoder::~AudioFileDecoder() = default;

AudioFileError AudioFileDecoder::error(Kind kind, std::string problem) const {
    return {kind, path_, std::move(problem)};
}

Result<std::unique_ptr<AudioFileDecoder>, AudioFileError> AudioFileDecoder::open(const std::filesystem::path& path,
                                                                                 std::optional<unsigned> channel) {
    auto problem = [&path](Kind kind, std::string text) { return fail(AudioFileError{kind, path, std::move(text)}); };

    auto handle = std::make_unique<Handle>();
    handle->fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!handle->fd.isOpen()) return problem(Kind::cannotOpen, "cannot be opened: " + errnoText(errno));
    struct stat info {};
    if (::fstat(handle->fd.get(), &info) != 0) return problem(Kind::readFailed, "cannot be read: " + errnoText(errno));
    if (S_ISDIR(info.st_mode)) return problem(Kind::cannotOpen, "is a folder, not an audio file");
    if (!S_ISREG(info.st_mode)) return problem(Kind::cannotOpen, "is not a regular file");
    if (info.st_size == 0) return problem(Kind::empty, "the file is empty");

    if (auto failure = handle->openFromStart()) {
        switch (failure->code) {
        case SF_ERR_UNRECOGNISED_FORMAT:
            return problem(Kind::notAudio,
                           "not an audio file in a format that can be read (WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF)");
        case SF_ERR_SYSTEM: return problem(Kind::readFailed, "cannot be read: " + failure->message);
        case SF_ERR_UNSUPPORTED_ENCODING:
            return problem(Kind::unsupported,
                           "unsupported audio encoding (" + withoutFinalStop(failure->message) + ")");
        default: return problem(Kind::damaged, "damaged or cut short (" + withoutFinalStop(failure->message) + ")");
        }
    }

    const SF_INFO& sf = handle->info;
    AudioFileFormat format;
    format.container = containerName(sf.format);
    format.encoding = formatName(sf.format & SF_FORMAT_SUBMASK);
    if (sf.channels <= 0) return problem(Kind::damaged, "the file declares no channels");
    if (static_cast<unsigned>(sf.channels) > AudioFormatConverter::kMaxChannels) {
        return problem(Kind::unsupported, "too many channels (" + std::to_string(sf.channels) + ")");
    }
    if (sf.samplerate <= 0) return problem(Kind::damaged, "the file declares a sample rate of 0");
    format.channels = static_cast<unsigned>(sf.channels);
    format.sampleRate = static_cast<std::uint32_t>(sf.samplerate);
    if (sf.frames == 0) return problem(Kind::noAudio, "contains no audio");
    // MP3 streams state no length: libsndfile estimates it from the file size.
    const bool exactLength = (sf.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
    if (sf.frames > 0 && sf.frames != SF_COUNT_MAX) {
        (exactLength ? format.frameCount : format.estimatedFrameCount) = static_cast<std::uint64_t>(sf.frames);
    }
    if (auto cut = cutShortData(logOf(handle->file.get()))) {
        return problem(Kind::truncated, "truncated: the audio data is cut short (" + std::to_string(cut->present) +
                                            " of " + std::to_string(cut->declared) + " bytes present)");
    }

    if (channel && *channel >= format.channels) {
        return problem(Kind::unsupported, "has no channel " + std::to_string(*channel + 1) + " (it has " +
                                              std::to_string(format.channels) + ")");
    }
    auto converter =
        AudioFormatConverter::create({static_cast<double>(format.sampleRate), channel ? 1u : format.channels});
    if (!converter) {
        return problem(Kind::unsupported, "cannot be converted: " + converter.error().description());
    }
    return std::unique_ptr<AudioFileDecoder>(
        new AudioFileDecoder(path, std::move(handle), std::move(format), std::move(*converter), channel));
}

Result<size_t, AudioFileError> AudioFileDecoder::readFrames(std::vector<float>& block, size_t frames) {
    block.resize(frames * format_.channels);
    size_t got = 0;
    while (got < frames) {
        const sf_count_t n = sf_readf_float(handle_->file.get(), block.data() + got * format_.channels,
                                            static_cast<sf_count_t>(frames - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    block.resize(got * format_.channels);
    framesRead_ += got;
    if (const int code = sf_error(handle_->file.get()); code != SF_ERR_NO_ERROR) {
        return fail(error(Kind::damaged, "damaged or cut short after " +
                                             secondsText(static_cast<double>(framesRead_) / format_.sampleRate) + " (" +
                                             withoutFinalStop(sf_error_number(code)) + ")"));
    }
    for (float& sample : block) {
        if (!std::isfinite(sample)) sample = 0.0f;
    }
    return got;
}

// At the end of the stream: was it the end the file promised?
Result<void, AudioFileError> AudioFileDecoder::checkEnd() const {
    if (format_.frameCount && framesRead_ < *format_.frameCount) {
        return fail(error(Kind::truncated, "truncated: the audio ends after " +
                                               secondsText(static_cast<double>(framesRead_) / format_.sampleRate) +
                                               " of " + secondsText(format_.durationSeconds())));
    }
    // Without a stated length, only the Ogg reader's log tells a cut stream
    // from a whole one (with one, it may note a missing end page even after
    // every frame arrived).
    if (!format_.frameCount && logOf(handle_->file.get()).find("ended unexpectedly") != std::string::npos) {
        return fail(error(Kind::truncated, "truncated: the stream ends unexpectedly after " +
                                               secondsText(static_cast<double>(framesRead_) / format_.sampleRate)));
    }
    if (framesRead_ == 0) return fail(error(Kind::noAudio, "contains no audio"));
    return {};
}

Result<void, AudioFileError> AudioFileDecoder::rewind() {
    if (auto failure = handle_->openFromStart()) {
        return fail(error(Kind::readFailed, "cannot be read again: " + withoutFinalStop(failure->message)));
    }
    framesRead_ = 0;
    secondsRequested_ = 0.0;
    finished_ = false;
    converter_->reset();
    return {};
}

Result<void, AudioFileError> AudioFileDecoder::scan() {
    if (framesRead_ > 0 || finished_) {
        if (auto again = rewind(); !again) return again;
    }
    constexpr size_t kBlockFrames = 65536;
    while (true) {
        auto got = readFrames(block_, kBlockFrames);
        if (!got) return fail(std::move(got).error());
        if (*got < kBlockFrames) break;
    }
    if (auto end = checkEnd(); !end) return end;
    format_.frameCount = framesRead_;
    format_.estimatedFrameCount.reset();
    return rewind();
}

Result<std::vector<float>, AudioFileError> AudioFileDecoder::next(double seconds) {
    if (finished_) return std::vector<float>{};
    // Counted from the start, so rounding never drifts over a long file.
    secondsRequested_ += seconds;
    auto target = static_cast<std::uint64_t>(std::llround(secondsRequested_ * format_.sampleRate));
    if (format_.frameCount) target = std::min(target, *format_.frameCount);
    const size_t wanted = target > framesRead_ ? static_cast<size_t>(target - framesRead_) : 0;
    auto got = readFrames(block_, wanted);
    if (!got) return fail(std::move(got).error());
    if (channel_ && format_.channels > 1) {
        // Keep one channel: the frames are interleaved.
        for (size_t frame = 0; frame < *got; ++frame) block_[frame] = block_[frame * format_.channels + *channel_];
        block_.resize(*got);
    }
    std::vector<float> samples = converter_->convert(block_);
    const bool atEnd = *got < wanted || (format_.frameCount && framesRead_ >= *format_.frameCount);
    if (atEnd) {
        if (auto end = checkEnd(); !end) return fail(std::move(end).error());
        const auto rest = converter_->flush();
        samples.insert(samples.end(), rest.begin(), rest.end());
        finished_ = true;
    }
    return samples;
}

}  // namespace quillmere

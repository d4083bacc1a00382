/*
 * Writes, repairs and joins the FLAC spool files of a recording. createFlac is the only place a
 * file is created: it opens the path exclusively with mode 0600 and hands the descriptor to
 * libsndfile, which then owns it. SpoolFileWriter appends mono samples to such a file.
 * repairSpoolFile rewrites a cut file through a ".repairing" sibling and a rename. joinSpoolFiles
 * interleaves two mono spools into one stereo file and deletes the target on any failure after
 * creating it.
 */
#include "audio/SpoolFile.h"

#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillmere {

namespace {

// Wraps the error in fail(), so each helper can return it directly as the error side of its
// Result.
auto spoolError(AudioFileError::Kind kind, const std::filesystem::path& path, std::string problem) {
    return fail(AudioFileError{kind, path, std::move(problem)});
}

// Mono unless asked otherwise; joinSpoolFiles asks for 2 channels. FLAC with 16-bit PCM means
// float samples are quantized to 16 bits as they are written.
SF_INFO spoolFormat(int channels = 1) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kSampleRate);
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    return info;
}

// Opens a new file for writing: never one that exists, and readable by the
// user alone (it holds what was said in a meeting).
Result<SndFileHandle, AudioFileError> createFlac(const std::filesystem::path& path, int channels = 1) {
    // O_EXCL makes the open fail if the path exists, so an existing spool is never overwritten;
    // this is why repairSpoolFile unlinks its ".repairing" path before calling here.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.isOpen()) return spoolError(AudioFileError::Kind::cannotOpen, path, std::strerror(errno));
    SF_INFO info = spoolFormat(channels);
    // SF_TRUE makes libsndfile close the descriptor together with the SNDFILE, so fd gives up
    // ownership only once this open has succeeded.
    SndFileHandle file(sf_open_fd(fd.get(), SFM_WRITE, &info, SF_TRUE));
    if (!file) {
        // sf_strerror(nullptr) reports the last failed open. The half-created file is then
        // removed, so a retry on the same path can pass O_EXCL.
        const std::string problem = sf_strerror(nullptr);
        fd.close();
        ::unlink(path.c_str());
        return spoolError(AudioFileError::Kind::cannotOpen, path, problem);
    }
    fd.release();  // the handle closes it
    // Speech louder than full scale is clipped rather than wrapped around.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return file;
}

}  // namespace

SpoolFileWriter::SpoolFileWriter(std::filesystem::path path, SndFileHandle file)
    : path_(std::move(path)), file_(std::move(file)) {}

SpoolFileWriter::~SpoolFileWriter() = default;

// The constructor is private, so create is the only way to get a writer, and every writer holds an
// open file.
Result<std::unique_ptr<SpoolFileWriter>, AudioFileError> SpoolFileWriter::create(const std::filesystem::path& path) {
    auto file = createFlac(path);
    if (!file) return fail(file.error());
    return std::unique_ptr<SpoolFileWriter>(new SpoolFileWriter(path, std::move(file.value())));
}

Result<void, AudioFileError> SpoolFileWriter::append(std::span<const float> samples) {
    if (samples.empty()) return {};
    // sf_write_float counts samples, which equal frames in this mono file. A short write still
    // adds what was written before the error is returned.
    const sf_count_t written = sf_write_float(file_.get(), samples.data(), static_cast<sf_count_t>(samples.size()));
    if (written > 0) frames_ += static_cast<std::uint64_t>(written);
    if (written != static_cast<sf_count_t>(samples.size())) {
        return spoolError(AudioFileError::Kind::readFailed, path_,
                          std::string("cannot write the audio: ") + sf_strerror(file_.get()));
    }
    return {};
}

// sf_write_sync gives no status, so the handle's error state is checked afterwards.
Result<void, AudioFileError> SpoolFileWriter::sync() {
    sf_write_sync(file_.get());
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR) {
        return spoolError(AudioFileError::Kind::readFailed, path_,
                          std::string("cannot write the audio: ") + sf_strerror(file_.get()));
    }
    return {};
}

// The checks run in order, so each failure gets its own Kind: an unreadable size gives cannotOpen,
// zero bytes gives empty, a rejected header gives damaged or notAudio, and the wrong format gives
// unsupported.
Result<std::uint64_t, AudioFileError> repairSpoolFile(const std::filesystem::path& path) {
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(path, sizeError);
    if (sizeError) return spoolError(AudioFileError::Kind::cannotOpen, path, sizeError.message());
    if (size == 0) return spoolError(AudioFileError::Kind::empty, path, "the file is empty");

    SF_INFO info{};
    SndFileHandle source(sf_open(path.c_str(), SFM_READ, &info));
    if (!source) {
        // A FLAC file cut inside its header is a damaged spool, not some other file.
        char magic[4] = {};
        // A file shorter than four bytes leaves zeros in magic, so the comparison fails and the
        // result is notAudio.
        std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
        const bool flac = std::string_view(magic, sizeof magic) == "fLaC";
        return spoolError(flac ? AudioFileError::Kind::damaged : AudioFileError::Kind::notAudio, path,
                          sf_strerror(nullptr));
    }
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC || info.channels != 1 ||
        info.samplerate != static_cast<int>(kSampleRate)) {
        return spoolError(AudioFileError::Kind::unsupported, path, "not a recording spool (16 kHz mono FLAC)");
    }

    // The whole file decodes to the length its header states: nothing to do.
    std::vector<float> block(16'384);
    std::uint64_t readable = 0;
    for (;;) {
        const sf_count_t read = sf_read_float(source.get(), block.data(), static_cast<sf_count_t>(block.size()));
        if (read <= 0) break;
        readable += static_cast<std::uint64_t>(read);
    }
    const bool decodedCleanly = sf_error(source.get()) == SF_ERR_NO_ERROR;
    // info.frames equal to SF_COUNT_MAX means the header states no length, which is the case for a
    // file that was never closed. Such a file is rewritten whenever anything decodes. Example: a
    // header stating 48000 frames with 48000 decoded returns at once; an unknown length with 47000
    // decoded is copied.
    if (decodedCleanly && info.frames != SF_COUNT_MAX && static_cast<std::uint64_t>(info.frames) == readable) {
        if (readable == 0) return spoolError(AudioFileError::Kind::noAudio, path, "the file holds no audio");
        return readable;
    }
    if (readable == 0) return spoolError(AudioFileError::Kind::damaged, path, "no audio can be decoded");

    // Copy what decodes to a new file beside it, then put that in its place.
    if (sf_seek(source.get(), 0, SEEK_SET) != 0) {
        source = SndFileHandle(sf_open(path.c_str(), SFM_READ, &info));
        if (!source) return spoolError(AudioFileError::Kind::readFailed, path, sf_strerror(nullptr));
    }
    std::filesystem::path repaired = path;
    repaired += ".repairing";
    ::unlink(repaired.c_str());
    auto target = createFlac(repaired);
    if (!target) return fail(target.error());
    std::uint64_t copied = 0;
    // At most `readable` frames are copied, the count from the first pass, so the copy stops where
    // decoding stopped.
    while (copied < readable) {
        const auto want = static_cast<sf_count_t>(std::min<std::uint64_t>(block.size(), readable - copied));
        const sf_count_t read = sf_read_float(source.get(), block.data(), want);
        if (read <= 0) break;
        if (sf_write_float(target.value().get(), block.data(), read) != read) {
            ::unlink(repaired.c_str());
            return spoolError(AudioFileError::Kind::readFailed, path,
                              std::string("cannot write the repaired audio: ") + sf_strerror(target.value().get()));
        }
        copied += static_cast<std::uint64_t>(read);
    }
    sf_write_sync(target.value().get());
    // Closing the target writes its final header, including the length, before the rename puts it
    // in place of the spool.
    target.value().reset();
    if (::rename(repaired.c_str(), path.c_str()) != 0) {
        const std::string problem = std::strerror(errno);
        ::unlink(repaired.c_str());
        return spoolError(AudioFileError::Kind::readFailed, path,
                          "cannot replace it with the repaired audio: " + problem);
    }
    return copied;
}

Result<std::uint64_t, AudioFileError> joinSpoolFiles(const std::filesystem::path& microphone,
                                                     const std::filesystem::path& others,
                                                     const std::filesystem::path& target) {
    // A side that was never spooled (or cannot be read) is silence.
    auto openSide = [](const std::filesystem::path& path) {
        SF_INFO info{};
        std::error_code missing;
        // An empty path, a missing file, or a file with the wrong rate or channel count each give
        // an empty handle, and that side is then mixed as silence.
        if (path.empty() || !std::filesystem::exists(path, missing)) return SndFileHandle();
        SndFileHandle file(sf_open(path.c_str(), SFM_READ, &info));
        if (file && (info.channels != 1 || info.samplerate != static_cast<int>(kSampleRate))) file.reset();
        return file;
    };
    std::array<SndFileHandle, 2> sides{openSide(microphone), openSide(others)};
    // Only when both sides are missing is this an error; the target has not been created yet, so
    // nothing is left there.
    if (!sides[0] && !sides[1]) return spoolError(AudioFileError::Kind::noAudio, target, "no recorded audio to keep");

    auto created = createFlac(target, 2);
    if (!created) return fail(created.error());
    SndFileHandle out = std::move(created.value());
    // Every failure after the target exists goes through abandon, which closes and deletes it.
    auto abandon = [&](std::string problem) {
        out.reset();
        ::unlink(target.c_str());
        return spoolError(AudioFileError::Kind::readFailed, target, std::move(problem));
    };

    constexpr size_t kBlock = 16'384;
    std::array<std::vector<float>, 2> mono{std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::vector<float> frames(kBlock * 2);
    std::uint64_t written = 0;
    for (;;) {
        std::array<sf_count_t, 2> read{0, 0};
        for (size_t side = 0; side < 2; ++side) {
            if (sides[side])
                read[side] = std::max<sf_count_t>(0, sf_read_float(sides[side].get(), mono[side].data(), kBlock));
        }
        // Each block is as long as the longer read, and the shorter side is padded with zeros.
        // Example: 16384 microphone samples and 1000 others give 16384 frames, with the right
        // channel silent after frame 1000.
        const sf_count_t count = std::max(read[0], read[1]);
        if (count == 0) break;
        for (sf_count_t i = 0; i < count; ++i) {
            frames[2 * i] = i < read[0] ? mono[0][i] : 0.0f;
            frames[2 * i + 1] = i < read[1] ? mono[1][i] : 0.0f;
        }
        // sf_writef_float counts frames, each of which is two interleaved samples here.
        if (sf_writef_float(out.get(), frames.data(), count) != count) {
            return abandon(std::string("cannot write the audio: ") + sf_strerror(out.get()));
        }
        written += static_cast<std::uint64_t>(count);
    }
    sf_write_sync(out.get());
    if (sf_error(out.get()) != SF_ERR_NO_ERROR) {
        return abandon(std::string("cannot write the audio: ") + sf_strerror(out.get()));
    }
    // This is reached when both sides opened but neither held any samples.
    if (written == 0) return abandon("no recorded audio to keep");
    out.reset();
    return written;
}

}  // namespace quillmere

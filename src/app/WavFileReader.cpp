/*
 * Opens a WAV file, checks all of its header, and then streams its samples as floats. open()
 * checks that the path is a non-empty regular file, checks the RIFF/WAVE header, and walks the
 * chunks: it parses "fmt " and records the first "data" chunk, then derives the frame count and
 * seeks to the audio. During open the stdio handle is held by a unique_ptr with FileCloser. On
 * success it is released to the reader, whose destructor closes it. read() then consumes the data
 * chunk frame by frame, counting frames so it never reads past the declared data.
 */
#include "app/WavFileReader.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include <sys/stat.h>

namespace quillmere {

namespace {

// Format tags as stored in the first two bytes of the format chunk; the extensible tag means the
// real tag sits inside the sub-format GUID.
constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The GUID of an extensible format is the plain format tag followed by these bytes.
constexpr std::array<unsigned char, 14> kGuidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Little-endian reads independent of host byte order: bytes 0x34 0x12 give 0x1234.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Names a refused format tag for the error text; an unlisted tag is shown in hex, e.g. 0x1234
// becomes "0x1234".
std::string formatTagName(std::uint16_t tag) {
    switch (tag) {
    case 0x0002: return "ADPCM";
    case 0x0006: return "A-law";
    case 0x0007: return "µ-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0055: return "MP3";
    default: {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04X", tag);
        return text;
    }
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};

// Non-finite samples become 0 rather than spreading NaN or infinity into later processing.
float sanitized(double value) { return std::isfinite(value) ? static_cast<float>(value) : 0.0f; }

}  // namespace

WavFileReader::WavFileReader(std::filesystem::path path, std::FILE* file, WavFormat format)
    : path_(std::move(path)), file_(file), format_(format) {}

WavFileReader::~WavFileReader() {
    if (file_ != nullptr) std::fclose(file_);
}

Result<std::unique_ptr<WavFileReader>, AudioFileError> WavFileReader::open(const std::filesystem::path& path) {
    auto problem = [&path](std::string text) { return fail(AudioFileError{path, std::move(text)}); };

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return problem(std::string("cannot be opened: ") + std::strerror(errno));
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0) return problem(std::string("cannot be read: ") + std::strerror(errno));
    // Opening a folder can succeed, so fstat tells it apart here to give a clearer message.
    if (S_ISDIR(info.st_mode)) return problem("is a folder, not an audio file");
    if (!S_ISREG(info.st_mode)) return problem("is not a regular file");
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    if (fileSize == 0) return problem("the file is empty");

    unsigned char header[12] = {};
    // The 12 bytes are the "RIFF" tag, a size field and the "WAVE" tag. The size field is never
    // used; the chunk walk is bounded by the file's real size instead.
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header ||
        std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        // A short read is either a read error or a file under 12 bytes; ferror tells which.
        if (std::ferror(file.get())) return problem(std::string("cannot be read: ") + std::strerror(errno));
        // These files fail the RIFF test but are still recognised by their first four bytes, so
        // they get a specific message.
        if (fileSize >= 4 && (std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "RIFX", 4) == 0)) {
            return problem("RF64 and big-endian WAV files are not supported");
        }
        return problem("not a WAV file (no RIFF/WAVE header)");
    }

    std::optional<WavFormat> format;
    unsigned blockAlign = 0;
    std::optional<std::uint64_t> dataOffset;
    std::uint64_t dataSize = 0;
    // The chunk list starts right after the 12-byte header.
    std::uint64_t at = 12;
    // Walks the chunk headers; only "fmt " is read in full.
    while (at + 8 <= fileSize) {
        unsigned char chunk[8];
        if (std::fseek(file.get(), static_cast<long>(at), SEEK_SET) != 0 ||
            std::fread(chunk, 1, sizeof chunk, file.get()) != sizeof chunk) {
            return problem(std::string("cannot be read: ") + std::strerror(errno));
        }
        // The 32-bit size is widened to 64 bits so body + size cannot wrap around.
        const std::uint64_t size = u32(chunk + 4);
        const std::uint64_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) return problem("the format chunk is too short");
            if (body + size > fileSize) return problem("truncated: the format chunk is cut short");
            // The body is read from the current position, which is `body` right after the chunk
            // header was read.
            std::vector<unsigned char> fmt(size);
            if (std::fread(fmt.data(), 1, fmt.size(), file.get()) != fmt.size()) {
                return problem(std::string("cannot be read: ") + std::strerror(errno));
            }
            std::uint16_t tag = u16(fmt.data());
            if (tag == kFormatExtensible) {
                // The real tag is at offset 24, and the GUID tail runs from 26 to 40, so fewer
                // than 40 bytes cannot hold them.
                if (size < 40) return problem("the extensible format chunk is too short");
                if (std::memcmp(fmt.data() + 26, kGuidTail.data(), kGuidTail.size()) != 0) {
                    return problem("unsupported audio encoding (unknown extensible sub-format)");
                }
                tag = u16(fmt.data() + 24);
            }
            WavFormat parsed;
            // Offsets within the format chunk are: channels at 2, sample rate at 4, frame size at
            // 12 and bits per sample at 14; the byte rate at 8 is not used.
            parsed.channels = u16(fmt.data() + 2);
            parsed.sampleRate = u32(fmt.data() + 4);
            blockAlign = u16(fmt.data() + 12);
            parsed.bitsPerSample = u16(fmt.data() + 14);
            if (tag == kFormatPcm) {
                parsed.encoding = WavFormat::Encoding::integer;
                if (parsed.bitsPerSample != 8 && parsed.bitsPerSample != 16 && parsed.bitsPerSample != 24 &&
                    parsed.bitsPerSample != 32) {
                    return problem("unsupported sample size: " + std::to_string(parsed.bitsPerSample) +
                                   "-bit integer PCM");
                }
            } else if (tag == kFormatFloat) {
                parsed.encoding = WavFormat::Encoding::floatingPoint;
                if (parsed.bitsPerSample != 32 && parsed.bitsPerSample != 64) {
                    return problem("unsupported sample size: " + std::to_string(parsed.bitsPerSample) + "-bit float");
                }
            } else {
                return problem("unsupported audio encoding (" + formatTagName(tag) +
                               "); only PCM and floating-point WAV can be read");
            }
            if (parsed.channels == 0) return problem("the format declares no channels");
            if (parsed.channels > kMaxChannels) {
                return problem("too many channels (" + std::to_string(parsed.channels) + ")");
            }
            if (parsed.sampleRate == 0) return problem("the format declares a sample rate of 0");
            // Example: 2 channels of 24 bits need 6 bytes per frame. Since channels is at least 1
            // and bits at least 8, a matching blockAlign is never zero for the division below.
            if (blockAlign != parsed.channels * (parsed.bitsPerSample / 8)) {
                return problem("the format's frame size does not match its channels and sample size");
            }
            // A later format chunk replaces an earlier one.
            format = parsed;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Only the first data chunk is used; later ones are skipped.
            if (!dataOffset) {
                dataOffset = body;
                dataSize = size;
                if (body + size > fileSize) {
                    // Example: a 1000-byte data chunk whose body starts 400 bytes before the end
                    // reports "400 of 1000 bytes present".
                    return problem("truncated: the audio data is cut short (" + std::to_string(fileSize - body) +
                                   " of " + std::to_string(size) + " bytes present)");
                }
            }
        }
        // Example: a 5-byte chunk at body 20 is followed by the next header at 26, not 25.
        at = body + size + (size & 1);  // chunks are padded to an even size
    }
    if (!format) return problem("not a usable WAV file (no format chunk)");
    if (!dataOffset) return problem("not a usable WAV file (no audio data chunk)");
    // Bytes that do not fill a whole frame are dropped: 1001 bytes at 4 bytes per frame give 250
    // frames.
    format->frameCount = dataSize / blockAlign;
    if (format->frameCount == 0) return problem("contains no audio");
    // Leaves the stream at the first audio byte, where read() expects it.
    if (std::fseek(file.get(), static_cast<long>(*dataOffset), SEEK_SET) != 0) {
        return problem(std::string("cannot be read: ") + std::strerror(errno));
    }
    return std::unique_ptr<WavFileReader>(new WavFileReader(path, file.release(), *format));
}

Result<std::vector<float>, AudioFileError> WavFileReader::read(size_t frames) {
    // Frames already read are subtracted, so a request past the end is clamped; at the end it
    // becomes 0 and an empty vector is returned without reading.
    const std::uint64_t remaining = format_.frameCount - framesRead_;
    frames = static_cast<size_t>(std::min<std::uint64_t>(frames, remaining));
    const unsigned bytesPerSample = format_.bitsPerSample / 8;
    const size_t sampleCount = frames * format_.channels;
    // bytes_ is reused between calls, so steady reads of one size do not allocate it again.
    bytes_.resize(sampleCount * bytesPerSample);
    if (!bytes_.empty() && std::fread(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) {
        if (std::ferror(file_)) return fail(error(std::string("cannot be read: ") + std::strerror(errno)));
        // A short read with no stream error means the file has shrunk since open() checked its
        // size.
        return fail(error("truncated: the file became shorter while it was read"));
    }
    // Counted only after the bytes arrived, so a failed read leaves the position count unchanged.
    framesRead_ += frames;

    std::vector<float> out(sampleCount);
    const unsigned char* p = bytes_.data();
    if (format_.encoding == WavFormat::Encoding::floatingPoint) {
        for (size_t i = 0; i < sampleCount; ++i, p += bytesPerSample) {
            if (bytesPerSample == 4) {
                // The bits are assembled little-endian and then copied into the float, so the
                // result does not depend on host byte order.
                const std::uint32_t bits = u32(p);
                float value;
                std::memcpy(&value, &bits, sizeof value);
                out[i] = sanitized(value);
            } else {
                // Low word first, as in the file.
                const std::uint64_t bits = static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
                double value;
                std::memcpy(&value, &bits, sizeof value);
                out[i] = sanitized(value);
            }
        }
        return out;
    }
    switch (bytesPerSample) {
    case 1:  // 8-bit WAV is unsigned around 128
        // Example: byte 0 gives −1.0, 128 gives 0 and 255 gives about 0.992.
        for (size_t i = 0; i < sampleCount; ++i) out[i] = (static_cast<float>(p[i]) - 128.0f) / 128.0f;
        break;
    case 2:
        for (size_t i = 0; i < sampleCount; ++i, p += 2) {
            // Divided by 2^15: −32768 maps to −1.0 and 32767 to just under 1.
            out[i] = static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
        }
        break;
    case 3:
        for (size_t i = 0; i < sampleCount; ++i, p += 3) {
            // Place the 24 bits at the top of a 32-bit value so the shift keeps the sign.
            const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                         static_cast<std::uint32_t>(p[1]) << 16 |
                                                         static_cast<std::uint32_t>(p[2]) << 24) >> 8;
            // Example: bytes 00 00 80 form 0x80000000, which shifts to −8388608 and gives −1.0.
            out[i] = static_cast<float>(value) / 8388608.0f;
        }
        break;
    default:
        // Only 32-bit integer samples reach here, since open() allows no other size. The division
        // is done in double before narrowing to float.
        for (size_t i = 0; i < sampleCount; ++i, p += 4) {
            out[i] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(p))) / 2147483648.0);
        }
        break;
    }
    return out;
}

}  // namespace quillmere

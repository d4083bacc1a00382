#pragma once

// Writes WAV files of every layout the reader accepts, and speech-like test
// signals.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace quillmere::testing {

enum class WavEncoding { pcm8, pcm16, pcm24, pcm32, float32, float64 };

struct WavLayout {
    WavEncoding encoding = WavEncoding::pcm16;
    unsigned channels = 1;
    std::uint32_t sampleRate = 16000;
    bool extensible = false;
};

inline void putU16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
inline void putU32(std::string& out, std::uint32_t v) {
    putU16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    putU16(out, static_cast<std::uint16_t>(v >> 16));
}

inline unsigned bitsOf(WavEncoding e) {
    switch (e) {
    case WavEncoding::pcm8: return 8;
    case WavEncoding::pcm16: return 16;
    case WavEncoding::pcm24: return 24;
    case WavEncoding::pcm32: return 32;
    case WavEncoding::float32: return 32;
    case WavEncoding::float64: return 64;
    }
    return 16;
}

// The bytes of the samples (interleaved, −1 … 1) in `encoding`.
inline std::string encodeSamples(const std::vector<float>& interleaved, WavEncoding encoding) {
    std::string out;
    for (float value : interleaved) {
        const double clamped = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(value)));
        switch (encoding) {
        case WavEncoding::pcm8:
            out += static_cast<char>(static_cast<std::uint8_t>(std::lround(clamped * 127.0) + 128));
            break;
        case WavEncoding::pcm16:
            putU16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clamped * 32767.0))));
            break;
        case WavEncoding::pcm24: {
            const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(clamped * 8388607.0)));
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>((v >> 8) & 0xFF);
            out += static_cast<char>((v >> 16) & 0xFF);
            break;
        }
        case WavEncoding::pcm32:
            putU32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(clamped * 2147483647.0))));
            break;
        case WavEncoding::float32: {
            std::uint32_t bits;
            std::memcpy(&bits, &value, 4);
            putU32(out, bits);
            break;
        }
        case WavEncoding::float64: {
            const double d = value;
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            putU32(out, static_cast<std::uint32_t>(bits));
            putU32(out, static_cast<std::uint32_t>(bits >> 32));
            break;
        }
        }
    }
    return out;
}

// A whole WAV file; `extraChunk` (a complete chunk) goes between format and data.
inline std::string wavBytes(const std::vector<float>& interleaved, WavLayout layout,
                            const std::string& extraChunk = {}) {
    const bool isFloat = layout.encoding == WavEncoding::float32 || layout.encoding == WavEncoding::float64;
    const unsigned bits = bitsOf(layout.encoding);
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(layout.channels * bits / 8);
    std::string fmt;
    putU16(fmt, layout.extensible ? 0xFFFE : (isFloat ? 3 : 1));
    putU16(fmt, static_cast<std::uint16_t>(layout.channels));
    putU32(fmt, layout.sampleRate);
    putU32(fmt, layout.sampleRate * blockAlign);
    putU16(fmt, blockAlign);
    putU16(fmt, static_cast<std::uint16_t>(bits));
    if (layout.extensible) {
        putU16(fmt, 22);
        putU16(fmt, static_cast<std::uint16_t>(bits));
        putU32(fmt, 0);
        putU16(fmt, isFloat ? 3 : 1);
        const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.append(reinterpret_cast<const char*>(tail), sizeof tail);
    }
    const std::string data = encodeSamples(interleaved, layout.encoding);
    std::string body = "WAVE";
    body += "fmt ";
    putU32(body, static_cast<std::uint32_t>(fmt.size()));
    body += fmt;
    body += extraChunk;
    body += "data";
    putU32(body, static_cast<std::uint32_t>(data.size()));
    body += data;
    if (data.size() % 2 == 1) body += '\0';
    std::string file = "RIFF";
    putU32(file, static_cast<std::uint32_t>(body.size()));
    return file + body;
}

inline void writeWav(const std::filesystem::path& path, const std::vector<float>& interleaved, WavLayout layout = {}) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = wavBytes(interleaved, layout);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<float> sine(double seconds, double frequency, double amplitude, std::uint32_t rate) {
    std::vector<float> out(static_cast<size_t>(std::llround(seconds * rate)));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return out;
}

}  // namespace quillmere::testing

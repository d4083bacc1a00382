// Writes a random-weight ggml Whisper model with tiny layers, for tests of the
// whisper.cpp load and decode path. Usage: quillmere-tiny-whisper-model FILE [SEED]

#include "TinyWhisperModel.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "Usage: %s FILE [SEED]\n", argv[0]);
        return 2;
    }
    quillmere::testing::TinyWhisperModelOptions options;
    try {
        if (argc == 3) options.seed = static_cast<std::uint32_t>(std::stoul(argv[2]));
        quillmere::testing::writeTinyWhisperModel(argv[1], options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}

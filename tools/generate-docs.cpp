// Writes the manual page and the shell completions of `quillmere` from its
// command table, for the build to install:
//
//     quillmere-generate-docs OUTPUT_DIR
//
// writes quillmere.1, quillmere.bash, _quillmere (zsh) and quillmere.fish.

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Documentation.h"
#include "platform/Version.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

bool write(const std::filesystem::path& file, const std::string& text) {
    const std::filesystem::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::cerr << "quillmere-generate-docs: cannot write " << partial << "\n";
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, file, error);
    if (error) {
        std::cerr << "quillmere-generate-docs: cannot write " << file << ": " << error.message() << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quillmere-generate-docs OUTPUT_DIR\n";
        return 2;
    }
    using namespace quillmere;
    const std::filesystem::path dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const auto& commands = commandTable();
    const auto& options = applicationOptions();
    const bool written = write(dir / "quillmere.1", manPage(commands, options, kVersion, kReleaseDate)) &&
                         write(dir / "quillmere.bash", bashCompletion(commands, options)) &&
                         write(dir / "_quillmere", zshCompletion(commands, options)) &&
                         write(dir / "quillmere.fish", fishCompletion(commands, options));
    return written ? 0 : 1;
}

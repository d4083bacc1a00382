// The quillmere executable: hands the command line to src/cli, with the
// desktop application, which src/cli cannot see. Kept thin on purpose.

#include "cli/CommandLine.h"
#include "ui/shell/DesktopApplication.h"

#include <malloc.h>

#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    // A recording allocates and frees buffers of up to a few megabytes (a
    // chunk's audio, its mix, the recognizer's spectrogram) on several
    // threads. After the first such buffer is freed glibc raises its mmap
    // threshold and serves the later ones from per-thread arenas, which keep
    // what was freed: the resident size climbs in steps over a recording. A
    // fixed threshold keeps large buffers mapped and gives them back on free.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    const auto application = quillmere::ApplicationEntry::withDesktop(
        quillmere::hasDisplay, [argc, argv](quillmere::ApplicationOptions options) {
            return quillmere::runDesktop(argc, argv, std::move(options));
        });
    return quillmere::runCommandLine(std::vector<std::string>(argv + 1, argv + argc), application);
}

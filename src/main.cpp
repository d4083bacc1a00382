// The quillmere executable: parses the command line and hands over to the
// application. Kept thin on purpose.

#include "api/HTTPAPIServer.h"
#include "app/Application.h"
#include "cli/ApiCommands.h"
#include "cli/CleanCommand.h"
#include "cli/ModelsCommand.h"
#include "cli/SetupCommand.h"
#include "cli/TranscribeCommand.h"
#include "platform/Log.h"
#include "platform/Version.h"
#include "ui/shell/DesktopApplication.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#ifdef QUILLMERE_HAVE_WHISPER
#include <whisper.h>
#endif

namespace {

void printVersion() {
    std::printf("quillmere %s\n", quillmere::kVersion);
#ifdef QUILLMERE_HAVE_WHISPER
    std::printf("whisper.cpp %s\n", whisper_version());
#endif
}

void printHelp() {
    std::printf(
        "Usage: quillmere [OPTION]\n"
        "Records meetings and transcribes them on this computer.\n"
        "\n"
        "  (no option) [--model FILE]  run the desktop application: tray icon and window\n"
        "                              (headless when there is no display)\n"
        "  --headless [--model FILE]   run without a window, driven through the local\n"
        "                              HTTP API and the commands below\n"
        "  --version   print the version and exit\n"
        "  --help      print this help and exit\n"
        "\n"
        "  clean [--full]   clean text from standard input like a transcript\n"
        "  models [list]    list the speech models and which are downloaded\n"
        "  models download NAME   download a speech model\n"
        "  transcribe FILE...     transcribe audio files (WAV, FLAC, Ogg, MP3…) into transcripts\n"
        "  retranscribe MEETING   transcribe a meeting's kept audio again (--model NAME)\n"
        "  setup            complete onboarding without a window (starts meeting detection)\n"
        "\n"
        "Talking to the running Quillmere (add --json for the raw answer):\n"
        "  status | start [TITLE] | stop | pause | resume | note TEXT\n"
        "  meetings | show MEETING | summarize MEETING\n");
}

}  // namespace

int main(int argc, char** argv) {
    // A recording allocates and frees buffers of up to a few megabytes (a
    // chunk's audio, its mix, the recognizer's spectrogram) on several
    // threads. After the first such buffer is freed glibc raises its mmap
    // threshold and serves the later ones from per-thread arenas, which keep
    // what was freed: the resident size climbs in steps over a recording. A
    // fixed threshold keeps large buffers mapped and gives them back on free.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    if (argc >= 2 && std::string_view(argv[1]) == "clean") {
        const std::vector<std::string_view> arguments(argv + 2, argv + argc);
        return quillmere::runCleanCommand(arguments, std::cin, std::cout, std::cerr);
    }
    if (argc >= 2 && std::string_view(argv[1]) == "transcribe") {
        return quillmere::runTranscribeCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc >= 2 && std::string_view(argv[1]) == "retranscribe") {
        return quillmere::runRetranscribeCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc >= 2 && std::string_view(argv[1]) == "setup") {
        return quillmere::runSetupCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc >= 2 && std::string_view(argv[1]) == "models") {
        return quillmere::runModelsCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc >= 2 && quillmere::isApiCommand(argv[1])) {
        return quillmere::runApiCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr,
                                        quillmere::HTTPAPIServer::defaultPortFile());
    }
    if (argc >= 2 && std::string_view(argv[1]) == "--headless") {
        return quillmere::runHeadless(std::vector<std::string>(argv + 1, argv + argc));
    }
    if (argc == 1 || std::string_view(argv[1]) == "--model") {
        if (quillmere::hasDisplay()) {
            return quillmere::runDesktop(argc, argv, std::vector<std::string>(argv + 1, argv + argc));
        }
        quillmere::Logger("AppState").info("No display (DISPLAY and WAYLAND_DISPLAY are unset): running headless");
        return quillmere::runHeadless(std::vector<std::string>(argv + 1, argv + argc));
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view argument(argv[i]);
        if (argument == "--version" || argument == "-V") {
            printVersion();
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            printHelp();
            return 0;
        }
        std::fprintf(stderr, "quillmere: unknown option '%s'\nTry 'quillmere --help'.\n", argv[i]);
        return 2;
    }
    return 0;
}

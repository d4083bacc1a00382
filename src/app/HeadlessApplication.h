#pragma once

// `quillmere --headless`: the whole application without a user interface.
// It records through the audio server, transcribes with whisper.cpp, writes
// the transcript files, detects meetings, notifies, runs the user's
// automations and answers the local HTTP API, which (with the command-line
// client) is how it is driven.
//
// This is the composition root: it creates every service in a fixed order,
// runs the start-up task on the main loop and, on SIGINT or SIGTERM, stops a
// running recording, waits until its file is written and exits. A meeting
// that a crash left only in the autosave is written at start-up.

#include "platform/UserPaths.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class PlainMainLoop;

struct HeadlessOptions {
    UserPaths paths;
    // A ggml model file used for every model the application loads, instead
    // of the downloaded ones (--model).
    std::optional<std::filesystem::path> modelFile;
    std::string modelBaseUrl;
    // The PulseAudio server; empty for the user's own.
    std::string audioServer;
};

class HeadlessApplication {
public:
    HeadlessApplication(PlainMainLoop& loop, HeadlessOptions options);
    ~HeadlessApplication();
    HeadlessApplication(const HeadlessApplication&) = delete;
    HeadlessApplication& operator=(const HeadlessApplication&) = delete;

    // Posts the start-up task; the loop's run() then does the rest.
    void start();
    // SIGINT/SIGTERM: a recording in progress is stopped and exported, then
    // the loop quits. Main loop only.
    void requestShutdown(int signal);

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

// `quillmere --headless [--model FILE]`; returns the exit status.
int runHeadless(const std::vector<std::string>& arguments);

}  // namespace quillmere

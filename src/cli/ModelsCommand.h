#pragma once

// `quillmere models`: lists the speech model catalogue and the imported
// models with what is present, then the summary models; `download NAME` fetches one with a progress
// bar; `import FILE [NAME]` copies in a model file the user already has;
// `present` and `host` answer scripts (is any model here, does the model host
// answer).

#include "cli/Command.h"
#include "platform/UserPaths.h"
#include "speech/ModelDownloader.h"
#include "speech/ModelLibrary.h"

#include <ostream>
#include <string>
#include <vector>

namespace quillmere {

struct ModelsCommandOutput {
    std::ostream& out;
    std::ostream& err;
    // Redraw the progress bar in place (a terminal) or print a line per 10 %.
    bool interactive = false;
    // The engine's whole-file check, run before a file is imported; without
    // one (a build without the speech engine) nothing can be imported.
    ModelLibrary::FileCheck checkModelFile = {};
    // The summary model the settings choose (a catalogue or file name), which
    // the list marks as the one that writes the summaries; empty: the default.
    std::string chosenSummaryModel = {};
};

// The summary model the settings choose, read without writing anything;
// empty when none is chosen or the settings cannot be read.
std::string chosenSummaryModel(const UserPaths& paths);

// Runs the subcommand with the arguments after "models" on the speech models
// of `downloader` and the summary models of `summaryDownloader` (each in its
// own folder); returns the exit code (0 done, 1 failed, 2 usage error).
int runModelsCommand(const std::vector<std::string>& arguments, const ModelDownloader& downloader,
                     const ModelDownloader& summaryDownloader, ModelsCommandOutput output);

// The same with the user's models folder and QUILLMERE_MODEL_BASE_URL.
int runModelsCommand(const std::vector<std::string>& arguments, const CommandStreams& streams);

}  // namespace quillmere

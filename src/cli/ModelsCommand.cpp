/*
 * Runs the `quillmere models` command: it lists the speech and summary models with their download
 * state, downloads one by name, imports a Whisper or GGUF file, prints the models present, and
 * tells whether the model host answers. The overload taking CommandStreams builds both downloaders
 * from UserPaths and reads the chosen summary model from the settings; the other overload picks a
 * helper from the first argument. Each helper writes results to output.out and problems to
 * output.err, and returns the exit status: 0 done, 1 failed, 2 bad usage. The summary downloader
 * serves GGUF imports and the summary list; download tries the speech catalogue first, then the
 * summary one.
 */
#include "cli/ModelsCommand.h"

#include "app/SpeechEngineFactory.h"
#include "app/SummaryModelFiles.h"
#include "model/WhisperModel.h"
#include "platform/FileSystem.h"
#include "platform/UserPaths.h"
#include "settings/Settings.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace quillmere {
namespace {

// Switches to GiB from 1024 MiB up: 1,610,612,736 bytes is 1536 MiB and prints "1.5 GiB", while
// 500 MiB prints "500 MiB" with no decimals.
std::string formatBytes(std::uint64_t bytes) {
    char text[32];
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mib >= 1024.0) {
        std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f MiB", mib);
    }
    return text;
}

// Returns an empty string for an entry that is neither the preview model nor the final model of
// any Whisper model, so the list's last column stays blank for it.
std::string usedFor(const CatalogueEntry& entry) {
    if (entry.variantName == kPreviewModelName) return "preview model";
    for (auto model : kAllWhisperModels) {
        if (finalModelName(model) == entry.variantName) return std::string(displayName(model));
    }
    return {};
}

// Text already at or over the width comes back unchanged, so a long name pushes the following
// columns right instead of being cut.
std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

void printUsage(std::ostream& out) {
    out << "Usage: quillmere models [list]\n"
           "       quillmere models download NAME\n"
           "       quillmere models import FILE [NAME]\n"
           "       quillmere models import FILE.gguf\n"
           "       quillmere models present | host\n"
           "NAME is a model name from the list (openai_whisper-small, or the summary\n"
           "model llama-3.2-1b-instruct), its file name (ggml-small.en.bin) or its short\n"
           "name (small.en).\n"
           "import copies a ggml Whisper model file into the models folder once it has\n"
           "passed the check every model passes before it is loaded. A file that is a\n"
           "published model becomes that model; any other usable file is kept as your\n"
           "own model, called NAME or after its file, which \"speechModel\" in the\n"
           "settings can choose.\n"
           "A GGUF file is a language model that writes summaries: import checks its\n"
           "header and copies it into the models folder beside the summary models.\n"
           "present lists the models on this computer, best first (exit 1: none);\n"
           "host tells whether the model host answers (exit 1: it does not).\n";
}

// A partial download is shown only when its size is strictly between zero and the entry's size;
// 250 of 1000 bytes gives "partial (25%)", truncated by integer division. A zero or oversized
// partial file reads as "missing".
std::string downloadState(const ModelDownloader& downloader, const CatalogueEntry& entry) {
    if (downloader.isPresent(entry)) return "present";
    if (auto partial = downloader.partialSize(entry); partial > 0 && partial < entry.size) {
        return "partial (" + std::to_string(partial * 100 / entry.size) + "%)";
    }
    return "missing";
}

// Prints two groups: the catalogue summary models that this downloader's catalogue also knows
// (others are skipped), then any other .gguf regular files in the folder as the user's own. The
// model that chosenName resolves to in the folder is marked as the one writing summaries, matched
// by file name for catalogue models and by full path for own files.
void listSummaryModels(const ModelDownloader& downloader, std::string_view chosenName, std::ostream& out) {
    out << "Summary models in " << downloader.modelsDirectory().string() << "\n";
    const auto chosen = findSummaryModel(downloader.modelsDirectory(), chosenName);
    for (const auto& model : summaryModelCatalogue()) {
        const CatalogueEntry* entry = downloader.catalogue().find(model.name);
        if (entry == nullptr) continue;
        std::string note = "needs about " + formatBytes(summaryModelMemory(model)) + " of memory";
        if (model.isDefault) note += ", default";
        if (chosen && chosen->filename() == model.fileName) note += ", writes the summaries";
        out << "  " << padded(model.name, 30) << padded(model.fileName, 36) << padded(formatBytes(model.size), 10)
            << padded(downloadState(downloader, *entry), 15) << note << "\n";
    }
    // Passing an error_code keeps an unreadable or missing folder from throwing; the loop then
    // finds nothing. The same error_code later reports each file_size failure, shown as "?".
    std::error_code error;
    std::vector<std::filesystem::path> own;
    for (const auto& file : std::filesystem::directory_iterator(downloader.modelsDirectory(), error)) {
        if (file.path().extension() == ".gguf" && file.is_regular_file(error) &&
            findCatalogueSummaryModel(file.path().filename().string()) == nullptr) {
            own.push_back(file.path());
        }
    }
    // Sorting by path gives the own models a stable, alphabetical order, since directory iteration
    // order is unspecified.
    std::sort(own.begin(), own.end());
    for (const auto& file : own) {
        const auto size = std::filesystem::file_size(file, error);
        std::string note = "your own model";
        if (chosen && *chosen == file) note += ", writes the summaries";
        out << "  " << padded(file.stem().string(), 30) << padded(file.filename().string(), 36)
            << padded(error ? "?" : formatBytes(size), 10) << padded("present", 15) << note << "\n";
    }
}

// Always returns 0, even with nothing present; the imported section appears only when the library
// reports user models.
int list(const ModelDownloader& downloader, std::ostream& out) {
    out << "Speech models in " << downloader.modelsDirectory().string() << "\n";
    for (const auto& entry : downloader.catalogue().entries()) {
        out << "  " << padded(entry.variantName, 30) << padded(entry.fileName, 26)
            << padded(formatBytes(entry.size), 10) << padded(downloadState(downloader, entry), 15) << usedFor(entry)
            << "\n";
    }
    const ModelLibrary library(downloader.modelsDirectory(), downloader.catalogue());
    const auto imported = library.userModelNames();
    if (!imported.empty()) {
        out << "Imported models in " << library.importedDirectory().string() << "\n";
        for (const auto& name : imported) {
            std::error_code error;
            const auto size = std::filesystem::file_size(*library.userModelPath(name), error);
            out << "  " << padded(name, 30) << padded(name + ".bin", 26) << padded(error ? "?" : formatBytes(size), 10)
                << "present\n";
        }
    }
    return 0;
}

// The message tells a published model, verified against its file, from the user's own, and says so
// when the file was already in the folder instead of copying again.
int importSummaryModelFile(const ModelDownloader& downloader, const std::string& file, ModelsCommandOutput output) {
    auto imported = importSummaryModel(file, downloader.modelsDirectory());
    if (!imported) {
        output.err << "quillmere models: " << imported.error() << "\n";
        return 1;
    }
    const std::string what =
        imported->published != nullptr ? "the summary model " + imported->published->name : "your summary model";
    if (imported->alreadyPresent) {
        output.out << "It is already present as " << what << ": " << imported->path.string() << "\n";
    } else {
        output.out << "Imported " << file << " as " << what
                   << (imported->published != nullptr ? " (verified against the published file)" : "") << ": "
                   << imported->path.string() << "\n";
    }
    return 0;
}

int importModel(const ModelDownloader& downloader, const std::string& file, const std::string& name,
                ModelsCommandOutput output) {
    // Without a check function no Whisper file can be vetted before it is copied, so the import is
    // refused with status 1.
    if (!output.checkModelFile) {
        output.err << "quillmere models: this build has no speech engine to check model files with\n";
        return 1;
    }
    const ModelLibrary library(downloader.modelsDirectory(), downloader.catalogue());
    auto imported = library.importModel(file, name, output.checkModelFile);
    if (!imported) {
        output.err << "quillmere models: " << imported.error().message << "\n";
        // A bad name is a usage error (2); every other import failure is 1.
        return imported.error().kind == ModelImportError::Kind::badName ? 2 : 1;
    }
    // A file that claims a published name but fails its size or SHA-1 is still imported, as the
    // user's own model, so this warning goes to standard error and the status stays 0.
    if (imported->notPublished) {
        output.err << "quillmere models: " << file << " is not the published " << *imported->notPublished
                   << " (its size or SHA-1 differs); it is kept as your own model instead\n";
    }
    if (imported->alreadyPresent) {
        output.out << imported->name << " is already present: " << imported->path.string() << "\n";
    } else if (imported->isCatalogueModel) {
        output.out << "Imported " << file << " as " << imported->name
                   << " (verified against the published file): " << imported->path.string() << "\n";
    } else {
        output.out << "Imported " << file << " as your model '" << imported->name << "': " << imported->path.string()
                   << "\n";
    }
    return 0;
}

// Exit status 1 when no model is present lets scripts test for a usable model without parsing the
// list.
int present(const ModelDownloader& downloader, std::ostream& out) {
    const ModelLibrary library(downloader.modelsDirectory(), downloader.catalogue());
    const auto models = library.presentModels();
    for (const auto& model : models) out << model.name << "\n";
    return models.empty() ? 1 : 0;
}

int checkHost(const ModelDownloader& downloader, ModelsCommandOutput output) {
    auto answered = downloader.checkHost();
    if (!answered) {
        output.err << "The model host cannot be reached: " << answered.error().description() << "\n";
        return 1;
    }
    output.out << "The model host answers: " << downloader.baseUrl() << "\n";
    return 0;
}

// Draws download progress on standard error. Interactive output redraws one line with a carriage
// return at each new percent; otherwise a new line is written only when the tens digit changes.
// Non-interactive calls at 3%, 7% and 12% print at 3% (first draw), skip 7% (same tens as 3) and
// print at 12%.
class ProgressBar {
public:
    ProgressBar(std::ostream& err, bool interactive, std::string name, std::uint64_t total)
        : err_(err), interactive_(interactive), name_(std::move(name)), total_(total) {}

    void update(double fraction) {
        const int percent = static_cast<int>(fraction * 100.0);
        if (percent == lastPercent_) return;
        if (!interactive_ && percent / 10 == lastPercent_ / 10 && lastPercent_ >= 0) return;
        lastPercent_ = percent;
        constexpr int width = 30;
        // Thirty columns: 50% fills 15 with '#'; the min keeps a fraction above 1 from overfilling
        // the bar.
        const int filled = std::min(width, percent * width / 100);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '-');
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "%3d%%  %.1f/%.1f MB", percent,
                      fraction * static_cast<double>(total_) / 1e6, static_cast<double>(total_) / 1e6);
        err_ << (interactive_ ? "\r" : "") << name_ << " [" << bar << "] " << numbers << (interactive_ ? "" : "\n");
        err_.flush();
    }

    // Ends the carriage-return line so later output starts on a fresh line, but only if a line was
    // drawn.
    void finish() {
        if (interactive_ && lastPercent_ >= 0) err_ << "\n";
    }

private:
    std::ostream& err_;
    bool interactive_;
    std::string name_;
    std::uint64_t total_;
    // Minus one means nothing has been drawn yet, so the first update always prints.
    int lastPercent_ = -1;
};

int download(const ModelDownloader& speech, const ModelDownloader& summary, const std::string& name,
             ModelsCommandOutput output) {
    const CatalogueEntry* entry = speech.catalogue().findByAnyName(name);
    // The downloader is chosen before the summary lookup: an entry not found among speech models
    // can only come from the summary catalogue, so the two always match.
    const ModelDownloader& downloader = entry != nullptr ? speech : summary;
    if (entry == nullptr) entry = summary.catalogue().findByAnyName(name);
    // A name unknown to both catalogues is a usage error, so the usage text follows.
    if (entry == nullptr) {
        output.err << "quillmere models: unknown model '" << name << "'\n";
        printUsage(output.err);
        return 2;
    }
    // A present model is reported with status 0 and never downloaded again.
    if (downloader.isPresent(*entry)) {
        output.out << entry->variantName << " is already present: " << downloader.modelPath(*entry).string() << "\n";
        return 0;
    }
    ProgressBar bar(output.err, output.interactive, entry->fileName, entry->size);
    auto result = downloader.ensurePresent(entry->variantName, [&bar](double fraction) { bar.update(fraction); });
    bar.finish();
    if (!result) {
        output.err << "quillmere models: " << result.error().description() << "\n";
        return 1;
    }
    output.out << "Downloaded " << entry->variantName << " to " << result->string() << "\n";
    return 0;
}

}  // namespace

// Order matters here. No arguments or a lone "list" prints both lists, returning the speech list's
// status. The GGUF test, by extension or by content, must come before the generic import branch,
// or a summary model would go to the Whisper importer; a GGUF import with a NAME is rejected with
// 2 because the file keeps its own name.
int runModelsCommand(const std::vector<std::string>& arguments, const ModelDownloader& downloader,
                     const ModelDownloader& summaryDownloader, ModelsCommandOutput output) {
    if (arguments.empty() || (arguments.size() == 1 && arguments[0] == "list")) {
        const int status = list(downloader, output.out);
        listSummaryModels(summaryDownloader, output.chosenSummaryModel, output.out);
        return status;
    }
    if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
        printUsage(output.out);
        return 0;
    }
    if (arguments[0] == "download" && arguments.size() == 2) {
        return download(downloader, summaryDownloader, arguments[1], output);
    }
    if (arguments[0] == "import" && arguments.size() >= 2 &&
        (std::filesystem::path(arguments[1]).extension() == ".gguf" || looksLikeGgufFile(arguments[1]))) {
        if (arguments.size() != 2) {
            output.err << "quillmere models: a summary model keeps its file's name: import " << arguments[1]
                       << " without a NAME\n";
            return 2;
        }
        return importSummaryModelFile(summaryDownloader, arguments[1], output);
    }
    if (arguments[0] == "import" && (arguments.size() == 2 || arguments.size() == 3)) {
        return importModel(downloader, arguments[1], arguments.size() == 3 ? arguments[2] : std::string(), output);
    }
    if (arguments[0] == "present" && arguments.size() == 1) return present(downloader, output.out);
    if (arguments[0] == "host" && arguments.size() == 1) return checkHost(downloader, output);
    output.err << "quillmere models: bad arguments\n";
    printUsage(output.err);
    return 2;
}

// Wires the real folders, host address and model check into the testable overload above.
int runModelsCommand(const std::vector<std::string>& arguments, const CommandStreams& streams) {
    const UserPaths paths = UserPaths::fromEnvironment();
    ModelDownloader downloader(paths.modelsDir(), modelBaseUrl());
    return runModelsCommand(arguments, downloader, summaryModelDownloader(paths.summaryModelsDir()),
                            {streams.out, streams.err, streams.interactive, SpeechEngineFactory::modelFileCheck(),
                             chosenSummaryModel(paths)});
}

// Returns an empty name when the settings file is unreadable, does not decode, or sets no
// summaryModel.
std::string chosenSummaryModel(const UserPaths& paths) {
    const auto text = readFile(paths.settingsFile());
    if (!text) return {};
    const auto settings = decodeSettings(*text);
    if (!settings) return {};
    return settings->summaryModel.value_or("");
}

}  // namespace quillmere

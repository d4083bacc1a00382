#pragma once

// The speech models on this computer: the catalogue models in the models
// folder and the user's own ggml files imported into its "imported" folder.
// Imports copy a file the user already has after the same whole-file check
// the engine runs before loading; a file that is byte for byte a published
// catalogue model becomes that model, any other usable file a user model
// under its own name.

#include "platform/Result.h"
#include "speech/ModelCatalogue.h"
#include "speech/ModelDownloader.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

// The size class of a ggml Whisper model as its header states it.
struct ModelShape {
    int audioLayers = 0;
    int audioState = 0;
    bool quantized = false;
};

// Reads the header only (a few bytes); nullopt for a file that is not a ggml Whisper model.
std::optional<ModelShape> readModelShape(const std::filesystem::path& file);

// Copies `from` to `to` so that `to` appears complete or not at all (through
// a hidden file beside it); the error says what failed.
Result<void, std::string> copyFileAtomically(const std::filesystem::path& from, const std::filesystem::path& to);

struct PresentModel {
    std::string name;  // the catalogue variant name or the user model's name
    std::filesystem::path path;
    const CatalogueEntry* catalogueEntry = nullptr;  // null for a user model
    ModelShape shape;
};

struct ModelImportError {
    enum class Kind { cannotRead, unusable, badName, fileSystem };
    Kind kind = Kind::cannotRead;
    std::string message;  // one line, naming the file
};

struct ModelImport {
    std::string name;  // what the model is called now
    std::filesystem::path path;
    bool isCatalogueModel = false;
    bool alreadyPresent = false;  // the same bytes were there already
    // When a catalogue name was asked for but the file is not that model.
    std::optional<std::string> notPublished;
};

class ModelLibrary {
public:
    // Whether a file can be loaded; empty or the reason it cannot.
    using FileCheck = std::function<std::optional<std::string>(const std::filesystem::path&)>;

    ModelLibrary(std::filesystem::path modelsDirectory, ModelCatalogue catalogue = ModelCatalogue::standard());

    const std::filesystem::path& modelsDirectory() const { return modelsDirectory_; }
    std::filesystem::path importedDirectory() const { return modelsDirectory_ / "imported"; }
    const ModelCatalogue& catalogue() const { return catalogue_; }

    // The file of an imported model, when one of that name is present.
    std::optional<std::filesystem::path> userModelPath(const std::string& name) const;
    std::vector<std::string> userModelNames() const;

    // Every model present (catalogue models at their published size), the
    // most accurate first: more and wider layers first, full precision before
    // quantized weights of the same shape.
    std::vector<PresentModel> presentModels() const;

    // Copies `file` in. `name` (may be empty) is a catalogue name (variant,
    // file or short name) or a name for a user model: letters, digits, '.',
    // '_' and '-', at most 64 characters.
    Result<ModelImport, ModelImportError> importModel(const std::filesystem::path& file, const std::string& name,
                                                      const FileCheck& check) const;

    static bool isValidUserModelName(const std::string& name);

private:
    std::filesystem::path modelsDirectory_;
    ModelCatalogue catalogue_;
};

// The file of model `name`: an imported model as it is, a catalogue model
// downloaded first when it is missing. Catalogue names always mean the
// published files.
Result<std::filesystem::path, ModelDownloadError> locateModel(const ModelDownloader& downloader,
                                                              const std::string& name,
                                                              const ModelDownloader::Progress& progress,
                                                              const std::atomic<bool>* cancel);

}  // namespace quillmere

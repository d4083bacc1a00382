/*
 * Lists the summary models for download, builds their downloader, and imports a user's GGUF file
 * into the models folder. An import reads the GGUF header and the file's SHA-256 first. It matches
 * both against the catalogue to pick the target name, copies atomically, then hashes the copy
 * again. A file already at the target counts as present only when it is the same file or has the
 * same size and digest; otherwise it is never overwritten.
 */
#include "app/SummaryModelFiles.h"

#include "platform/FileSystem.h"
#include "speech/FileDigest.h"
#include "speech/ModelLibrary.h"
#include "summarizer/ModelCheck.h"

#include <fstream>

namespace quillmere {

ModelCatalogue summaryDownloadCatalogue() {
    std::vector<CatalogueEntry> entries;
    for (const auto& model : summaryModelCatalogue()) {
        entries.push_back({model.name, model.fileName, model.size, "", model.sha256, model.urlPath});
    }
    return ModelCatalogue(std::move(entries));
}

ModelDownloader summaryModelDownloader(const std::filesystem::path& modelsDirectory,
                                       const UserPaths::Environment& environment) {
    ModelDownloader downloader(modelsDirectory, summaryModelBaseUrl(environment), summaryDownloadCatalogue());
    downloader.setModelSubject("summary model");
    return downloader;
}

bool looksLikeGgufFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    // A file shorter than four bytes fails the read and so gives false.
    return in.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "GGUF";
}

Result<SummaryModelImport, std::string> importSummaryModel(const std::filesystem::path& file,
                                                           const std::filesystem::path& modelsDirectory) {
    const auto header = readGgufHeader(file);
    // The header check runs first, so a file that is not a loadable GGUF is refused before it is
    // hashed.
    if (!header) return fail(header.error().description);
    const auto digest = sha256OfFile(file);
    if (!digest) return fail(file.string() + " cannot be read");

    SummaryModelImport outcome;
    for (const auto& model : summaryModelCatalogue()) {
        // Both the byte count and the digest must match; a file of the same size with other
        // content stays unpublished.
        if (model.size == header->fileBytes && model.sha256 == *digest) outcome.published = &model;
    }
    std::string name = outcome.published != nullptr ? outcome.published->fileName : file.stem().string() + ".gguf";
    // A file that is not the published model never takes its name.
    if (outcome.published == nullptr && findCatalogueSummaryModel(name) != nullptr)
        name = file.stem().string() + "-own.gguf";
    const auto target = modelsDirectory / name;
    outcome.path = target;

    ensureDirectoryExists(modelsDirectory);
    std::error_code error;
    if (std::filesystem::exists(target, error)) {
        if (std::filesystem::equivalent(file, target, error) ||
            (std::filesystem::file_size(target, error) == header->fileBytes && sha256OfFile(target) == digest)) {
            outcome.alreadyPresent = true;
            return outcome;
        }
        return fail("a different model called " + name + " is already in " + modelsDirectory.string() +
                    "; rename the file to import it beside that one");
    }
    if (auto copied = copyFileAtomically(file, target); !copied) return fail(file.string() + " " + copied.error());
    // The copy is what will be loaded: it must be what was checked.
    if (sha256OfFile(target) != digest) {
        std::filesystem::remove(target, error);
        return fail(file.string() + " changed while it was copied; nothing was imported");
    }
    return outcome;
}

}  // namespace quillmere

/*
 * Finds, ranks and imports speech model files under one models folder. presentModels merges
 * catalogue files, kept only at their published size, with the valid ".bin" files of the imported
 * folder, and orders them by the shape readModelShape reads from each header. importModel runs the
 * caller's file check and hashes the file. It then decides whether the file is a published
 * catalogue model or a user model, copies it in through copyFileAtomically and hashes the copy
 * again. locateModel turns a name into a file, using an imported file for names the catalogue does
 * not list and asking the downloader otherwise.
 */
#include "speech/ModelLibrary.h"

#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "speech/FileDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>
#include <tuple>

namespace quillmere {
namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
constexpr const char* kModelExtension = ".bin";

std::string errnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

// The name a user model gets from its file: "ggml-tiny.en-q5_1.bin" is "tiny.en-q5_1".
std::string nameFromFile(const std::filesystem::path& file) {
    std::string stem = file.stem().string();
    // Only one leading "ggml-" is removed; a stem without it is kept whole, so "whisper-small.bin"
    // gives "whisper-small".
    if (stem.starts_with("ggml-")) stem.erase(0, 5);
    return stem;
}

}  // namespace

Result<void, std::string> copyFileAtomically(const std::filesystem::path& from, const std::filesystem::path& to) {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail("cannot be read: " + errnoText(errno));
    // The temporary sits in the destination's own folder so the final rename stays within that
    // folder; "models/x.bin" is copied through "models/.x.bin.importing".
    const std::filesystem::path temporary = to.parent_path() / ("." + to.filename().string() + ".importing");
    ::unlink(temporary.c_str());
    FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0) return fail("cannot write " + temporary.string() + ": " + errnoText(errno));
    // Every failure after the temporary exists goes through here, so no half-written temporary is
    // left behind.
    auto abandon = [&temporary](std::string why) {
        ::unlink(temporary.c_str());
        return fail(std::move(why));
    };
    std::vector<char> buffer(1 << 20);
    while (true) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("cannot be read: " + errnoText(errno));
        }
        if (n == 0) break;
        // write may store fewer bytes than asked, so the loop resumes at the first unwritten byte
        // until all n bytes are out; EINTR retries the same write.
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out.get(), buffer.data() + written, static_cast<size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR) continue;
                return abandon("cannot write " + temporary.string() + ": " + errnoText(errno));
            }
            written += w;
        }
    }
    // The data is flushed before the rename publishes the name, so the name never points at bytes
    // that were only in memory.
    if (::fsync(out.get()) != 0) return abandon("cannot write " + temporary.string() + ": " + errnoText(errno));
    if (::rename(temporary.c_str(), to.c_str()) != 0) {
        return abandon("cannot move the copy to " + to.string() + ": " + errnoText(errno));
    }
    // Syncing the folder makes the rename itself durable; when the folder cannot be opened this
    // step is skipped and the copy still counts as done.
    FileDescriptor directory(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return {};
}

std::optional<ModelShape> readModelShape(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Twelve 32-bit fields, 48 bytes, read in host byte order; a shorter file fails the read and
    // yields nullopt.
    std::array<std::int32_t, 12> header{};
    if (!in.read(reinterpret_cast<char*>(header.data()), sizeof header)) return std::nullopt;
    if (static_cast<std::uint32_t>(header[0]) != kGgmlMagic) return std::nullopt;
    ModelShape shape;
    shape.audioState = header[3];
    shape.audioLayers = header[5];
    const std::int32_t weightType = header[11] % 1000;     // the thousands count the quantization version
    shape.quantized = weightType != 0 && weightType != 1;  // neither f32 nor f16
    // A file with the right magic but a non-positive layer count or state width is treated as no
    // model.
    if (shape.audioState <= 0 || shape.audioLayers <= 0) return std::nullopt;
    return shape;
}

ModelLibrary::ModelLibrary(std::filesystem::path modelsDirectory, ModelCatalogue catalogue)
    : modelsDirectory_(std::move(modelsDirectory)), catalogue_(std::move(catalogue)) {}

bool ModelLibrary::isValidUserModelName(const std::string& name) {
    // A leading '.' would make a hidden file, and the allowed characters exclude '/', so name +
    // ".bin" always stays a single file inside the imported folder.
    if (name.empty() || name.size() > 64 || name.front() == '.' || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::optional<std::filesystem::path> ModelLibrary::userModelPath(const std::string& name) const {
    if (!isValidUserModelName(name)) return std::nullopt;
    const auto path = importedDirectory() / (name + kModelExtension);
    std::error_code error;
    // A failing status check counts the same as a missing file; the error is not reported.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

std::vector<std::string> ModelLibrary::userModelNames() const {
    std::vector<std::string> names;
    std::error_code error;
    // If the imported folder is missing or unreadable, the iterator starts at its end and the
    // result is empty.
    for (const auto& entry : std::filesystem::directory_iterator(importedDirectory(), error)) {
        const auto& path = entry.path();
        if (path.extension() != kModelExtension || !entry.is_regular_file(error)) continue;
        // The stem is used as it is, without removing "ggml-", so the name matches the file
        // userModelPath builds from it; the result is sorted in byte order.
        const std::string name = path.stem().string();
        if (isValidUserModelName(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<PresentModel> ModelLibrary::presentModels() const {
    std::vector<PresentModel> present;
    for (const auto& entry : catalogue_.entries()) {
        const auto path = modelsDirectory_ / entry.fileName;
        std::error_code error;
        // A catalogue file of any other size, such as a partial download, is left out, as is one
        // whose size cannot be read.
        if (std::filesystem::file_size(path, error) != entry.size || error) continue;
        present.push_back({entry.variantName, path, &entry, readModelShape(path).value_or(ModelShape{})});
    }
    // Imported files passed the whole-file check when they came in; one
    // whose header cannot be read now ranks last.
    for (const auto& name : userModelNames()) {
        const auto path = importedDirectory() / (name + kModelExtension);
        present.push_back({name, path, nullptr, readModelShape(path).value_or(ModelShape{})});
    }
    // Keys compare in order: more encoder layers first (negated, so 12 sorts before 4), then the
    // wider state, then full precision before quantized, then catalogue before user models. On a
    // full tie stable_sort keeps catalogue order, then user names alphabetically. An unreadable
    // header gives all zeros and sorts after every readable model.
    std::stable_sort(present.begin(), present.end(), [](const PresentModel& a, const PresentModel& b) {
        return std::make_tuple(-a.shape.audioLayers, -a.shape.audioState, a.shape.quantized,
                               a.catalogueEntry == nullptr) < std::make_tuple(-b.shape.audioLayers, -b.shape.audioState,
                                                                              b.shape.quantized,
                                                                              b.catalogueEntry == nullptr);
    });
    return present;
}

Result<ModelImport, ModelImportError> ModelLibrary::importModel(const std::filesystem::path& file,
                                                                const std::string& name, const FileCheck& check) const {
    using Kind = ModelImportError::Kind;
    auto problem = [&file](Kind kind, const std::string& text) {
        return fail(ModelImportError{kind, file.string() + ": " + text});
    };
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    // Checks run cheapest first: existence and type, then the name, then the caller's whole-file
    // check, and only then the size and SHA-1 of the bytes.
    if (error || !std::filesystem::exists(status)) return problem(Kind::cannotRead, "no such file");
    if (!std::filesystem::is_regular_file(status)) return problem(Kind::cannotRead, "not a regular file");

    const CatalogueEntry* asked = name.empty() ? nullptr : catalogue_.findByAnyName(name);
    // Any catalogue name is accepted even when it would fail as a user model name; a name the
    // catalogue does not know must be a valid user model name.
    if (!name.empty() && asked == nullptr && !isValidUserModelName(name)) {
        return fail(ModelImportError{Kind::badName, "'" + name +
                                                        "' cannot name a model: use letters, digits, '.', "
                                                        "'_' and '-' (at most 64 characters)"});
    }
    if (auto reason = check(file)) return problem(Kind::unusable, "not a usable Whisper model: " + *reason);

    const auto size = std::filesystem::file_size(file, error);
    if (error) return problem(Kind::cannotRead, "cannot be read: " + error.message());
    const auto digest = sha1OfFile(file);
    if (!digest) return problem(Kind::cannotRead, "cannot be read");

    ModelImport outcome;
    // A file that is a published model becomes that model, whatever it was called.
    const CatalogueEntry* published = nullptr;
    for (const auto& entry : catalogue_.entries()) {
        // A match needs both size and SHA-1; should two entries match, the later one in the
        // catalogue wins.
        if (entry.size == size && entry.sha1 == *digest) published = &entry;
    }
    std::filesystem::path target;
    if (published != nullptr) {
        outcome.name = published->variantName;
        outcome.isCatalogueModel = true;
        target = modelsDirectory_ / published->fileName;
    } else {
        if (asked != nullptr) outcome.notPublished = asked->variantName;
        // A given name that is not a catalogue name wins; otherwise the file gives the name, e.g.
        // "ggml-tiny-custom.bin" gives "tiny-custom", also when a catalogue name of another model
        // was asked for.
        std::string userName = asked == nullptr && !name.empty() ? name : nameFromFile(file);
        // A name taken from the file can hold characters the rule refuses, such as spaces, so it
        // falls back to a fixed name.
        if (!isValidUserModelName(userName)) userName = "imported-model";
        // A user model never takes a catalogue model's name.
        if (catalogue_.findByAnyName(userName) != nullptr) userName += "-custom";
        outcome.name = userName;
        target = importedDirectory() / (userName + kModelExtension);
    }
    outcome.path = target;

    ensureDirectoryExists(target.parent_path());
    // Importing the very file that is already the target copies nothing; when the target does not
    // exist yet this comparison fails and the import goes on.
    if (std::filesystem::equivalent(file, target, error)) {
        outcome.alreadyPresent = true;
        return outcome;
    }
    // An existing target with the same size and digest is kept; a target with other bytes is
    // replaced when the copy is renamed over it.
    if (std::filesystem::file_size(target, error) == size && !error && sha1OfFile(target) == digest) {
        outcome.alreadyPresent = true;
        return outcome;
    }
    if (auto copied = copyFileAtomically(file, target); !copied) return problem(Kind::fileSystem, copied.error());
    // The copy is what will be loaded: it must be what was checked.
    if (sha1OfFile(target) != digest) {
        std::filesystem::remove(target, error);
        return problem(Kind::fileSystem, "the file changed while it was copied; nothing was imported");
    }
    return outcome;
}

Result<std::filesystem::path, ModelDownloadError> locateModel(const ModelDownloader& downloader,
                                                              const std::string& name,
                                                              const ModelDownloader::Progress& progress,
                                                              const std::atomic<bool>* cancel) {
    // Only a name that the catalogue's find does not know is looked up among imported files; a
    // catalogue name always goes to the downloader, even when an imported file of that name
    // exists.
    if (downloader.catalogue().find(name) == nullptr) {
        const ModelLibrary library(downloader.modelsDirectory(), downloader.catalogue());
        if (auto file = library.userModelPath(name)) {
            // An imported file needs no download, so progress goes straight to complete.
            if (progress) progress(1.0);
            return *file;
        }
    }
    return downloader.ensurePresent(name, progress, cancel);
}

}  // namespace quillmere

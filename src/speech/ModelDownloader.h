#pragma once

// Makes catalogue models present in the models folder. A download goes to
// "<file>.partial", resumes an interrupted transfer with an HTTP range
// request, is checked for its size and published digest (SHA-1 or SHA-256),
// and only then is renamed to its final name; a file that fails the check is
// deleted, never loaded.

#include "platform/Result.h"
#include "speech/ModelCatalogue.h"
#include "speech/TranscriptionError.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere {

struct ModelDownloadTimeouts {
    std::chrono::seconds connect{30};
    // A transfer slower than 1 KiB/s for this long is given up (and resumes next time).
    std::chrono::seconds stall{60};
};

class ModelDownloader {
public:
    using Progress = std::function<void(double)>;

    using Timeouts = ModelDownloadTimeouts;

    ModelDownloader(std::filesystem::path modelsDirectory, std::string baseUrl,
                    ModelCatalogue catalogue = ModelCatalogue::standard(), Timeouts timeouts = {});

    const ModelCatalogue& catalogue() const { return catalogue_; }
    const std::filesystem::path& modelsDirectory() const { return modelsDirectory_; }
    const std::string& baseUrl() const { return baseUrl_; }
    // What the models are, as error messages name them ("speech model" unless told).
    void setModelSubject(std::string subject) { subject_ = std::move(subject); }
    const std::string& modelSubject() const { return subject_; }

    std::filesystem::path modelPath(const CatalogueEntry& entry) const;
    std::filesystem::path partialPath(const CatalogueEntry& entry) const;
    std::string url(const CatalogueEntry& entry) const;

    // Present means the final file exists with the catalogue's size.
    bool isPresent(const CatalogueEntry& entry) const;
    // Bytes of an interrupted download waiting to be resumed (0 when none).
    std::uint64_t partialSize(const CatalogueEntry& entry) const;

    // Returns the model file's path, downloading it first when it is missing.
    // `progress` (may be empty) receives the fraction done on the calling
    // thread; `cancel` (may be null) stops the transfer when it becomes true.
    // Blocks the calling thread for the whole download.
    Result<std::filesystem::path, ModelDownloadError> ensurePresent(std::string_view variantName,
                                                                    const Progress& progress = {},
                                                                    const std::atomic<bool>* cancel = nullptr) const;

    // Whether the model host answers for the preview model's file (a HEAD
    // request, no download), within `limit`.
    Result<void, ModelDownloadError> checkHost(std::chrono::seconds limit = std::chrono::seconds(15)) const;

private:
    Result<std::filesystem::path, ModelDownloadError> fetch(std::string_view variantName, const Progress& progress,
                                                            const std::atomic<bool>* cancel) const;
    Result<void, ModelDownloadError> transfer(const CatalogueEntry& entry, int fd, std::uint64_t offset,
                                              const Progress& progress, const std::atomic<bool>* cancel) const;
    Result<std::filesystem::path, ModelDownloadError> verifyAndInstall(const CatalogueEntry& entry, int fd) const;

    std::filesystem::path modelsDirectory_;
    std::string baseUrl_;
    ModelCatalogue catalogue_;
    Timeouts timeouts_;
    std::string subject_ = "speech model";
};

}  // namespace quillmere

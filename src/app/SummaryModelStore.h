#pragma once

// The summary models of this computer as Settings manages them: the GGUF
// files of the summary models folder, the download of a published one (one
// at a time, in the background, with its progress and a way to cancel it),
// removing one, and which one writes the summaries (the setting
// `summaryModel`).
//
// Main loop only. A download runs on the background job runner and only
// posts to the main loop; a post that arrives after the store is gone does
// nothing, and destroying the store cancels the transfer (its part stays, to
// be resumed).

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "platform/Subscription.h"
#include "speech/ModelDownloader.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class MeetingConfiguration;

class SummaryModelStore {
public:
    enum class Property { files, download, failures };

    // Fetches a published model by its catalogue name into the folder,
    // reporting the fraction done and stopping when `cancel` turns true.
    // Blocks; runs off the main loop.
    using Fetch = std::function<Result<std::filesystem::path, ModelDownloadError>(
        const std::string& model, const ModelDownloader::Progress& progress, const std::atomic<bool>* cancel)>;

    // `downloader`'s downloads, on a copy of it that the running job owns.
    static Fetch downloadWith(ModelDownloader downloader);

    struct Services {
        MainLoop& loop;
        MeetingConfiguration& config;  // summaryModel: the chosen model
        std::filesystem::path folder;  // the summary models folder
        Fetch download;
        // Runs a download off the main loop.
        std::function<void(std::function<void()>)> runInBackground;
        // The memory of this computer; none when unknown.
        std::optional<std::uint64_t> memory;
    };

    struct File {
        std::string fileName;
        std::uint64_t bytes = 0;
        bool operator==(const File&) const = default;
    };

    struct Download {
        std::string model;  // the catalogue name
        double progress = 0.0;
    };

    explicit SummaryModelStore(Services services);
    ~SummaryModelStore();
    SummaryModelStore(const SummaryModelStore&) = delete;
    SummaryModelStore& operator=(const SummaryModelStore&) = delete;

    // Told after each change, on the main loop.
    Subscription observe(std::function<void(const Property&)> observer) {
        return observers_.subscribe(std::move(observer));
    }

    const std::filesystem::path& folder() const { return services_.folder; }
    std::optional<std::uint64_t> memory() const { return services_.memory; }
    // The GGUF files of the folder, by name, as last listed.
    const std::vector<File>& files() const { return files_; }
    const std::optional<Download>& download() const { return download_; }
    // Why the last download of a model failed, by its name; cleared when it starts again.
    const std::map<std::string, std::string>& failures() const { return failures_; }
    // The setting: a catalogue name, a file name, or empty for the default.
    const std::string& chosen() const;

    // Lists the folder again (a model imported from the command line meanwhile).
    void refresh();
    // Starts downloading the published model `model`; false when another
    // download runs or the name is not in the summary model catalogue.
    bool startDownload(const std::string& model);
    // Stops the running download; its part stays and resumes next time.
    void cancelDownload();
    // Deletes a model file of the folder (and the part of its download). When
    // it was the one writing the summaries, another model present takes over,
    // or none.
    Result<void, std::string> remove(const std::string& fileName);
    // Makes `key` (a catalogue name or a file name) the model that writes the summaries.
    void choose(const std::string& key);

private:
    void notify(Property property) { observers_.notify(property); }
    void finishDownload(const std::string& model, const Result<std::filesystem::path, ModelDownloadError>& result);

    Services services_;
    std::vector<File> files_;
    std::optional<Download> download_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::map<std::string, std::string> failures_;
    ObserverList<Property> observers_;
    Lifetime lifetime_;
};

}  // namespace quillmere

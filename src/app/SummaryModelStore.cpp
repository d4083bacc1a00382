/*
 * Keeps the listing of the summary models folder, one background download at a time, removal, and
 * the summaryModel setting. startDownload posts each progress fraction and the result back to the
 * main loop through lifetime guards. finishDownload clears the download and its cancel flag,
 * records failures other than cancellation, and lists the folder again. remove finds the file that
 * writes the summaries before deleting it, so the setting can move to what remains.
 */
#include "app/SummaryModelStore.h"

#include "platform/Log.h"
#include "settings/MeetingConfiguration.h"
#include "summary/SummaryModels.h"

#include <algorithm>

namespace quillmere {
namespace {

const Logger log("Summary");

// What the setting stores for a file: a published model's name, else the file name.
std::string keyOf(const std::string& fileName) {
    const SummaryModel* model = findCatalogueSummaryModel(fileName);
    return model != nullptr ? model->name : fileName;
}

}  // namespace

SummaryModelStore::Fetch SummaryModelStore::downloadWith(ModelDownloader downloader) {
    // The downloader is moved into the lambda, so each Fetch owns its own copy.
    return [downloader = std::move(downloader)](const std::string& model, const ModelDownloader::Progress& progress,
                                                const std::atomic<bool>* cancel) {
        return downloader.ensurePresent(model, progress, cancel);
    };
}

SummaryModelStore::SummaryModelStore(Services services) : services_(std::move(services)) { refresh(); }

SummaryModelStore::~SummaryModelStore() {
    // Ending the lifetime first turns the posted progress and result callbacks into no-ops;
    // setting the flag then stops the transfer, whose job holds its own pointer to the flag.
    lifetime_.end();
    if (cancel_) cancel_->store(true);
}

const std::string& SummaryModelStore::chosen() const { return services_.config.summaryModel.get(); }

void SummaryModelStore::refresh() {
    std::vector<File> listed;
    for (const auto& name : summaryModelFileNames(folder())) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(folder() / name, error);
        // A size that cannot be read is listed as 0, and the file stays listed.
        listed.push_back({name, error ? 0 : static_cast<std::uint64_t>(bytes)});
    }
    // Observers are told only when names or sizes actually changed.
    if (listed == files_) return;
    files_ = std::move(listed);
    notify(Property::files);
}

bool SummaryModelStore::startDownload(const std::string& model) {
    // Refused while a download runs, for a name outside the catalogue, or when no fetch function
    // was given.
    if (download_ || findCatalogueSummaryModel(model) == nullptr || !services_.download) return false;
    if (failures_.erase(model) > 0) notify(Property::failures);
    download_ = Download{model, 0.0};
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    notify(Property::download);
    log.info("Downloading summary model {}", model);

    MainLoop& loop = services_.loop;
    // Each fraction goes to the loop, and counts there while the store lives.
    auto update = lifetime_.guard([this, model](double fraction) {
        // Only a larger fraction for the same model counts, so progress never goes back: 0.4
        // arriving after 0.5 is ignored.
        if (download_ && download_->model == model && fraction > download_->progress) {
            download_->progress = fraction;
            notify(Property::download);
        }
    });
    auto progress = [&loop, update](double fraction) { loop.post([update, fraction]() mutable { update(fraction); }); };
    auto done = lifetime_.guard([this, model](const Result<std::filesystem::path, ModelDownloadError>& result) {
        finishDownload(model, result);
    });
    // The job owns a copy of the download and the cancel flag: it may
    // outlive the store until the cancelled transfer returns.
    services_.runInBackground([&loop, download = services_.download, cancel = cancel_, model,
                               progress = std::move(progress), done = std::move(done)]() mutable {
        auto result = download(model, progress, cancel.get());
        loop.post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
    return true;
}

void SummaryModelStore::cancelDownload() {
    if (cancel_) cancel_->store(true);
}

void SummaryModelStore::finishDownload(const std::string& model,
                                       const Result<std::filesystem::path, ModelDownloadError>& result) {
    download_.reset();
    cancel_.reset();
    if (!result) {
        const ModelDownloadError& error = result.error();
        // A cancelled download records no failure and logs nothing.
        if (error.kind != ModelDownloadError::Kind::cancelled) {
            log.error("{}", error.description());
            failures_[model] = error.description();
            notify(Property::failures);
        }
    }
    notify(Property::download);
    refresh();
}

Result<void, std::string> SummaryModelStore::remove(const std::string& fileName) {
    const std::filesystem::path name(fileName);
    // Only a model file of the folder, never a path elsewhere.
    if (name.filename() != name || name.extension() != ".gguf") return fail(fileName + " is not a summary model file");
    std::vector<std::string> names;
    for (const auto& file : files_) names.push_back(file.fileName);
    // This is taken before deleting, since the listing no longer holds the file afterwards.
    const auto writing = pickSummaryModel(names, chosen());

    std::error_code error;
    // A file that was already absent gives false without an error and counts as removed.
    if (!std::filesystem::remove(folder() / name, error) && error)
        return fail("Could not remove " + (folder() / name).string() + ": " + error.message());
    std::filesystem::remove(folder() / (fileName + ".partial"), error);
    log.info("Removed summary model {}", fileName);
    refresh();

    if (writing == fileName) {
        names.clear();
        for (const auto& file : files_) names.push_back(file.fileName);
        const auto next = pickSummaryModel(names);
        // With no file left the key is empty, which the setting reads as the default.
        const std::string key = next ? keyOf(*next) : std::string();
        if (services_.config.summaryModel.get() != key) services_.config.summaryModel.set(key);
    }
    return {};
}

void SummaryModelStore::choose(const std::string& key) {
    if (services_.config.summaryModel.get() != key) services_.config.summaryModel.set(key);
}

}  // namespace quillmere

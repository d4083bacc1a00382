/*
 * Connects the application to the index. Writer work runs as jobs on the file worker, and queries
 * run on the caller's own reader. Each job holds the Writer through a shared_ptr, so the index
 * outlives the service while jobs are still queued. The destructor's stopped flag turns those jobs
 * into no-ops. A reconcile is a chain of jobs, each submitting the next, and a generation counter
 * cuts off older chains. Results travel back to the main loop through guards from lifetime_.
 */
#include "search/SearchService.h"

#include "platform/Log.h"

namespace quillmere {
namespace {

const Logger log("Search");

}  // namespace

struct SearchService::Writer {
    explicit Writer(std::filesystem::path file) : index(std::move(file)) {}
    SearchIndex index;
    // The newest reconcile; an older one still stepping gives way.
    std::atomic<unsigned> reconcile{0};
    // Set by the destructor and read on the file worker before each job, hence atomic.
    std::atomic<bool> stopped{false};
};

SearchService::SearchService(Services services)
    : services_(std::move(services)),
      writer_(std::make_shared<Writer>(services_.indexFile)),
      reader_(services_.indexFile) {}

SearchService::~SearchService() {
    // The guards that carry notifications back come from lifetime_, so it is ended before the
    // writer is stopped.
    lifetime_.end();
    writer_->stopped = true;
}

namespace {

// Runs `job` with the writer on the file worker unless the service has gone.
template <class Writer>
void submitTo(const Executor& fileWork, const std::shared_ptr<Writer>& writer, std::function<void(Writer&)> job) {
    // The copy of the shared_ptr keeps the index alive until this job has run.
    auto run = [writer, job = std::move(job)] {
        if (!writer->stopped) job(*writer);
    };
    if (fileWork) {
        fileWork(std::move(run));
    } else {
        // Without an executor the job runs at once on the caller's thread.
        run();
    }
}

}  // namespace

void SearchService::submit(std::function<void(Writer&)> job) { submitTo(services_.fileWork, writer_, std::move(job)); }

void SearchService::changed(bool finishedReconcile) {
    // current_ only ever turns true. Later updates pass false and leave it as it is.
    if (finishedReconcile) current_ = true;
    observers_.notify(finishedReconcile);
}

void SearchService::reconcile(std::filesystem::path folder) {
    // Each call bumps the counter. A chain whose generation no longer matches returns at its next
    // step.
    const unsigned generation = ++writer_->reconcile;
    MainLoop& loop = services_.loop;
    auto told = lifetime_.guard([this](bool finished) { changed(finished); });
    // A finished reconcile is announced on the loop thread, either at once when already there or
    // by posting.
    auto tell = [&loop, told]() mutable {
        if (loop.isLoopThread()) return told(true);
        loop.post([told]() mutable { told(true); });
    };
    // Each step is a job of its own, so that a meeting opened meanwhile is
    // read without waiting for the whole folder.
    auto step = std::make_shared<std::function<void(Writer&, bool, int)>>();
    *step = [fileWork = services_.fileWork, writerOwner = std::weak_ptr(writer_), generation,
             folder = std::move(folder), tell,
             weakStep = std::weak_ptr(step)](Writer& writer, bool begin, int retries) mutable {
        if (writer.reconcile != generation) return;
        auto report =
            begin ? writer.index.beginReconcile(folder) : writer.index.continueReconcile(SearchService::kFilesPerStep);
        // The step holds itself only weakly, so the function does not own itself. The lock
        // succeeds while a job holding the step is running.
        auto next = weakStep.lock();
        // A failure restarts from beginReconcile only while retries remain and the index reopened.
        // The first job passes 1, so there is at most one restart.
        if (!report) {
            log.error("Search index not brought up to date: {}", report.error());
            // A damaged index was made anew: fill it from the start.
            if (retries > 0 && writer.index.isOpen() && next) (*next)(writer, true, retries - 1);
            return;
        }
        if (report->finished) {
            log.info("Search index current: {} read, {} removed, {} unchanged, {} unreadable", report->indexed,
                     report->removed, report->unchanged, report->failed);
            tell();
            return;
        }
        // The weak writer reference ends the chain once no one else holds the writer.
        auto owner = writerOwner.lock();
        if (next && owner) {
            // The next step goes to the back of the queue, behind updates queued meanwhile. At
            // most kFilesPerStep (32) files are read per step, so 100 changed files need at least
            // four steps.
            submitTo<Writer>(fileWork, owner, [next, retries](Writer& again) { (*next)(again, false, retries); });
        }
    };
    // The jobs that hold the step keep it alive.
    submit([step](Writer& writer) { (*step)(writer, true, 1); });
}

void SearchService::update(std::filesystem::path file) {
    MainLoop& loop = services_.loop;
    auto told = lifetime_.guard([this] { changed(false); });
    submit([file = std::move(file), &loop, told](Writer& writer) mutable {
        // A failed update is only logged. Observers are told either way, with false.
        if (auto updated = writer.index.update(file); !updated) log.info("Not searchable: {}", updated.error());
        if (loop.isLoopThread()) return told();
        loop.post(told);
    });
}

void SearchService::remove(std::filesystem::path file) {
    // A removal tells no observers.
    submit([file = std::move(file)](Writer& writer) {
        if (auto removed = writer.index.remove(file); !removed) log.error("Search index: {}", removed.error());
    });
}

void SearchService::setIncludeOtherMarkdown(bool include, std::filesystem::path folder) {
    // This job is queued before the reconcile's first job, and fileWork runs jobs in order, so the
    // reconcile sees the new setting.
    submit([include](Writer& writer) { writer.index.setIncludeOtherMarkdown(include); });
    reconcile(std::move(folder));
}

Result<std::vector<SearchHit>, SearchError> SearchService::search(std::string_view query, size_t limit) {
    // Runs on the calling thread, on the reader's own connection, not through the file worker.
    return reader_.search(query, limit);
}

}  // namespace quillmere

/*
 * Builds and wires the whole application. Application::Parts owns every service as a member, and
 * the members are constructed in declaration order. The recorder, the summary queue and the sleep
 * guard are made in the constructor; the HTTP API, detection handlers and search indexing are made
 * at start-up. start() posts startUp onto the main loop. startUp recovers autosaved meetings on
 * the file worker, starts detection handlers, search and the HTTP server, then loads the speech
 * models progressively; afterModelsLoaded connects the chunk loop, installs observers and recovers
 * spooled recordings. Quitting, whether from a signal or from a request, stops a running recording
 * and quits through the shell once the state is idle again.
 */
#include "app/Application.h"

#include "api/HTTPAPIServer.h"
#include "app/AppState.h"
#include "app/AppStateHTTPHost.h"
#include "app/BackgroundAlerts.h"
#include "app/InputUseMicrophoneActivity.h"
#include "app/ModelSpeeds.h"
#include "app/Navigation.h"
#include "app/Onboarding.h"
#include "app/RecordingCoordinator.h"
#include "app/SilentSideWatch.h"
#include "app/SleepGuard.h"
#include "app/SpeechEngineFactory.h"
#include "app/SpeechModels.h"
#include "app/SummaryModelFiles.h"
#include "app/SummaryModelStore.h"
#include "app/SummaryQueue.h"
#include "app/TranscriptImprover.h"
#include "audio/PulseCaptureService.h"
#include "audio/PulseChimePlayer.h"
#include "audio/PulseServerMonitor.h"
#include "automation/AutomationRunner.h"
#include "detection/MeetingDetectionService.h"
#include "detection/MeetingHandlers.h"
#include "detection/NotificationService.h"
#include "detection/ProcessWorkspace.h"
#include "platform/Version.h"
#include "recorder/AudioDeviceService.h"
#include "recorder/AudioServerPermissionProbe.h"
#include "recorder/AutosaveRecovery.h"
#include "recorder/PermissionService.h"
#include "recorder/RecordingSpool.h"
#include "recorder/SpoolRecovery.h"
#include "speech/ModelFallback.h"
#include "transcription/FileTranscriber.h"
#include "updates/CurlFeedFetcher.h"
#include "updates/UpdateService.h"
#ifdef QUILLMERE_HAVE_SYSTEMD
#include "platform/DBusNotificationCenter.h"
#include "platform/LogindSystemPower.h"
#endif
#include "model/DateFormatters.h"
#include "platform/ChildProcess.h"
#include "platform/FreedesktopTrash.h"
#include "platform/InotifyDirectoryWatcher.h"
#include "platform/Lifetime.h"
#include "platform/Log.h"
#include "platform/MemoryDiagnostics.h"
#include "platform/PlainMainLoop.h"
#include "platform/TerminationSignals.h"
#include "platform/WorkerPool.h"
#include "postprocessing/CorrectionService.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "search/SearchService.h"
#include "settings/MeetingConfiguration.h"
#include "settings/UserDefaults.h"
#include "speech/ModelCatalogue.h"
#include "speech/ModelDownloader.h"
#include "speech/ModelLibrary.h"
#include "speech/TranscriptionService.h"
#include "summarizer/ModelCheck.h"
#include "summary/SummarizerProcess.h"
#include "summary/SummaryModels.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "transcription/LiveTranscript.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptStorageService.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace quillmere {
namespace {

// This is a function-local static built on first use, so it exists whenever a helper here logs,
// whatever the order of static initialisation.
const Logger& appLog() {
    static const Logger log("AppState");
    return log;
}

// Adapts a PulseChimePlayer on the configured audio server to the StartSound interface that the
// coordinator receives.
class ChimeStartSound final : public StartSound {
public:
    explicit ChimeStartSound(std::string server) : player_(std::move(server)) {}
    void play() override { player_.play(); }

private:
    PulseChimePlayer player_;
};

// This is called separately for the transcription service, the speed probe, the improver and crash
// recovery. Each of them gets its own result of SpeechEngineFactory::loader from the same folder,
// base URL and optional single model file.
std::shared_ptr<SpeechEngineLoader> makeLoader(const ApplicationOptions& options) {
    return SpeechEngineFactory::loader(options.paths.modelsDir(), options.modelBaseUrl, options.modelFile);
}

// Notifications without a desktop session: nothing is shown.
class NoNotificationCenter final : public NotificationCenter {
public:
    void setCategories(std::vector<NotificationCategory>) override {}
    // Completion is still reported, as success, so a caller waiting on it carries on.
    void add(NotificationRequest, AddCompletion done) override {
        if (done) done(Result<void, NotificationError>{});
    }
    void requestSupport(SupportCompletion done) override {
        // Answers with a default-constructed NotificationSupport.
        if (done) done(NotificationSupport{});
    }
    void setResponseHandler(ResponseHandler) override {}
};

std::unique_ptr<NotificationCenter> makeNotificationCenter([[maybe_unused]] MainLoop& loop) {
#ifndef QUILLMERE_HAVE_SYSTEMD
    // Built without sd-bus (libsystemd): detection and automatic starts work,
    // only the questions on screen are missing.
    appLog().info("Notifications are not shown: this build has no D-Bus support (libsystemd)");
    return std::make_unique<NoNotificationCenter>();
#else
    // Without a session bus (a server, a container) there is nobody to notify.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A session bus counts as present when DBUS_SESSION_BUS_ADDRESS is set and not empty, or when
    // XDG_RUNTIME_DIR names a folder holding a bus entry. With neither, notifications fall back to
    // the silent centre.
    const bool hasBus = (bus != nullptr && *bus != '\0') ||
                        (runtime != nullptr && std::filesystem::exists(std::filesystem::path(runtime) / "bus"));
    if (!hasBus) return std::make_unique<NoNotificationCenter>();
    return std::make_unique<DBusNotificationCenter>(loop);
#endif
}

// Without a power manager: nothing is held back, sleep comes unannounced.
class NoSystemPower final : public SystemPower {
public:
    std::unique_ptr<PowerInhibition> inhibit(const std::string&) override {
        // An empty PowerInhibition is returned rather than a null pointer, so callers always get
        // an object to keep.
        return std::make_unique<PowerInhibition>();
    }
    void setSleepHandler(SleepHandler) override {}
};

std::unique_ptr<SystemPower> makeSystemPower([[maybe_unused]] MainLoop& loop) {
#ifndef QUILLMERE_HAVE_SYSTEMD
    appLog().info("Sleep is not noticed and not held back: this build has no D-Bus support (libsystemd)");
    return std::make_unique<NoSystemPower>();
#else
    return std::make_unique<LogindSystemPower>(loop);
#endif
}

}  // namespace

struct Application::Parts {
    // Members are initialised in declaration order, not in the order of this list. The lambdas
    // here that capture this and read members (models, audioServer, workers, shell) are only
    // stored. Calling one before its member exists would read an unbuilt object.
    Parts(MainLoop& mainLoop, ApplicationOptions headlessOptions, ApplicationShell applicationShell)
        : loop(mainLoop),
          options(std::move(headlessOptions)),
          shell(std::move(applicationShell)),
          config(options.paths),
          userDefaults(options.paths.userDefaultsFile()),
          formatters(DateFormatters::fromEnvironment()),
          exporter(formatters),
          micCapture(loop, CaptureTarget::microphone(), AudioServerOptions{options.audioServer}),
          systemCapture(loop, CaptureTarget::systemAudio(), AudioServerOptions{options.audioServer}),
          audioServer(loop, AudioServerOptions{options.audioServer}),
          audioDevices(audioServer, config),
          transcription(loop, makeLoader(options)),
          models(options.paths.modelsDir()),
          fallback(loop, transcription,
                   [this] {
                       // The names are read from the model library each time the fallback asks, so
                       // the list reflects the files on disk at that moment.
                       std::vector<std::string> names;
                       for (const auto& model : models.presentModels()) names.push_back(model.name);
                       return names;
                   }),
          corrections(std::make_shared<CorrectionService>(options.paths.correctionsFile())),
          workspace(loop, std::make_shared<ProcessScanner>()),
          microphoneActivity(audioServer),
          detection(loop, workspace, microphoneActivity),
          notificationCenter(makeNotificationCenter(loop)),
          notifications(*notificationCenter),
          startSound(options.audioServer),
          workers(2, "background"),
          files(1, "files"),
          spoolWriter(1, "spool"),
          permissionProbe(AudioServerPermissionProbe::Services{audioServer, audioDevices,
                                                               [this] { return audioServer.defaultOutputName(); },
                                                               notificationCenter.get(), shell.openSoundSettings}),
          permissions(loop, permissionProbe),
          updates(UpdateService::Services{
              loop, feedFetcher, [this](std::function<void()> job) { workers.submit(std::move(job)); }, userDefaults,
              kVersion, UpdateService::feedUrlFrom(userDefaults, std::getenv(kUpdateFeedVariable.data())),
              shell.openUrl,
              [this](const Release& release) {
                  // announceUpdate may be empty, as in the plain-loop shell. A release is then not
                  // announced.
                  if (shell.announceUpdate) shell.announceUpdate(release.version);
              }}),
          trash(options.paths.trashDir, ::getuid()),
          library(MeetingLibrary::Services{loop, config, storage, shell.revealer, fileWork(), &folderWatcher, &trash}),
          navigation(Navigation::Services{config, library, shell.presentation}),
          transcript(loop),
          state(AppState::Services{loop, library, transcript}),
          speechModels(SpeechModels::Services{loop, config, transcription, state, navigation, &userDefaults,
                                              // One model file for everything (--model) leaves nothing to fall back on.
                                              options.modelFile ? nullptr : &fallback}),
          onboarding(Onboarding::Services{navigation, config, library, speechModels, &userDefaults, &detection}) {
        // This is assigned in the body, once state exists. The lambda reads the recording state on
        // every call.
        updates.isAppBusy = [this] { return state.recordingState() != RecordingState::idle; };

        // This runs last, because the recorder needs state, library, speechModels, navigation and
        // the worker pools already built.
        createRecorder();
    }

    MainLoop& loop;
    ApplicationOptions options;
    ApplicationShell shell;

    MeetingConfiguration config;
    UserDefaults userDefaults;
    DateFormatters formatters;
    TranscriptStorageService storage;
    MarkdownExportService exporter;
    PulseCaptureService micCapture;
    PulseCaptureService systemCapture;
    PulseServerMonitor audioServer;  // devices, the default output, who records the default input
    AudioDeviceService audioDevices;
    TranscriptionService transcription;
    ModelLibrary models;
    ModelFallback fallback;
    std::shared_ptr<CorrectionService> corrections;
    FullTranscriptPipeline fullTranscript;
    ProcessWorkspace workspace;
    InputUseMicrophoneActivity microphoneActivity;
    MeetingDetectionService detection;
    std::unique_ptr<NotificationCenter> notificationCenter;
    NotificationService notifications;
    ChimeStartSound startSound;
    AutomationRunner automations;
    CurlFeedFetcher feedFetcher;
    // After everything their jobs use, so that they are gone (joined) before them.
    WorkerPool workers;
    // All file work, one job at a time: a slow disk delays files, not the loop.
    WorkerPool files;
    // Writes the recording's audio as it is captured (RecordingSpool).
    WorkerPool spoolWriter;
    AudioServerPermissionProbe permissionProbe;
    PermissionService permissions;
    UpdateService updates;
    InotifyDirectoryWatcher folderWatcher;
    FreedesktopTrash trash;
    MeetingLibrary library;
    // Brought up to date at start-up, after each listing of the folder and
    // when another folder is chosen.
    SearchService search{SearchService::Services{loop, searchIndexFile(options.paths.dataDir), fileWork()}};
    Navigation navigation;
    LiveTranscript transcript;
    AppState state;
    // A side silent for a minute while the other talks becomes a warning.
    SilentSideWatch silentSides{SilentSideWatch::Services{loop, state}};
    SpeechModels speechModels;
    Onboarding onboarding;

    // Every executor made here queues onto the single files worker, so file jobs from the library,
    // search and start-up run one after another.
    Executor fileWork() {
        return [this](std::function<void()> job) { files.submit(std::move(job)); };
    }

    // The recorder, made with the rest so that a front end can hand it to its views.
    std::shared_ptr<MemoryDiagnostics> memory;
    std::unique_ptr<ChunkedTranscriptionService> chunkLoop;
    std::unique_ptr<RecordingSpool> spool;
    // How fast each model runs here, measured in the background (none with --model).
    std::unique_ptr<EngineSpeedProbe> speedProbe;
    std::unique_ptr<ModelSpeeds> modelSpeeds;
    // The chosen model's text for a meeting a faster model wrote live; its
    // worker is joined after the improver has stopped it.
    WorkerPool improveWorker{1, "improve"};
    std::unique_ptr<TranscriptImprover> improver;
    // On-device summaries: quillmere-summarizer as a child, one meeting at a
    // time; the queue goes before its worker is joined, the runner after.
    SpawningProcessRunner summarizerRunner;
    WorkerPool summaryWorker{1, "summary"};
    std::unique_ptr<SummaryQueue> summaries;
    // The summary models Settings downloads, removes and chooses; the store
    // goes (cancelling its download) before its worker is joined.
    WorkerPool summaryDownloads{1, "summary-download"};
    std::unique_ptr<SummaryModelStore> summaryModels;
    std::unique_ptr<RecordingCoordinator> coordinator;
    std::unique_ptr<SystemPower> power;
    std::unique_ptr<SleepGuard> sleepGuard;
    // Made by the start-up task.
    std::unique_ptr<MeetingHandlers> handlers;
    // With a window: what goes wrong while it is hidden, and recovered meetings.
    std::unique_ptr<BackgroundAlerts> alerts;
    std::unique_ptr<AppStateHTTPHost> httpHost;
    std::unique_ptr<HTTPAPIServer> http;
    std::vector<Subscription> observers;

    bool shuttingDown = false;
    Subscription shutdownWatch;
    Lifetime lifetime;

    // This body runs before the members are destroyed in reverse declaration order.
    ~Parts() {
        // The server's threads go first: they reach the state through the host.
        http.reset();
        // An automation of the meeting just exported at shutdown is the user's
        // follow-up work: let it finish (its time limit bounds the wait).
        automations.waitUntilIdle();
        // transcript and state are declared earlier than chunkLoop and coordinator, so they
        // outlive them. Clearing their pointers here keeps state and transcript from holding
        // pointers to the chunk loop and coordinator once those members are gone.
        transcript.connectChunkLoop(nullptr);
        state.setRecordingCoordinator(nullptr);
    }

    void createRecorder();
    void createSummaryQueue();
    void startUp();
    void afterModelsLoaded();
    // Writes the meetings a crash left in the spool, off the main loop.
    void recoverSpooledRecordings();
    // The path is derived from dataDir on each call. The spool, autosave recovery and spool
    // recovery all use this same folder.
    std::filesystem::path spoolRoot() const { return options.paths.dataDir / "spool"; }
    void installObservers();
    // A new installation's model, once the measurements settle it.
    void settleDefaultModel();
    static constexpr const char* kDefaultModelByMeasurementKey = "defaultModelByMeasurement";
    void quitWhenIdle();
};

// Order matters. The chunk loop and spool must exist before the coordinator takes them. The speed
// probe and modelSpeeds are made only without --model; otherwise modelSpeeds stays null and the
// coordinator gets a null pointer. The summary queue comes after the coordinator, because it sets
// a hook on it.
void Application::Parts::createRecorder() {
    memory = std::make_shared<MemoryDiagnostics>();
    chunkLoop = std::make_unique<ChunkedTranscriptionService>(
        loop, micCapture.buffer(), systemCapture.buffer(), AudioMixingService{}, transcription,
        std::make_shared<PostProcessingPipeline>(corrections), memory,
        [this](std::function<void()> job) { workers.submit(std::move(job)); },
        ChunkedTranscriptionOptions{true, &transcript.watch()});
    spool = std::make_unique<RecordingSpool>(
        RecordingSpool::Services{loop, micCapture.buffer(), systemCapture.buffer(), spoolRoot(),
                                 [this](std::function<void()> job) { spoolWriter.submit(std::move(job)); }});
    if (!options.modelFile) {
        // One model file for everything (--model) leaves no faster one to record with.
        speedProbe = std::make_unique<EngineSpeedProbe>(loop, makeLoader(options), transcription.passThreads().final);
        modelSpeeds = std::make_unique<ModelSpeeds>(
            ModelSpeeds::Services{loop, models, userDefaults, transcription, *speedProbe,
                                  [this] { return state.recordingState() != RecordingState::idle; }});
    }
    improver = std::make_unique<TranscriptImprover>(
        TranscriptImprover::Services{loop, state,
                                     TranscriptImprover::fileTranscriberWork(
                                         makeLoader(options), std::make_shared<PostProcessingPipeline>(corrections)),
                                     [this](std::function<void()> job) { improveWorker.submit(std::move(job)); }});
    coordinator = std::make_unique<RecordingCoordinator>(
        RecordingCoordinator::Services{loop,
                                       state,
                                       transcript,
                                       library,
                                       speechModels,
                                       navigation,
                                       micCapture,
                                       systemCapture,
                                       *chunkLoop,
                                       storage,
                                       exporter,
                                       config,
                                       fullTranscript,
                                       formatters,
                                       [this](std::function<void()> job) { workers.submit(std::move(job)); },
                                       fileWork(),
                                       &audioServer,
                                       &startSound,
                                       spool.get(),
                                       &audioDevices,
                                       &detection,
                                       &notifications,
                                       modelSpeeds.get(),
                                       improver.get()});
    state.setRecordingCoordinator(coordinator.get());
    createSummaryQueue();
    power = makeSystemPower(loop);
    sleepGuard = std::make_unique<SleepGuard>(SleepGuard::Services{state, *power, *coordinator});
    // Both automation hooks read the automations and output folder from the configuration at the
    // time the event happens, not at start-up.
    coordinator->onRecordingStarted = [this](const Meeting& meeting) {
        automations.run(AutomationTrigger::meetingStarted, meeting, config.automations.get(),
                        config.outputDirectory.get());
    };
    coordinator->onMeetingExported = [this](const Meeting& meeting) {
        automations.run(AutomationTrigger::meetingCompleted, meeting, config.automations.get(),
                        config.outputDirectory.get());
    };
}

void Application::Parts::createSummaryQueue() {
    std::error_code error;
    // The running program is found through /proc/self/exe. If that link cannot be read, or
    // findSummarizerProgram finds nothing, program stays empty.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::optional<std::filesystem::path> program = error ? std::nullopt : findSummarizerProgram(self);
    // The model the user chose, as the summary worker reads it when a summary
    // starts: the setting itself belongs to the main loop.
    struct ChosenModel {
        std::mutex mutex;
        std::string name;
    };
    // The name is shared between the observer on the main loop and findModel on the summary
    // worker. findModel copies it under the mutex, then looks the model up without holding the
    // lock.
    auto chosen = std::make_shared<ChosenModel>();
    chosen->name = config.summaryModel.get();
    observers.push_back(config.summaryModel.observe([chosen](const std::string& name) {
        const std::lock_guard lock(chosen->mutex);
        chosen->name = name;
    }));
    auto findModel = [folder = options.paths.summaryModelsDir(), chosen] {
        std::string name;
        {
            const std::lock_guard lock(chosen->mutex);
            name = chosen->name;
        }
        return findSummaryModel(folder, name);
    };
    SummaryQueue::Work work;
    // Without the summarizer program, work still has a value: every summary then fails with a
    // model-kind error instead of the queue having nothing to call.
    if (program) {
        work = SummaryQueue::summarizerWork(summarizerRunner, *program, findModel);
    } else {
        work = [](const std::filesystem::path&, const std::atomic<bool>&, const std::atomic<bool>&,
                  const SummaryQueue::Progress&) -> Result<void, MeetingFileSummaryError> {
            return fail(MeetingFileSummaryError{MeetingFileSummaryError::Kind::model,
                                                "quillmere-summarizer is not installed next to quillmere"});
        };
    }
    // The last service answers true only when the program was found and findModel locates a model
    // for the name chosen at the time.
    summaries = std::make_unique<SummaryQueue>(SummaryQueue::Services{
        loop, state, std::move(work), [this](std::function<void()> job) { summaryWorker.submit(std::move(job)); },
        options.paths.dataDir / "summary-queue.json", [program, findModel] { return program && findModel(); }});
    // Each meeting file the coordinator reports as final is queued only when the configuration
    // asks for summaries after meetings, given whether a model is available now.
    coordinator->onMeetingFileFinal = [this](const std::filesystem::path& file) {
        if (config.summarizesAfterMeetings(summaries->hasModel())) summaries->add(file);
    };
    // The store's downloads run on their own worker, so a long model download never blocks the
    // summary worker.
    summaryModels = std::make_unique<SummaryModelStore>(SummaryModelStore::Services{
        loop, config, options.paths.summaryModelsDir(),
        SummaryModelStore::downloadWith(summaryModelDownloader(options.paths.summaryModelsDir())),
        [this](std::function<void()> job) { summaryDownloads.submit(std::move(job)); }, totalMemory()});
}

void Application::Parts::startUp() {
    if (options.modelFile) appLog().info("Every speech model comes from {} (--model)", options.modelFile->string());
    // Background alerts exist only when there is a presentation (a window). Headless runs leave
    // alerts null, and both recovery callbacks check it before using it.
    if (shell.presentation != nullptr) {
        alerts = std::make_unique<BackgroundAlerts>(
            BackgroundAlerts::Services{loop, state, navigation, library, notifications});
    }
    updates.start();
    // A meeting a crash (or a failed save) left behind comes first, so that
    // the recent list and the API show it: the file worker runs its jobs in order.
    runThenOnLoop(
        fileWork(), loop,
        [this, folder = config.outputDirectory.get(), spoolRoot = spoolRoot()] {
            // This runs on the file worker, and its result comes back on the main loop. The Result
            // holds an error, no meeting (nothing to recover), or the recovered meeting.
            return AutosaveRecovery(storage, exporter, &fullTranscript).recover(folder, spoolRoot);
        },
        [this](Result<std::optional<Meeting>, AutosaveRecoveryError> recovered) {
            if (!recovered) {
                appLog().error("Autosave recovery: {}", recovered.error().description());
            } else if (*recovered && alerts) {
                alerts->meetingRecovered(**recovered);
            }
        });

    // The detection service gets its recording check before the handlers that act on detected
    // meetings are created.
    detection.isRecording = [this] { return state.recordingState() != RecordingState::idle; };
    notifications.requestPermission();
    detection.setConfig(&config);
    // The handlers are created only after setConfig has given detection its configuration.
    handlers = std::make_unique<MeetingHandlers>(detection, notifications, config, *coordinator);

    // After the recovery job: a recovered meeting is searchable from the start.
    search.setIncludeOtherMarkdown(config.includeOtherMarkdownFiles.get(), config.outputDirectory.get());
    search.reconcile(config.outputDirectory.get());
    // Files other programs write, rename or remove, as the folder watch reports them.
    observers.push_back(library.observeFolderChanges([this](const FolderChange& change) {
        // A change flagged as everything reconciles the whole folder. Otherwise each named file is
        // updated when it is still a regular file and removed from the index when it is not. An
        // error from is_regular_file counts as the file being gone.
        if (change.everything) {
            search.reconcile(config.outputDirectory.get());
            return;
        }
        for (const auto& file : change.files) {
            std::error_code error;
            if (std::filesystem::is_regular_file(file, error)) {
                search.update(file);
            } else {
                search.remove(file);
            }
        }
    }));
    // Our own writes (a meeting saved, renamed, moved to the trash) relist the folder.
    observers.push_back(
        library.observe([this](const MeetingLibrary::Property&) { search.reconcile(config.outputDirectory.get()); }));
    observers.push_back(
        config.outputDirectory.observe([this](const std::filesystem::path& folder) { search.reconcile(folder); }));
    observers.push_back(config.includeOtherMarkdownFiles.observe(
        [this](const bool& include) { search.setIncludeOtherMarkdown(include, config.outputDirectory.get()); }));

    // The host is made only after the coordinator and summary queue exist. Navigation is passed
    // only with a presentation, so toggleWindow and showWindow report that no window exists when
    // headless.
    httpHost = std::make_unique<AppStateHTTPHost>(
        AppStateHTTPHost::Services{state, transcript, library, speechModels, *coordinator,
                                   shell.presentation != nullptr ? &navigation : nullptr, &search, summaries.get()});
    http = std::make_unique<HTTPAPIServer>(loop, *httpHost);
    http->start();

    // Listed at start in every mode, so the tray, the API and the window agree from the first second.
    library.loadRecentMeetingsIfNeeded();
    if (shell.beforeModelsLoad) shell.beforeModelsLoad();
    // A new installation starts with the most accurate model that keeps up
    // here, once the first measurements say which; a choice the user makes
    // meanwhile stands.
    if (modelSpeeds && !userDefaults.contains(SpeechModels::kFirstLaunchModelsKey) &&
        !config.hasCompletedOnboarding.get() && config.speechModel.get().empty()) {
        userDefaults.set(kDefaultModelByMeasurementKey, true);
    }
    // afterModelsLoaded is passed as the completion, so what it does waits for the progressive
    // load to report done.
    speechModels.loadModelsProgressively([this] { afterModelsLoaded(); });
}

void Application::Parts::afterModelsLoaded() {
    // Detection starts here only when onboarding is completed and automatic detection is on. Later
    // changes to autoDetectMeetings start or stop it through the observer installed in
    // installObservers.
    if (!config.hasCompletedOnboarding.get()) {
        // With a window, onboarding shows there; without one, this is the way.
        if (shell.presentation == nullptr) {
            appLog().info(
                "Onboarding is not completed, so meeting detection stays off: run 'quillmere setup' to "
                "complete it, then start Quillmere again");
        }
    } else if (config.autoDetectMeetings.get()) {
        detection.start();
    }
    // The chunk loop is connected to the live transcript only once models are loaded; the Parts
    // destructor disconnects it again.
    transcript.connectChunkLoop(chunkLoop.get());
    installObservers();
    // Spool recovery comes after the models load, because its job uses the current model name
    // (transcription.modelName()) to transcribe.
    recoverSpooledRecordings();
    if (shell.afterStartUp) shell.afterStartUp();
}

void Application::Parts::recoverSpooledRecordings() {
    // After the autosave's move into its spool (a file job queued first), so
    // the listing runs on the file worker too.
    runThenOnLoop(
        fileWork(), loop, [root = spoolRoot()] { return SpoolRecovery::pendingFolders(root); },
        [this](std::vector<std::filesystem::path> folders) {
            if (folders.empty()) return;
            appLog().info("Recovering {} recording(s) a crash left unsaved", static_cast<std::int64_t>(folders.size()));
            // The language settings, model name, output folder and keepAudio flag are read on the
            // main loop and copied into the job, so the worker never reads the configuration.
            const SpeechLanguage speechLanguage{config.language.get(), config.translateToEnglish.get(),
                                                config.lastLanguage.get()};
            // The whole recovery is one job on the background workers. One transcriber loads the
            // model named at submit time, then each spooled folder is recovered in turn. A model
            // that cannot be loaded stops all of them; a folder that fails is logged and skipped.
            workers.submit([this, folders = std::move(folders), model = transcription.modelName(), speechLanguage,
                            folder = config.outputDirectory.get(), keepAudio = config.keepAudioRecordings.get()] {
                FileTranscriber transcriber(makeLoader(options), std::make_shared<PostProcessingPipeline>(corrections));
                // A recovered recording is heard in the language recordings are in.
                transcriber.setLanguage(speechLanguage);
                if (auto loaded = transcriber.loadModel(model); !loaded) {
                    appLog().error("Recovery: cannot load the speech model {}: {}", model,
                                   loaded.error().description());
                    return;
                }
                const SpoolRecovery recovery(storage, exporter, &fullTranscript);
                for (const auto& spooled : folders) {
                    const auto started = std::chrono::steady_clock::now();
                    // quarters counts the quarters already logged. Example: fraction 0.30 gives
                    // 1.2, at least 1, so quarters becomes 1 and 25% is logged. 0.40 gives 1.6,
                    // below 2, so nothing is logged. A jump from 0.2 to 0.8 logs 75% once.
                    int quarters = 0;
                    auto recovered = recovery.recover(
                        spooled, folder, transcriber,
                        [&](double fraction) {
                            if (fraction * 4 < quarters + 1) return;
                            quarters = static_cast<int>(fraction * 4);
                            appLog().info("Recovery: {}% transcribed", static_cast<std::int64_t>(quarters * 25));
                        },
                        keepAudio);
                    const double took =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                    if (!recovered) {
                        appLog().error("Recovery: {}", recovered.error().description());
                        continue;
                    }
                    if (recovered->meeting) {
                        appLog().info("Recovered \"{}\" in {:.1f} s", recovered->meeting->title, took);
                        // Alerts are touched only on the main loop. The posted task carries its
                        // own copy of the meeting.
                        loop.post(lifetime.guard([this, meeting = *recovered->meeting] {
                            if (alerts) alerts->meetingRecovered(meeting);
                        }));
                    }
                    if (const auto& kept = recovered->keptUnreadable) {
                        // Never deleted: the user learns where it is.
                        const std::string warning =
                            "A recording's audio could not be read after a crash; it is kept in " + kept->string();
                        appLog().error("Recovery: {}", warning);
                        // The warning is added on the main loop. addWarning ignores a text already
                        // shown, so the same kept folder is listed once.
                        loop.post(lifetime.guard([this, warning] { state.addWarning(warning); }));
                    }
                }
                // Once every folder has been tried, successful or not, the recent meetings are
                // reloaded on the main loop.
                loop.post(lifetime.guard([this] { library.reloadRecentMeetings(); }));
            });
        });
}

// This runs after each measurement while the flag is set. settledDefault answers none until the
// measurements decide; once they do, the flag is removed, so the model is replaced at most once. A
// settled name equal to a Whisper model's final name selects that model. Any other name is stored
// as the speech model and reloaded by name.
void Application::Parts::settleDefaultModel() {
    if (!userDefaults.boolean(kDefaultModelByMeasurementKey).value_or(false)) return;
    // While recording or loading a model, the next measurement looks again.
    if (state.recordingState() != RecordingState::idle || transcription.isLoading()) return;
    const std::string configured = std::string(finalModelName(config.selectedModel.get()));
    const auto settled = modelSpeeds->settledDefault(configured);
    if (!settled) return;
    userDefaults.remove({kDefaultModelByMeasurementKey});
    if (*settled == configured) {
        appLog().info("{} keeps up on this computer: it stays the model", configured);
        return;
    }
    appLog().info("{} is too slow to keep up on this computer; {} is the model now", configured, *settled);
    for (const WhisperModel model : kAllWhisperModels) {
        if (finalModelName(model) != *settled) continue;
        config.selectedModel.set(model);
        speechModels.reloadModel(model);
        return;
    }
    config.speechModel.set(*settled);
    speechModels.reloadModelNamed(*settled, *settled);
}

void Application::Parts::installObservers() {
    if (modelSpeeds) {
        modelSpeeds->onMeasured = [this](const std::string&) { settleDefaultModel(); };
        // A model the user picks is never replaced.
        const auto picked = [this] { userDefaults.remove({kDefaultModelByMeasurementKey}); };
        observers.push_back(config.selectedModel.observe([this, picked](const WhisperModel&) {
            if (userDefaults.boolean(kDefaultModelByMeasurementKey).value_or(false)) picked();
        }));
        observers.push_back(config.speechModel.observe([this, picked](const std::string&) {
            if (userDefaults.boolean(kDefaultModelByMeasurementKey).value_or(false)) picked();
        }));
        // Each model that loads is measured unless it was; the first time
        // (the first launch) every model on disk is.
        modelSpeeds->start();
        observers.push_back(speechModels.observe([this](const SpeechModels::Property& property) {
            // A measurement is asked for when isModelLoaded becomes true, or when a download ends
            // while a model is loaded.
            const bool loaded = property == SpeechModels::Property::isModelLoaded && speechModels.isModelLoaded();
            // The first launch's chosen model arrives after the small one, loaded already.
            const bool upgraded = property == SpeechModels::Property::isDownloadingModel &&
                                  !speechModels.isDownloadingModel() && speechModels.isModelLoaded();
            if (loaded || upgraded) {
                modelSpeeds->modelChanged(transcription.modelName());
            }
        }));
        // This also asks once now, for the model that was loaded before this observer was
        // installed.
        modelSpeeds->modelChanged(transcription.modelName());
    }
    observers.push_back(config.autoDetectMeetings.observe([this](const bool& enabled) {
        // This is ignored while no model is loaded; afterModelsLoaded starts detection itself once
        // models are there.
        if (!speechModels.isModelLoaded()) return;
        if (enabled) {
            detection.start();
        } else {
            detection.stop();
        }
    }));
}

void Application::Parts::quitWhenIdle() {
    // When idle, this quits at once. Otherwise the subscription kept in shutdownWatch quits on the
    // first recordingState change that lands on idle.
    if (state.recordingState() == RecordingState::idle) {
        shell.quit(0);
        return;
    }
    shutdownWatch = state.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::recordingState && state.recordingState() == RecordingState::idle) {
            shell.quit(0);
        }
    });
}

// The plain-loop constructor builds a shell whose quit ends the loop with the given status. Every
// other entry is null or empty.
Application::Application(PlainMainLoop& loop, ApplicationOptions options)
    : Application(static_cast<MainLoop&>(loop), std::move(options),
                  ApplicationShell{nullptr, nullptr, [&loop](int status) { loop.quit(status); }, {}, {}, {}, {}, {}}) {}

Application::Application(MainLoop& loop, ApplicationOptions options, ApplicationShell shell)
    : parts_(std::make_unique<Parts>(loop, std::move(options), std::move(shell))) {}

AppState& Application::state() { return parts_->state; }
LiveTranscript& Application::transcript() { return parts_->transcript; }
MeetingLibrary& Application::library() { return parts_->library; }
SearchService& Application::search() { return parts_->search; }
Navigation& Application::navigation() { return parts_->navigation; }
SpeechModels& Application::speechModels() { return parts_->speechModels; }
// These dereference without a check: summaries and summaryModels are made in createRecorder, which
// the Parts constructor calls, so they exist once the Application is built.
SummaryQueue& Application::summaries() { return *parts_->summaries; }
SummaryModelStore& Application::summaryModels() { return *parts_->summaryModels; }
Onboarding& Application::onboarding() { return parts_->onboarding; }
MeetingConfiguration& Application::config() { return parts_->config; }
AudioDeviceService& Application::audioDevices() { return parts_->audioDevices; }
MicAudioCapture& Application::microphone() { return parts_->micCapture; }
TranscriptStorageService& Application::storage() { return parts_->storage; }
RecordingCoordinator& Application::coordinator() { return *parts_->coordinator; }
PermissionService& Application::permissions() { return parts_->permissions; }
UpdateService& Application::updates() { return parts_->updates; }
NotificationService& Application::notifications() { return parts_->notifications; }
// This is none with --model, where modelSpeeds is never made, and also for a model not measured
// yet.
std::optional<double> Application::measuredModelSpeed(const std::string& model) const {
    return parts_->modelSpeeds ? parts_->modelSpeeds->realTimeFactor(model) : std::nullopt;
}

const ModelLibrary& Application::models() const { return parts_->models; }
CorrectionService& Application::corrections() { return *parts_->corrections; }
UserDefaults& Application::userDefaults() { return parts_->userDefaults; }
const ApplicationOptions& Application::options() const { return parts_->options; }

void Application::requestQuit() {
    Parts& parts = *parts_;
    // Only the first call acts. A later one, or one after requestShutdown, returns without
    // logging.
    if (parts.shuttingDown) return;
    parts.shuttingDown = true;
    if (parts.modelSpeeds) parts.modelSpeeds->stop();
    const RecordingState state = parts.state.recordingState();
    // Both recording and paused are stopped. Any other non-idle state is left to finish, and
    // quitWhenIdle waits for it.
    if (state == RecordingState::recording || state == RecordingState::paused) {
        appLog().info("Quit: stopping the recording before exit");
        if (parts.coordinator) parts.coordinator->stopRecording();
    } else {
        appLog().info("Quit");
    }
    parts.quitWhenIdle();
}

Application::~Application() = default;

void Application::start() {
    // Start-up runs from the loop, not here. It begins only once loop.run() handles the posted
    // task, so the caller can finish setting up first.
    parts_->loop.post([parts = parts_.get()] { parts->startUp(); });
}

void Application::requestShutdown(int signal) {
    Parts& parts = *parts_;
    // A repeated signal is logged and otherwise ignored, so the stop started by the first one can
    // finish.
    if (parts.shuttingDown) {
        appLog().info("Still finishing the transcript before exit (signal {} again)",
                      static_cast<std::int64_t>(signal));
        return;
    }
    parts.shuttingDown = true;
    if (parts.modelSpeeds) parts.modelSpeeds->stop();
    const RecordingState state = parts.state.recordingState();
    if (state == RecordingState::recording || state == RecordingState::paused) {
        appLog().info("Signal {}: stopping the recording before exit", static_cast<std::int64_t>(signal));
        if (parts.coordinator) parts.coordinator->stopRecording();
    } else {
        appLog().info("Signal {}: exiting", static_cast<std::int64_t>(signal));
    }
    parts.quitWhenIdle();
}

ApplicationOptions ApplicationOptions::fromEnvironment() {
    return ApplicationOptions{UserPaths::fromEnvironment(), std::nullopt, quillmere::modelBaseUrl(), {}};
}

int runHeadless(ApplicationOptions options) {
    PlainMainLoop loop;
    // Before any other thread exists, so that every thread inherits the mask.
    std::unique_ptr<Application> application;
    // The handler reads application by reference, and application is null until make_unique
    // returns. A signal that arrives before then is ignored.
    auto signals = TerminationSignals::start(loop, [&application](int signal) {
        if (application) application->requestShutdown(signal);
    });
    // If listening fails, the failure is logged and the run goes on without signal handling.
    if (!signals) appLog().error("Cannot listen for termination signals: {}", signals.error());
    application = std::make_unique<Application>(loop, std::move(options));
    application->start();
    const int status = loop.run();
    // The application is destroyed after run() has returned, while the loop object is still alive.
    application.reset();
    return status;
}

}  // namespace quillmere

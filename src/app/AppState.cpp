#include "app/AppState.h"

#include "app/RecordingCoordinator.h"
#include "detection/MeetingDetectionService.h"
#include "platform/Log.h"
#include "settings/MeetingConfiguration.h"
#include "settings/UserDefaults.h"
#include "speech/ModelFallback.h"
#include "speech/TranscriptionService.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "transcription/LiveSegments.h"

#include <algorithm>
#include <cmath>

namespace quillmere {

namespace {

const Logger log("AppState");

// The whole percentage of a fraction. The small allowance keeps 0.29 at 29
// rather than 28.999… truncated to 28.
int wholePercent(double fraction) {
    if (!(fraction > 0.0)) return 0;
    return static_cast<int>(std::floor(fraction * 100.0 + 1e-9));
}

std::string folderName(WhisperModel model) { return std::string(finalModelName(model)); }
std::string shownName(WhisperModel model) { return std::string(displayName(model)); }

}  // namespace

AppState::AppState(Services services) : services_(services) {
    // First among the library's observers, so that views hear of the list
    // with the selection already carried over.
    libraryWatch_ = services_.library.observe([this](const MeetingLibrary::Property& property) {
        if (property == MeetingLibrary::Property::recentMeetings) keepSelectionOnRelisting();
    });
    if (services_.modelFallback != nullptr) {
        // The chosen model is tried again in the background, never during a recording.
        services_.modelFallback->canSwitch = [this] { return recordingState_ == RecordingState::idle; };
        services_.modelFallback->onChange = [this] { notify(Property::modelNotice); };
    }
}

AppState::~AppState() {
    connectChunkLoop(nullptr);
    if (services_.modelFallback != nullptr) {
        services_.modelFallback->canSwitch = nullptr;
        services_.modelFallback->onChange = nullptr;
    }
}

std::optional<std::string> AppState::modelNotice() const {
    if (services_.modelFallback == nullptr) return std::nullopt;
    return services_.modelFallback->notice();
}

std::string AppState::configuredModelName(WhisperModel configured) const {
    const std::string chosen = services_.config.speechModel.get();
    return chosen.empty() ? folderName(configured) : chosen;
}

bool AppState::fallBack(const std::string& wanted, const ModelLoadError& error, std::function<void()> done) {
    if (services_.modelFallback == nullptr) return false;
    return services_.modelFallback->start(
        wanted, error, [this, lifetime = lifetime_.handle(), error, done = std::move(done)](bool loaded) {
            if (!lifetime.alive()) return;
            if (loaded) {
                assign(isModelLoaded_, services_.transcription.isModelLoaded(), Property::isModelLoaded);
            } else {
                setErrorMessage("Failed to load speech model: " + error.description());
            }
            assign(isDownloadingModel_, false, Property::isDownloadingModel);
            if (done) done();
        });
}

template <class T>
void AppState::assign(T& field, T value, Property property) {
    if (field == value) return;
    field = std::move(value);
    notify(property);
}

// --- Setters ------------------------------------------------------------------

void AppState::setRecordingState(RecordingState state) { assign(recordingState_, state, Property::recordingState); }

void AppState::setCurrentMeeting(std::optional<Meeting> meeting) {
    // Meetings have no equality: every assignment is a change.
    currentMeeting_ = std::move(meeting);
    notify(Property::currentMeeting);
}

void AppState::setFormattedElapsedTime(std::string text) {
    assign(formattedElapsedTime_, std::move(text), Property::formattedElapsedTime);
}
void AppState::setLiveSegments(std::vector<TranscriptSegment> segments) {
    if (liveSegments_ == segments) return;
    liveSegments_ = std::move(segments);
    liveSegmentsChangedFrom_ = 0;
    notify(Property::liveSegments);
}
void AppState::setMeetingNotes(std::string notes) { assign(meetingNotes_, std::move(notes), Property::meetingNotes); }
void AppState::setErrorMessage(std::optional<std::string> message) {
    assign(errorMessage_, std::move(message), Property::errorMessage);
}
void AppState::setWarning(std::string warning) {
    assign(warnings_, std::vector<std::string>{std::move(warning)}, Property::warnings);
}
void AppState::addWarning(std::string warning) {
    if (std::find(warnings_.begin(), warnings_.end(), warning) != warnings_.end()) return;
    warnings_.push_back(std::move(warning));
    notify(Property::warnings);
}
void AppState::removeWarning(const std::string& warning) {
    const auto found = std::find(warnings_.begin(), warnings_.end(), warning);
    if (found == warnings_.end()) return;
    warnings_.erase(found);
    notify(Property::warnings);
}
void AppState::clearWarnings() { assign(warnings_, {}, Property::warnings); }
void AppState::setMicLevel(float level) { assign(micLevel_, level, Property::micLevel); }
void AppState::setSystemAudioLevel(float level) { assign(systemAudioLevel_, level, Property::systemAudioLevel); }
void AppState::setSystemAudioAvailable(bool available) {
    assign(isSystemAudioAvailable_, available, Property::isSystemAudioAvailable);
}
void AppState::keepSelectionOnRelisting() {
    const Uuid* id = selectedDestination_ ? selectedDestination_->meetingId() : nullptr;
    if (id == nullptr) return;
    // A file that left the list leaves the selection as it was.
    if (const auto relisted = services_.library.relistedId(*id)) {
        setSelectedDestination(SidebarDestination::meeting(*relisted));
    }
}
void AppState::setWindowVisible(bool visible) { assign(isWindowVisible_, visible, Property::isWindowVisible); }
void AppState::setSelectedDestination(std::optional<SidebarDestination> destination) {
    assign(selectedDestination_, std::move(destination), Property::selectedDestination);
}
void AppState::setSearchText(std::string text) { assign(searchText_, std::move(text), Property::searchText); }
void AppState::setShowingOnboarding(bool showing) { assign(showingOnboarding_, showing, Property::showingOnboarding); }

// --- Chunk loop ------------------------------------------------------------------

void AppState::connectChunkLoop(ChunkedTranscriptionService* loop) {
    if (chunkLoop_ != nullptr) {
        chunkLoop_->onSegmentTranscribed = nullptr;
        chunkLoop_->onSegmentUpdated = nullptr;
        chunkLoop_->onStateChanged = nullptr;
    }
    chunkLoop_ = loop;
    if (loop == nullptr) return;
    // The loop calls these on the main loop already.
    loop->onSegmentTranscribed = [this](const TranscriptSegment& segment) { handleSegmentTranscribed(segment); };
    loop->onSegmentUpdated = [this](const TranscriptSegment& segment) { handleSegmentUpdated(segment); };
    loop->onStateChanged = [this] { mirrorChunkLoop(); };
    mirrorChunkLoop();
}

void AppState::mirrorChunkLoop() {
    if (chunkLoop_ == nullptr) return;
    assign(isTranscribing_, chunkLoop_->isProcessing(), Property::isTranscribing);
    assign(queuedChunks_, chunkLoop_->queuedChunks(), Property::queuedChunks);
    assign(failedChunks_, chunkLoop_->failedChunks(), Property::failedChunks);
    assign(processingProgress_, chunkLoop_->processingProgress(), Property::processingProgress);
    assign(liveTranscriptionState_, chunkLoop_->liveTranscriptionState(), Property::liveTranscriptionState);
}

// --- Speech models --------------------------------------------------------------

bool AppState::guardModelReady() {
    if (isDownloadingModel_) {
        setWarning("Still downloading the voice model (" + std::to_string(wholePercent(modelLoadingProgress_)) + "%)…");
    } else if (isModelLoaded_) {
        return true;
    } else {
        setWarning("Speech model not loaded — download one in Settings");
    }
    showMainWindow();
    return false;
}

std::function<void(double)> AppState::progressHandler() {
    // Called from the loader thread as well as from the main loop.
    MainLoop& loop = services_.loop;
    const Lifetime::Handle lifetime = lifetime_.handle();
    return [&loop, lifetime, this](double fraction) {
        // The service reports its fixed steps on the main loop and download
        // fractions on its loader thread; posting the former again would let
        // them overtake each other.
        if (loop.isLoopThread()) {
            if (lifetime.alive()) applyProgress(fraction);
            return;
        }
        loop.post([lifetime, this, fraction] {
            if (lifetime.alive()) applyProgress(fraction);
        });
    };
}

void AppState::applyProgress(double fraction) {
    if (wholePercent(fraction) == wholePercent(modelLoadingProgress_)) return;
    modelLoadingProgress_ = fraction;
    notify(Property::modelLoadingProgress);
}

void AppState::loadModelsProgressively(std::function<void()> done) {
    if (isModelLoaded_) {
        if (done) done();
        return;
    }
    assign(isDownloadingModel_, true, Property::isDownloadingModel);
    const WhisperModel configured = services_.config.selectedModel.get();

    // The small model first is for the very first launch only, so that the
    // user can record while the chosen model downloads. It runs once, whether
    // or not onboarding is ever completed (a headless install may never be),
    // and not when a model file of the user's own is chosen.
    const bool firstLaunch =
        !services_.config.hasCompletedOnboarding.get() && services_.config.speechModel.get().empty() &&
        !(services_.userDefaults != nullptr && services_.userDefaults->boolean(kFirstLaunchModelsKey).value_or(false));
    if (!firstLaunch || configured == WhisperModel::smallEn) {
        const std::string model = configuredModelName(configured);
        log.info("Loading model: {}", model);
        services_.transcription.loadModels(
            std::string(kPreviewModelName), model, progressHandler(),
            [this, lifetime = lifetime_.handle(), configured, model,
             done = std::move(done)](Result<LoadOutcome, ModelLoadError> result) {
                if (!lifetime.alive()) return;
                if (result.ok()) {
                    assign(isModelLoaded_, services_.transcription.isModelLoaded(), Property::isModelLoaded);
                    assign(isDownloadingModel_, false, Property::isDownloadingModel);
                    markFirstLaunchDone();
                    log.info("Model loaded: {}", shownName(configured));
                } else {
                    log.error("Model load failed: {}", result.error());
                    if (fallBack(model, result.error(), done)) return;
                    setErrorMessage("Failed to load speech model: " + result.error().description());
                    assign(isDownloadingModel_, false, Property::isDownloadingModel);
                }
                if (done) done();
            });
        return;
    }

    log.info("First launch: loading small model for immediate use");
    services_.transcription.loadModels(
        std::string(kPreviewModelName), folderName(WhisperModel::smallEn), progressHandler(),
        [this, lifetime = lifetime_.handle(), configured,
         done = std::move(done)](Result<LoadOutcome, ModelLoadError> result) {
            if (!lifetime.alive()) return;
            if (result.ok()) {
                assign(isModelLoaded_, services_.transcription.isModelLoaded(), Property::isModelLoaded);
                log.info("Small model ready — recording enabled");
                assign(isDownloadingModel_, false, Property::isDownloadingModel);
                markFirstLaunchDone();
                // The chosen model follows in the background; start-up does
                // not wait for it.
                services_.loop.post(lifetime_.guard([this, configured] { upgradeModel(configured); }));
            } else {
                log.error("Small model load failed: {}", result.error());
                if (fallBack(folderName(WhisperModel::smallEn), result.error(), done)) return;
                setErrorMessage("Failed to load speech model: " + result.error().description());
                assign(isDownloadingModel_, false, Property::isDownloadingModel);
            }
            if (done) done();
        });
}

void AppState::markFirstLaunchDone() {
    // A model has loaded once: whatever comes later is no first launch.
    auto* defaults = services_.userDefaults;
    if (defaults != nullptr && !defaults->boolean(kFirstLaunchModelsKey).value_or(false)) {
        defaults->set(kFirstLaunchModelsKey, true);
    }
}

void AppState::upgradeModel(WhisperModel target, std::function<void()> done) {
    if (services_.transcription.modelName() == folderName(target)) {
        if (done) done();
        return;
    }
    runUpgrade(target, std::move(done));
}

void AppState::runUpgrade(WhisperModel target, std::function<void()> done) {
    // An upgrade never starts during a recording.
    if (recordingState_ != RecordingState::idle) {
        upgradePollTimer_ = ScopedTimer(
            services_.loop, services_.loop.postDelayed(
                                kUpgradePollInterval, lifetime_.guard([this, target, done = std::move(done)]() mutable {
                                    runUpgrade(target, std::move(done));
                                })));
        return;
    }
    log.info("Upgrading to {} model in background", shownName(target));
    services_.transcription.loadModels(std::string(kPreviewModelName), folderName(target), {},
                                       [this, lifetime = lifetime_.handle(), target,
                                        done = std::move(done)](Result<LoadOutcome, ModelLoadError> result) {
                                           if (!lifetime.alive()) return;
                                           if (result.ok() && result.value() == LoadOutcome::loaded) {
                                               // The settings are the user's: the upgrade loads their choice
                                               // and never writes one of its own.
                                               log.info("Model upgraded to {}", shownName(target));
                                           } else if (result.ok()) {
                                               // Another load (the user's own choice) runs; it wins.
                                               log.error("Background model upgrade to {} failed: {}", shownName(target),
                                                         std::string("another model is still loading"));
                                           } else {
                                               log.error("Background model upgrade to {} failed: {}", shownName(target),
                                                         result.error());
                                           }
                                           if (done) done();
                                       });
}

void AppState::reloadModel(WhisperModel model, std::function<void()> done) {
    reloadModelNamed(folderName(model), shownName(model), std::move(done));
}

void AppState::reloadModelNamed(const std::string& name, const std::string& shown, std::function<void()> done) {
    if (services_.transcription.modelName() == name) {
        if (done) done();
        return;
    }
    if (recordingState_ != RecordingState::idle) {
        setWarning("Cannot change model while recording");
        if (done) done();
        return;
    }
    assign(isModelLoaded_, false, Property::isModelLoaded);
    assign(isDownloadingModel_, true, Property::isDownloadingModel);
    assign(modelLoadingProgress_, 0.0, Property::modelLoadingProgress);
    services_.transcription.loadModels(
        std::string(kPreviewModelName), name, progressHandler(),
        [this, lifetime = lifetime_.handle(), shown,
         done = std::move(done)](Result<LoadOutcome, ModelLoadError> result) {
            if (!lifetime.alive()) return;
            if (result.ok() && result.value() == LoadOutcome::loaded) {
                assign(isModelLoaded_, true, Property::isModelLoaded);
                log.info("Model reloaded: {}", shown);
                assign(isDownloadingModel_, false, Property::isDownloadingModel);
            } else {
                const std::string description =
                    result.ok() ? std::string("another model is still loading") : result.error().description();
                log.error("Model reload failed: {}", description);
                setErrorMessage("Failed to load " + shown + " model: " + description);
                assign(isDownloadingModel_, false, Property::isDownloadingModel);
                // A failed switch leaves the previous engine loaded and in
                // use: recording goes on with it, and choosing it again is
                // choosing what is already loaded.
                assign(isModelLoaded_, services_.transcription.isModelLoaded(), Property::isModelLoaded);
            }
            if (done) done();
        });
}

// --- Segment intake ---------------------------------------------------------------

void AppState::handleSegmentTranscribed(const TranscriptSegment& segment) {
    TranscriptSegment placed = segment;
    placed.timestamp += segmentTimeOffset_;
    liveSegmentsChangedFrom_ = addTranscribedSegment(liveSegments_, placed);
    notify(Property::liveSegments);
}

void AppState::handleSegmentUpdated(const TranscriptSegment& incoming) {
    TranscriptSegment segment = incoming;
    segment.timestamp += segmentTimeOffset_;
    if (segment.isPreview) {
        pendingPreviewUpdate_ = segment;
        if (!previewThrottleTimer_.active()) {
            flushPendingPreview();
            previewThrottleTimer_ = ScopedTimer(
                services_.loop, services_.loop.startRepeating(kPreviewThrottleInterval,
                                                              lifetime_.guard([this] { flushPendingPreview(); })));
        }
        return;
    }
    cancelPreviewThrottle();
    liveSegmentsChangedFrom_ = upsertSegment(liveSegments_, segment);
    notify(Property::liveSegments);
}

void AppState::flushPendingPreview() {
    if (!pendingPreviewUpdate_) return;
    const TranscriptSegment segment = std::move(*pendingPreviewUpdate_);
    pendingPreviewUpdate_.reset();
    liveSegmentsChangedFrom_ = upsertSegment(liveSegments_, segment);
    notify(Property::liveSegments);
}

void AppState::cancelPreviewThrottle() {
    previewThrottleTimer_.reset();
    pendingPreviewUpdate_.reset();
}

// --- Meetings --------------------------------------------------------------------

void AppState::resumeMeeting(const Meeting& meeting) {
    if (recordingState_ != RecordingState::idle) return;
    if (!meeting.segments.empty() || !meeting.outputPath) return startResumedRecording(meeting);
    services_.library.readMeeting(*meeting.outputPath, lifetime_.guard([this, meeting](std::optional<Meeting> loaded) {
        // A recording that began while the file was read wins.
        if (recordingState_ != RecordingState::idle) return;
        startResumedRecording(loaded ? *loaded : meeting);
    }));
}

void AppState::startResumedRecording(const Meeting& resumed) {
    setLiveSegments(resumed.segments);
    setMeetingNotes(resumed.notes);
    if (coordinator_ == nullptr) {
        log.error("Cannot resume a meeting before start-up has created the recording coordinator");
        return;
    }
    coordinator_->startRecording(resumed.title, resumed);
}

void AppState::renameMeeting(const std::string& title) {
    if (!currentMeeting_) return;
    currentMeeting_->title = title;
    notify(Property::currentMeeting);
    if (currentMeeting_->outputPath) services_.library.rewriteTitle(*currentMeeting_->outputPath, title);
}

// --- Window and onboarding --------------------------------------------------------

void AppState::updateWindowPresence() {
    const bool trayOnly = !isWindowVisible_ && !showingOnboarding_ && services_.config.hasCompletedOnboarding.get();
    if (services_.presentation != nullptr) {
        services_.presentation->applyWindowPresence(trayOnly ? WindowPresence::trayOnly : WindowPresence::windowed);
    }
}

void AppState::showMainWindow() {
    setWindowVisible(true);
    updateWindowPresence();
    if (services_.presentation != nullptr) services_.presentation->showMainWindow();
}

void AppState::showSettings() {
    setSelectedDestination(SidebarDestination::settings());
    showMainWindow();
}

void AppState::hideMainWindow() {
    setWindowVisible(false);
    updateWindowPresence();
    if (services_.presentation != nullptr) services_.presentation->closeMainWindow();
}

void AppState::toggleMainWindow() {
    if (isWindowVisible_) {
        hideMainWindow();
    } else {
        showMainWindow();
    }
}

void AppState::windowClosed() {
    setWindowVisible(false);
    updateWindowPresence();
}

void AppState::closeOnboarding() {
    setShowingOnboarding(false);
    services_.config.hasCompletedOnboarding.set(true);  // saves the settings
    if (services_.userDefaults != nullptr) services_.userDefaults->remove({kOnboardingStepKey});
    services_.library.loadRecentMeetingsIfNeeded();
    if (services_.config.autoDetectMeetings.get() && isModelLoaded_ && services_.meetingDetection != nullptr) {
        services_.meetingDetection->start();
    }
}

}  // namespace quillmere

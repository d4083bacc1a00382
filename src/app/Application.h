#pragma once

// The whole application, whichever front end it has: it records through the
// audio server, transcribes with whisper.cpp, writes the transcript files,
// detects meetings, notifies, runs the user's automations and answers the
// local HTTP API. `quillmere --headless` runs it alone (driven through the API
// and the command-line client); the desktop gives it an ApplicationShell and
// hands its parts to the window and the tray.
//
// This is the composition root: it creates every service in a fixed order,
// runs the start-up task on the main loop and, on SIGINT or SIGTERM, stops a
// running recording, waits until its file is written and exits. A meeting
// that a crash left only in the autosave is written at start-up.

#include "platform/UserPaths.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class AppPresentation;
class AppState;
class AudioDeviceService;
class CorrectionService;
class FileRevealer;
class LiveTranscript;
class MainLoop;
class MeetingConfiguration;
class MeetingLibrary;
class MicAudioCapture;
class Navigation;
class NotificationService;
class Onboarding;
class ModelLibrary;
class PermissionService;
class PlainMainLoop;
class RecordingCoordinator;
class SearchService;
class SpeechModels;
class SummaryModelStore;
class SummaryQueue;
class TranscriptStorageService;
class UpdateService;
class UserDefaults;

struct ApplicationOptions {
    UserPaths paths;
    // A ggml model file used for every model the application loads, instead
    // of the downloaded ones (--model).
    std::optional<std::filesystem::path> modelFile;
    std::string modelBaseUrl;
    // The PulseAudio server; empty for the user's own.
    std::string audioServer;

    // The user's folders and the model download address, as the process's
    // environment sets them.
    static ApplicationOptions fromEnvironment();
};

// What a desktop front end adds to the same application: its window layer
// and its own steps in the start-up task. Headless runs leave it empty.
struct ApplicationShell {
    AppPresentation* presentation = nullptr;
    FileRevealer* revealer = nullptr;
    // Ends the loop with an exit status (required with a loop other than PlainMainLoop).
    std::function<void(int)> quit;
    // Runs once the HTTP interface is up and before the models load (the
    // first-launch window).
    std::function<void()> beforeModelsLoad;
    // Runs at the end of the start-up task (the global shortcuts).
    std::function<void()> afterStartUp;
    // Opens the desktop's sound settings (the permission rows' "Grant").
    std::function<void()> openSoundSettings;
    // Opens a web page (an update's release page).
    std::function<void(const std::string& url)> openUrl;
    // Tells the user a new release is out (an update found by the daily check).
    std::function<void(const std::string& version)> announceUpdate;
};

class Application {
public:
    Application(PlainMainLoop& loop, ApplicationOptions options);
    Application(MainLoop& loop, ApplicationOptions options, ApplicationShell shell);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Posts the start-up task; the loop's run() then does the rest.
    void start();
    // SIGINT/SIGTERM: a recording in progress is stopped and exported, then
    // the loop quits. Main loop only.
    void requestShutdown(int signal);
    // The user quit (the Quit item, the session's logout): the same as a signal.
    void requestQuit();

    // Its parts, for a front end's views. They live as long as the application.
    AppState& state();
    LiveTranscript& transcript();
    MeetingLibrary& library();
    // The full-text index of the transcript folder, kept current from start-up on.
    SearchService& search();
    Navigation& navigation();
    SpeechModels& speechModels();
    // The meetings waiting for an on-device summary.
    SummaryQueue& summaries();
    // The summary models: download, remove, choose.
    SummaryModelStore& summaryModels();
    Onboarding& onboarding();
    MeetingConfiguration& config();
    AudioDeviceService& audioDevices();
    // The recordings' microphone capture (Settings' microphone test uses it while none runs).
    MicAudioCapture& microphone();
    TranscriptStorageService& storage();
    RecordingCoordinator& coordinator();
    PermissionService& permissions();
    UpdateService& updates();
    NotificationService& notifications();
    const ModelLibrary& models() const;
    // The measured speed of a model on this computer, by its name; none
    // while it is not measured (or with --model, where nothing is).
    std::optional<double> measuredModelSpeed(const std::string& model) const;
    CorrectionService& corrections();
    UserDefaults& userDefaults();
    const ApplicationOptions& options() const;

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

// Runs without a window until a termination signal or the API's quit;
// returns the exit status.
int runHeadless(ApplicationOptions options);

}  // namespace quillmere

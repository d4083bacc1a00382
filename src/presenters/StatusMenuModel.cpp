/*
 * Builds the tray menu as a plain list of StatusMenuEntry values. buildStatusMenu() picks the top
 * block from the recording state (recording and paused share one block, processing and exporting
 * another, idle shows start, model state and recent meetings) and then appends the fixed tail. The
 * small makers below set only kind, title, enabled, action and shortcut; callers fill in the rest.
 */
#include "presenters/StatusMenuModel.h"

#include "api/HTTPAPIRouter.h"
#include "app/AppState.h"
#include "app/Navigation.h"
#include "app/SpeechModels.h"
#include "library/MeetingLibrary.h"
#include "model/DurationText.h"
#include "updates/UpdateService.h"

#include <chrono>
#include <cmath>

namespace quillmere {
namespace {

using Entry = StatusMenuEntry;

Entry separator() {
    Entry entry;
    // Separators are marked disabled too, so nothing treats them as clickable.
    entry.kind = Entry::Kind::separator;
    entry.enabled = false;
    return entry;
}

Entry disabledLine(std::string title) {
    Entry entry;
    entry.title = std::move(title);
    entry.enabled = false;
    return entry;
}

// enabled keeps its default of true, so actions are clickable unless a caller turns that off.
Entry action(std::string title, StatusMenuAction what, std::optional<ShortcutName> shortcut = std::nullopt) {
    Entry entry;
    entry.title = std::move(title);
    entry.action = what;
    entry.shortcut = shortcut;
    return entry;
}

Entry microphoneMenu(const StatusMenuContext& context) {
    // A device that is not plugged in is not used: the default is.
    const AudioInputDevice* selected = nullptr;
    for (const auto& device : context.devices) {
        // An empty chosen uid never matches, not even a device whose uid is empty; with duplicate
        // uids only the first is taken.
        if (!context.selectedDeviceUid.empty() && device.uid == context.selectedDeviceUid) {
            selected = &device;
            break;
        }
    }
    Entry parent;
    parent.kind = Entry::Kind::submenu;
    parent.title = "Microphone: " + (selected != nullptr ? selected->name : std::string("System Default"));
    parent.icon = "mic";

    auto choice = [](std::string title, bool checked) {
        Entry item = action(std::move(title), StatusMenuAction::selectMicDevice);
        item.checkable = true;
        item.radio = true;
        item.checked = checked;
        return item;
    };
    // Exactly one radio item is checked: System Default when selected is null, otherwise the
    // device it points to, compared by address.
    parent.children.push_back(choice("System Default", selected == nullptr));
    parent.children.push_back(separator());
    for (const auto& device : context.devices) {
        Entry item = choice(device.name, selected == &device);
        // System Default carries an empty deviceUid; each device item carries its own.
        item.deviceUid = device.uid;
        parent.children.push_back(std::move(item));
    }
    return parent;
}

void addRecordingItems(const StatusMenuContext& context, std::vector<Entry>& menu) {
    const AppState& state = context.state;
    // Only called while recording or paused, so not recording means paused.
    const bool recording = state.recordingState() == RecordingState::recording;
    Entry status = disabledLine(std::string(recording ? "Recording" : "Paused") + " — " + state.formattedElapsedTime());
    if (recording) status.icon = "record.circle.fill";
    menu.push_back(status);
    if (state.currentMeeting()) {
        Entry title = disabledLine(state.currentMeeting()->title);
        title.emphasis = Entry::Emphasis::secondary;
        menu.push_back(title);
    }
    menu.push_back(separator());
    // Pause and Resume share the one pause/resume shortcut.
    menu.push_back(recording ? action("Pause", StatusMenuAction::pauseRecording, ShortcutName::pauseResumeRecording)
                             : action("Resume", StatusMenuAction::resumeRecording, ShortcutName::pauseResumeRecording));
    Entry end = action("End Meeting", StatusMenuAction::stopRecording, ShortcutName::endMeeting);
    end.emphasis = Entry::Emphasis::bold;
    menu.push_back(end);
    menu.push_back(microphoneMenu(context));
    menu.push_back(separator());
}

void addIdleItems(const StatusMenuContext& context, std::vector<Entry>& menu) {
    // A download outranks everything else in the idle block.
    if (context.models.isDownloadingModel()) {
        Entry loading = disabledLine(modelLoadingText(context.models.modelLoadingProgress()));
        loading.kind = Entry::Kind::modelLoading;
        menu.push_back(loading);
    } else if (context.models.isModelLoaded() || !context.hasCompletedOnboarding) {
        Entry start = action("Start Recording", StatusMenuAction::startRecording, ShortcutName::startRecording);
        start.enabled = context.models.isModelLoaded();
        start.emphasis = Entry::Emphasis::prominent;
        start.icon = "record.circle.fill";
        menu.push_back(start);
    } else {
        menu.push_back(disabledLine("Model not loaded"));
    }
    menu.push_back(microphoneMenu(context));
    menu.push_back(separator());

    const auto& recent = context.library.recentMeetings();
    // No recent meetings means no section and no second separator.
    if (recent.empty()) return;
    // At most three, in the library's order.
    for (size_t i = 0; i < recent.size() && i < 3; ++i) {
        const Meeting& meeting = recent[i];
        // Title, duration and relative start time, joined with middle dots.
        Entry item = action(meeting.title + " · " + meetingDurationText(meeting) + " · " +
                                relativeDescription(meeting.startTime, context.now, context.formatters),
                            StatusMenuAction::openRecentMeeting);
        item.meetingId = meeting.id;
        menu.push_back(std::move(item));
    }
    menu.push_back(separator());
}

}  // namespace

std::string modelLoadingText(double progress) {
    // Floored, so 0.5 gives 50 and 0.999 gives 99; 100 appears only at 1.0 or above.
    const int percent = static_cast<int>(std::floor(progress * 100.0));
    // Below 0.01, negative progress included, the text says the model is being prepared.
    if (percent < 1) return "Preparing speech model…";
    return "Downloading speech model… " + std::to_string(percent) + "%";
}

std::vector<StatusMenuEntry> buildStatusMenu(const StatusMenuContext& context) {
    std::vector<Entry> menu;
    switch (context.state.recordingState()) {
    case RecordingState::recording:
    case RecordingState::paused: addRecordingItems(context, menu); break;
    case RecordingState::processing:
    case RecordingState::exporting:
        // Processing and exporting share this single disabled line.
        menu.push_back(disabledLine("Exporting transcript..."));
        menu.push_back(separator());
        break;
    case RecordingState::idle: addIdleItems(context, menu); break;
    }
    menu.push_back(action("Show Quillmere", StatusMenuAction::showMainWindow, ShortcutName::toggleWindow));
    Entry settings = action("Settings", StatusMenuAction::openSettings);
    settings.settingsKey = true;
    settings.icon = "gear";
    menu.push_back(settings);
    // Offered only when an update service exists and reports an update.
    if (const UpdateService* updates = context.updates; updates != nullptr && updates->updateAvailable()) {
        menu.push_back(separator());
        Entry update = action("Update Available — Install & Restart", StatusMenuAction::checkForUpdates);
        update.icon = "arrow.down.circle.fill";
        menu.push_back(update);
    }
    // The separator keeps Quit apart from the entries above.
    menu.push_back(separator());
    // Quitting while a recording runs stops and saves it first.
    menu.push_back(action("Quit Quillmere", StatusMenuAction::quit));
    return menu;
}

}  // namespace quillmere

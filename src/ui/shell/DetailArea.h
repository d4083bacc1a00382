#pragma once

// The right-hand side of the window: whatever the sidebar selects (a meeting,
// the live recording, automations, settings), the empty state when nothing
// is (also behind the first-run sheet, which is the one welcome).

#include "platform/Subscription.h"
#include "ui/settings/SettingsView.h"

#include <QWidget>

#include <filesystem>
#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace quillmere {

class AppState;
class AutomationsView;
class DateFormatters;
class LiveRecordingView;
class MainLoop;
class MeetingConfiguration;
class MeetingLibrary;
class SummaryQueue;
class Navigation;
class Onboarding;
class LiveTranscript;
class SpeechModels;
class MeetingDetailView;
class RecordingCoordinator;
struct Meeting;

class DetailArea final : public QWidget {
public:
    enum class Page { empty, meeting, liveRecording, automations, settings };

    struct Services {
        AppState& state;
        LiveTranscript& transcript;  // the live panel's; told whether it is on screen
        Navigation& navigation;      // which page shows
        MainLoop& loop;
        const DateFormatters& formatters;
        MeetingLibrary& library;       // the meetings listed and their files
        SpeechModels& models;          // whether a recording may start; the model picker
        Onboarding& onboarding;        // the first-run sheet's "Get Started"
        MeetingConfiguration& config;  // the automations
        RecordingCoordinator* coordinator = nullptr;
        // Settings' services; without a folder chooser the desktop's dialog,
        // without a version the application's.
        SettingsView::Services settings;
        // Opens a meeting's file with the desktop's default application.
        std::function<void(const Meeting&)> openTranscript = {};
        // The on-device summaries (the meeting view's "Summarize"); none: not offered.
        SummaryQueue* summaries = nullptr;
    };

    explicit DetailArea(Services services, QWidget* parent = nullptr);

    Page currentPage() const;
    QLabel* emptyTitle() const { return emptyTitle_; }
    // The view of the selected meeting; null unless a meeting is shown.
    MeetingDetailView* meetingView() const { return meetingView_; }
    LiveRecordingView* liveView() const { return liveView_; }
    AutomationsView* automations() const { return automations_; }
    SettingsView* settings() const { return settings_; }

    void refresh();
    // The shown meeting, if it is the one in `file`, scrolled to its
    // transcript's segment `segment` (0 first) and that segment highlighted.
    void showSegment(const std::filesystem::path& file, int segment);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Tells the state whether the live panel is on screen.
    void reportLivePanel();
    void refreshStartHint();
    QWidget* makeEmptyState();
    void showMeeting(const Meeting& meeting);
    void dropMeetingView();

    Services services_;
    AppState& state_;
    QStackedWidget* stack_;
    QLabel* emptyTitle_ = nullptr;
    QLabel* startHint_ = nullptr;
    QWidget* meetingPage_ = nullptr;
    MeetingDetailView* meetingView_ = nullptr;
    LiveRecordingView* liveView_ = nullptr;
    AutomationsView* automations_ = nullptr;
    SettingsView* settings_ = nullptr;
    Subscription librarySubscription_;
    Subscription navigationSubscription_;
};

}  // namespace quillmere

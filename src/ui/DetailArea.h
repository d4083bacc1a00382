#pragma once

// The right-hand side of the window: whatever the sidebar selects (a meeting,
// the live recording, automations, settings), the empty state when nothing
// is, and the welcome page behind the onboarding sheet while onboarding is
// due. The meeting and live views are summaries until their full views land.

#include "platform/Subscription.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace quillmere {

class AppState;
class AutomationsView;
class SettingsView;
class DateFormatters;
struct Meeting;

class DetailArea final : public QWidget {
public:
    enum class Page { empty, meeting, liveRecording, automations, settings, onboarding };

    DetailArea(AppState& state, const DateFormatters& formatters, QWidget* parent = nullptr);

    Page currentPage() const;
    QLabel* emptyTitle() const { return emptyTitle_; }
    QLabel* meetingTitle() const { return meetingTitle_; }
    QPushButton* getStartedButton() const { return getStarted_; }
    AutomationsView* automations() const { return automations_; }
    SettingsView* settings() const { return settings_; }

    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Tells the state whether the live panel is on screen.
    void reportLivePanel();
    QWidget* makeEmptyState();
    QWidget* makeMeetingPage();
    QWidget* makeLivePage();
    QWidget* makeOnboardingPage();
    void showMeeting(const Meeting& meeting);

    AppState& state_;
    const DateFormatters& formatters_;
    QStackedWidget* stack_;
    QLabel* emptyTitle_ = nullptr;
    QLabel* meetingTitle_ = nullptr;
    QLabel* meetingDetails_ = nullptr;
    QLabel* liveTitle_ = nullptr;
    QLabel* liveDetails_ = nullptr;
    AutomationsView* automations_ = nullptr;
    SettingsView* settings_ = nullptr;
    QPushButton* getStarted_ = nullptr;
    Subscription subscription_;
};

}  // namespace quillmere

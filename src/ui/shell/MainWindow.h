#pragma once

// The main window: the sidebar on the left; on the right the recording
// toolbar, the message banner and the detail area; the menu bar on top.

#include "platform/Subscription.h"
#include "ui/shell/DetailArea.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include <functional>

namespace quillmere {

class AppState;
class UserDefaults;
class DateFormatters;
class DetailArea;
class MainLoop;
class MessageBanner;
class OnboardingView;
class RecordingToolbar;
class SearchService;
class SidebarView;
struct Meeting;
struct SearchHit;

class MainWindow final : public QMainWindow {
public:
    struct Services {
        // The detail area's services, which the whole window shares.
        DetailArea::Services detail;
        UserDefaults* userDefaults = nullptr;  // the onboarding step reached
        std::function<bool()> isLoadingMeetings;
        std::function<void()> quit;
        std::function<void()> closed;  // after the user or the application closed it
        // The full-text index the sidebar's search also asks; none: titles only.
        SearchService* search = nullptr;
    };

    static constexpr QSize kDefaultSize{800, 600};
    static constexpr QSize kMinimumSize{600, 400};

    explicit MainWindow(Services services, QWidget* parent = nullptr);

    SidebarView* sidebar() const { return sidebar_; }
    RecordingToolbar* toolbar() const { return toolbar_; }
    MessageBanner* banner() const { return banner_; }
    DetailArea* detail() const { return detail_; }
    // The first-run sheet while it is open.
    OnboardingView* onboarding() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenuBar();
    // Opens the onboarding sheet while onboarding shows, closes it otherwise.
    void presentOnboarding();
    void openSearchHit(const SearchHit& hit);

    Services services_;
    SidebarView* sidebar_;
    RecordingToolbar* toolbar_;
    MessageBanner* banner_;
    DetailArea* detail_;
    QPointer<QDialog> onboarding_;
    Subscription onboardingWatch_;
};

}  // namespace quillmere

#pragma once

// Where the user is: whether the main window shows, which destination the
// sidebar selects, the search text, and whether onboarding shows. The desktop
// reads it; the recording coordinator and the model guard write it (a saved
// meeting is selected, a refused start brings the window forward), headless
// runs too, so it has no Qt in it. Observable on its own; main loop only.
//
// Every listing of the meeting library gives the meetings new ids: a
// selected meeting stays selected when the new list holds its file again.

#include "library/MeetingLibrary.h"
#include "model/SidebarDestination.h"
#include "platform/Subscription.h"

#include <functional>
#include <optional>
#include <string>

namespace quillmere {

class MeetingConfiguration;

// Tray only: just the tray icon shows (no window, nothing in the taskbar).
// Windowed: the main window shows in the taskbar and is raised.
enum class WindowPresence { trayOnly, windowed };

// What the window layer does for the navigation; the UI implements it.
class AppPresentation {
public:
    virtual ~AppPresentation() = default;
    virtual void showMainWindow() = 0;
    // Closes the window; it is created anew the next time it is shown.
    virtual void closeMainWindow() = 0;
    // Windowed also puts the application back in the taskbar and raises it.
    virtual void applyWindowPresence(WindowPresence presence) = 0;
};

class Navigation {
public:
    enum class Property { isWindowVisible, selectedDestination, searchText, showingOnboarding };

    // They must outlive the navigation.
    struct Services {
        const MeetingConfiguration& config;  // whether onboarding is done (the window presence)
        MeetingLibrary& library;             // keeps a selected meeting selected over a new listing
        // The window layer; none (headless): only the values change.
        AppPresentation* presentation = nullptr;
    };

    explicit Navigation(Services services);
    Navigation(const Navigation&) = delete;
    Navigation& operator=(const Navigation&) = delete;

    // Told after each change, on the main loop.
    Subscription observe(std::function<void(const Property&)> observer) {
        return observers_.subscribe(std::move(observer));
    }

    bool isWindowVisible() const { return isWindowVisible_; }
    const std::optional<SidebarDestination>& selectedDestination() const { return selectedDestination_; }
    const std::string& searchText() const { return searchText_; }
    bool showingOnboarding() const { return showingOnboarding_; }

    // Each setter tells the observers only when the value changes.
    void setWindowVisible(bool visible);
    void setSelectedDestination(std::optional<SidebarDestination> destination);
    void setSearchText(std::string text);
    void setShowingOnboarding(bool showing);

    void showMainWindow();
    void showSettings();
    void hideMainWindow();
    void toggleMainWindow();
    void updateWindowPresence();
    // The window was closed by the user (the window controller's callback).
    void windowClosed();

private:
    template <class T>
    void assign(T& field, T value, Property property);
    void keepSelectionOnRelisting();

    Services services_;
    bool isWindowVisible_ = false;
    std::optional<SidebarDestination> selectedDestination_;
    std::string searchText_;
    bool showingOnboarding_ = false;
    ObserverList<Property> observers_;
    Subscription libraryWatch_;
};

}  // namespace quillmere

/*
 * Holds where the user is, tells observers of each real change, and turns window requests into
 * calls on the optional presentation layer. Every setter goes through assign, which compares
 * before writing, so an unchanged value notifies no one. Window visibility, onboarding and its
 * completion together decide whether only the tray shows. A relisting of the library moves a
 * selected meeting to its new id.
 */
#include "app/Navigation.h"

#include "settings/MeetingConfiguration.h"

namespace quillmere {

Navigation::Navigation(Services services) : services_(services) {
    // First among the library's observers, so that views hear of the list
    // with the selection already carried over.
    libraryWatch_ = services_.library.observe([this](const MeetingLibrary::Property& property) {
        if (property == MeetingLibrary::Property::recentMeetings) keepSelectionOnRelisting();
    });
}

template <class T>
void Navigation::assign(T& field, T value, Property property) {
    // An equal value returns here, before any observer is notified.
    if (field == value) return;
    field = std::move(value);
    observers_.notify(property);
}

void Navigation::setWindowVisible(bool visible) { assign(isWindowVisible_, visible, Property::isWindowVisible); }
void Navigation::setSelectedDestination(std::optional<SidebarDestination> destination) {
    assign(selectedDestination_, destination, Property::selectedDestination);
}
void Navigation::setSearchText(std::string text) { assign(searchText_, std::move(text), Property::searchText); }
void Navigation::setShowingOnboarding(bool showing) {
    assign(showingOnboarding_, showing, Property::showingOnboarding);
}

void Navigation::keepSelectionOnRelisting() {
    // Only a meeting destination has an id; settings, or no selection, stay as they are.
    const Uuid* id = selectedDestination_ ? selectedDestination_->meetingId() : nullptr;
    if (id == nullptr) return;
    // A file that left the list leaves the selection as it was.
    if (const auto relisted = services_.library.relistedId(*id)) {
        // Goes through the setter, so observers hear of the new id.
        setSelectedDestination(SidebarDestination::meeting(*relisted));
    }
}

void Navigation::updateWindowPresence() {
    // Tray only needs all three: the window hidden, onboarding not showing, and onboarding
    // completed.
    const bool trayOnly = !isWindowVisible_ && !showingOnboarding_ && services_.config.hasCompletedOnboarding.get();
    if (services_.presentation != nullptr) {
        services_.presentation->applyWindowPresence(trayOnly ? WindowPresence::trayOnly : WindowPresence::windowed);
    }
}

void Navigation::showMainWindow() {
    // Visibility is set first because updateWindowPresence reads it.
    setWindowVisible(true);
    updateWindowPresence();
    if (services_.presentation != nullptr) services_.presentation->showMainWindow();
}

void Navigation::showSettings() {
    setSelectedDestination(SidebarDestination::settings());
    showMainWindow();
}

void Navigation::hideMainWindow() {
    setWindowVisible(false);
    updateWindowPresence();
    if (services_.presentation != nullptr) services_.presentation->closeMainWindow();
}

void Navigation::toggleMainWindow() {
    if (isWindowVisible_) {
        hideMainWindow();
    } else {
        showMainWindow();
    }
}

// Unlike hideMainWindow, this does not ask the presentation to close the window, since the user
// already closed it.
void Navigation::windowClosed() {
    setWindowVisible(false);
    updateWindowPresence();
}

}  // namespace quillmere

#pragma once

// The sidebar: the running recording, the past meetings in day sections, the
// search field, and the Automations and Settings buttons. Its selection is the
// application state's selected destination, both ways.

#include "model/SidebarDestination.h"
#include "platform/Subscription.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;

namespace quillmere {

class AppState;
class DateFormatters;
class SearchService;
class TranscriptSearchSection;
struct SearchHit;
class MainLoop;
class MeetingLibrary;
class Navigation;
struct Meeting;

class SidebarView final : public QWidget {
public:
    static constexpr int kDefaultWidth = 230;
    static constexpr int kMaximumWidth = 480;

    struct Services {
        AppState& state;          // the recording row
        Navigation& navigation;   // the selection and the search, both ways
        MeetingLibrary& library;  // the meetings listed
        MainLoop& loop;
        const DateFormatters& formatters;
        // True while the transcript folder is being listed.
        std::function<bool()> isLoadingMeetings;
        // "Open Transcript" and "Show in Files" of a row.
        std::function<void(const Meeting&)> openTranscript;
        // The full-text index behind "In transcripts and notes"; none: no such section.
        SearchService* search = nullptr;
        // A hit of that section chosen.
        std::function<void(const SearchHit&)> openSearchHit = {};
    };

    explicit SidebarView(Services services, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    QLineEdit* searchField() const { return search_; }
    // "In transcripts and notes"; null without an index.
    TranscriptSearchSection* transcriptSearch() const { return transcriptSearch_; }
    QPushButton* automationsButton() const { return automations_; }
    QPushButton* settingsButton() const { return settings_; }
    QLabel* placeholderTitle() const { return placeholderTitle_; }

    void refresh();

private:
    void addActiveRecordingRow();
    void addMeetingRow(const Meeting& meeting);
    void selectCurrentDestination();
    void updateFooter();
    void showContextMenu(const QPoint& position);

    Services services_;
    QListWidget* list_;
    QStackedWidget* stack_;
    QLabel* placeholderIcon_;
    QLabel* placeholderTitle_;
    QLabel* placeholderText_;
    QLineEdit* search_;
    TranscriptSearchSection* transcriptSearch_ = nullptr;
    QPushButton* automations_;
    QPushButton* settings_;
    bool syncing_ = false;
    Subscription subscription_;
    Subscription librarySubscription_;
    Subscription navigationSubscription_;
};

}  // namespace quillmere

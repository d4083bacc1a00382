#pragma once

// The sidebar: the running recording, the past meetings in day sections (an
// item model and its view, so ten thousand meetings stay quick), the
// search field, and the Automations and Settings buttons. Its selection is the
// application state's selected destination, both ways. A meeting row's menu
// (and the Delete key) moves the meeting to the trash.

#include "model/SidebarDestination.h"
#include "platform/Subscription.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QPushButton;
class QStackedWidget;

namespace quillmere {

class AppState;
class DateFormatters;
class SearchService;
class TranscriptSearchSection;
struct SearchHit;
class SidebarListModel;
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

    // The list of meetings (a view over model()).
    QListView* list() const { return list_; }
    SidebarListModel* model() const { return model_; }
    QLineEdit* searchField() const { return search_; }
    // "In transcripts and notes"; null without an index.
    TranscriptSearchSection* transcriptSearch() const { return transcriptSearch_; }
    QPushButton* automationsButton() const { return automations_; }
    QPushButton* settingsButton() const { return settings_; }
    QLabel* placeholderTitle() const { return placeholderTitle_; }

    void refresh();

private:
    void showActiveRecordingCard();
    void selectCurrentDestination();
    void selected(const QModelIndex& index);
    void updateFooter();
    void showContextMenu(const QPoint& position);
    // The listed meeting a row shows; nullptr for a heading or the recording.
    const Meeting* meetingOfRow(const QModelIndex& index) const;

    Services services_;
    QListView* list_;
    SidebarListModel* model_;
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

#pragma once

// One finished meeting from the sidebar: its title (click to rename), when
// and how long it ran and with which application, the actions (resume, copy
// the transcript, save a copy, show the file), the notes (saved back into the
// file one second after the last keystroke), the summary when the file has
// one, and the transcript.
//
// The file is read on the application's file worker and watched: when
// another program changes it, the view reads it again. Notes edited here are
// only ever written over the notes the editor last read from the file; when
// the file's notes changed meanwhile, the view says so and lets the user
// choose, instead of writing older text over newer.

#include "model/Meeting.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "transcripts/TranscriptMarkdown.h"
#include "transcripts/TranscriptStorageService.h"

#include <QFileSystemWatcher>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTextEdit;

namespace quillmere {

class AppState;
class BusyIndicator;
class DateFormatters;
class MarkdownContentView;
class SectionHeader;
class TitleField;

class MeetingDetailView final : public QWidget {
public:
    // Where a copy goes; nullopt when the user cancels.
    using ChooseCopyDestination =
        std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& suggested)>;

    struct Services {
        AppState& state;
        MainLoop& loop;
        const TranscriptStorageService& storage;
        const DateFormatters& formatters;
        // A save dialog unless set.
        ChooseCopyDestination chooseCopyDestination = {};
    };

    static constexpr Duration kNotesSaveDelay = std::chrono::seconds(1);
    static constexpr Duration kCopiedFeedback = std::chrono::seconds(2);
    // Editors write a file in several steps; the view reads it once they settled.
    static constexpr Duration kFileChangeSettle = std::chrono::milliseconds(150);

    MeetingDetailView(Services services, Meeting meeting, QWidget* parent = nullptr);
    // A notes save still waiting is written for this meeting first.
    ~MeetingDetailView() override;

    const Meeting& meeting() const { return meeting_; }
    // True when `meeting` is the one shown: the same file (every reading of
    // the folder gives new ids), or the same id for a meeting without one.
    bool shows(const Meeting& meeting) const;
    // The same meeting as listed anew (its title may have changed).
    void updateMeeting(const Meeting& meeting);

    // --- View state ---------------------------------------------------------
    const std::optional<std::string>& transcriptContent() const { return transcriptContent_; }
    const std::string& aiSummary() const { return aiSummary_; }
    const std::string& meetingNotes() const { return meetingNotes_; }
    bool copiedFeedback() const { return copiedFeedback_; }
    bool isNotesExpanded() const { return notesExpanded_; }
    bool isSummaryExpanded() const { return summaryExpanded_; }
    bool isNotesSavePending() const { return notesSaveTimer_.active(); }
    // The file's notes when they changed while the editor had unsaved edits.
    const std::optional<std::string>& notesConflict() const { return notesConflict_; }

    // --- Operations -----------------------------------------------------------
    void commitTitleEdit(const QString& text);
    void copyTranscript();
    void saveCopy();
    // Reads the file again (the file watcher calls it once changes settled).
    void reloadFromDisk();
    void keepMyNotes();
    void useFileNotes();

    // --- Parts, for tests and screenshots -------------------------------------
    TitleField* titleField() const { return title_; }
    QLabel* dateLabel() const { return date_; }
    QLabel* durationLabel() const { return duration_; }
    QLabel* applicationLabel() const { return application_; }
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* saveCopyButton() const { return saveCopy_; }
    QPushButton* revealButton() const { return reveal_; }
    SectionHeader* notesHeader() const { return notesHeader_; }
    QTextEdit* notesEditor() const { return notesEditor_; }
    QFrame* conflictBar() const { return conflictBar_; }
    QLabel* notesStatus() const { return notesStatus_; }
    SectionHeader* summaryHeader() const { return summaryHeader_; }
    MarkdownContentView* summaryView() const { return summaryView_; }
    MarkdownContentView* transcriptView() const { return transcriptView_; }
    BusyIndicator* spinner() const { return spinner_; }
    QLabel* transcriptMessage() const { return transcriptMessage_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHeader(QWidget* parent);
    QWidget* buildNotes(QWidget* parent);
    QWidget* buildSummary(QWidget* parent);
    QWidget* buildTranscript(QWidget* parent);
    void showMeetingFacts();
    void load();
    void applyContent(std::optional<MeetingFileContent> content);
    void notesEdited();
    void saveNotes();
    void notesSaved(const TranscriptStorageService::NotesSave& save);
    // Edits the file does not hold yet, as far as the view knows.
    bool hasUnsavedNotes() const;
    // What the file's notes are once the save on its way (if any) landed.
    std::string expectedFileNotes() const;
    void showNotesInEditor(const std::string& notes);
    void refreshNotes();
    void refreshSummary();
    void refreshButtons();
    void refreshConflict();
    void fitNotesEditor();
    void watchFile();
    void fileChanged();
    void applyColours();

    Services services_;
    Meeting meeting_;

    std::optional<std::string> transcriptContent_;
    std::string transcriptShown_;
    bool readFailed_ = false;
    bool copiedFeedback_ = false;
    std::string meetingNotes_;
    // The notes as the file held them when last read or written here.
    std::string fileNotes_;
    std::optional<std::string> notesConflict_;
    bool saveInFlight_ = false;
    std::string inFlightNotes_;  // trimmed, as the file holds them once written
    bool loaded_ = false;
    bool saveAgain_ = false;
    bool notesExpanded_ = true;
    std::string aiSummary_;
    bool summaryExpanded_ = true;
    bool updatingEditor_ = false;

    ScopedTimer notesSaveTimer_;
    ScopedTimer copiedTimer_;
    ScopedTimer fileChangeTimer_;
    QFileSystemWatcher watcher_;

    QScrollArea* scroll_ = nullptr;
    TitleField* title_ = nullptr;
    QLabel* dateIcon_ = nullptr;
    QLabel* date_ = nullptr;
    QLabel* durationIcon_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* applicationIcon_ = nullptr;
    QLabel* application_ = nullptr;
    QPushButton* resume_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* saveCopy_ = nullptr;
    QPushButton* reveal_ = nullptr;
    SectionHeader* notesHeader_ = nullptr;
    QWidget* notesBody_ = nullptr;
    QFrame* notesPanel_ = nullptr;
    QTextEdit* notesEditor_ = nullptr;
    QLabel* notesStatus_ = nullptr;
    QFrame* conflictBar_ = nullptr;
    QLabel* conflictText_ = nullptr;
    QWidget* summarySection_ = nullptr;
    SectionHeader* summaryHeader_ = nullptr;
    MarkdownContentView* summaryView_ = nullptr;
    MarkdownContentView* transcriptView_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
    QLabel* transcriptMessage_ = nullptr;
    Subscription subscription_;
    Lifetime lifetime_;
};

}  // namespace quillmere

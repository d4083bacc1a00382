#pragma once

// One finished meeting from the sidebar: its title (click to rename), when
// and how long it ran and with which application, the actions (resume, copy
// the transcript, save a copy, show the file), the notes (saved back into the
// file one second after the last keystroke), the summary when the file has
// one, and the transcript.
//
// The file is read on the meeting library's file worker and watched
// (MeetingFileWatch): when another program changes it, the view reads it
// again. NotesSync decides when the notes are written and what the view shows
// when the file's notes changed under unsaved edits; the view shows it and
// passes the edits, the file's notes and the user's choice on.

#include "model/Meeting.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "presenters/NotesSync.h"
#include "transcripts/TranscriptMarkdown.h"
#include "ui/meeting/MeetingFileWatch.h"

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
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
class MeetingLibrary;
class SpeechModels;
class SummaryQueue;
class MarkdownContentView;
class SectionHeader;
class TitleField;

class MeetingDetailView final : public QWidget {
public:
    // Where a copy goes; nullopt when the user cancels.
    using ChooseCopyDestination =
        std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& suggested)>;

    struct Services {
        AppState& state;          // a resume, whether one may start, errors
        MeetingLibrary& library;  // the file: read, renamed, notes saved, copied, shown
        SpeechModels& models;     // a resume needs a loaded model
        MainLoop& loop;
        const DateFormatters& formatters;
        // A save dialog unless set.
        ChooseCopyDestination chooseCopyDestination = {};
        // The on-device summaries ("Summarize"); none: not offered.
        SummaryQueue* summaries = nullptr;
    };

    static constexpr Duration kNotesSaveDelay = NotesSync::kSaveDelay;
    static constexpr Duration kCopiedFeedback = std::chrono::seconds(2);
    // Editors write a file in several steps; the view reads it once they settled.
    static constexpr Duration kFileChangeSettle = MeetingFileWatch::kSettle;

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
    const std::string& meetingNotes() const { return notes_.notes(); }
    bool copiedFeedback() const { return copiedFeedback_; }
    bool isNotesExpanded() const { return notesExpanded_; }
    bool isSummaryExpanded() const { return summaryExpanded_; }
    bool isNotesSavePending() const { return notes_.isSavePending(); }
    // The file's notes when they changed while the editor had unsaved edits.
    const std::optional<std::string>& notesConflict() const { return notes_.conflict(); }

    // --- Operations -----------------------------------------------------------
    void commitTitleEdit(const QString& text);
    void copyTranscript();
    void saveCopy();
    // Reads the file again (the file watch calls it once changes settled).
    void reloadFromDisk();
    void keepMyNotes();
    void useFileNotes();
    // Scrolls to the transcript's segment `segment` (0 first) and highlights
    // it, once the file is read; nothing when the transcript has no such segment.
    void showSegment(int segment);
    // Scrolls to the transcript's segment that was being said `seconds` into
    // the meeting (the last to start at or before it) and highlights it.
    void showTranscriptTime(double seconds);

    // --- Parts, for tests and screenshots -------------------------------------
    TitleField* titleField() const { return title_; }
    QLabel* dateLabel() const { return date_; }
    QLabel* durationLabel() const { return duration_; }
    QLabel* applicationLabel() const { return application_; }
    // The language spoken ("German"; "German → English" when translated).
    QLabel* languageLabel() const { return language_; }
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* saveCopyButton() const { return saveCopy_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* trashButton() const { return trash_; }
    SectionHeader* notesHeader() const { return notesHeader_; }
    QTextEdit* notesEditor() const { return notesEditor_; }
    QFrame* conflictBar() const { return conflictBar_; }
    QLabel* notesStatus() const { return notesStatus_; }
    SectionHeader* summaryHeader() const { return summaryHeader_; }
    MarkdownContentView* summaryView() const { return summaryView_; }
    MarkdownContentView* transcriptView() const { return transcriptView_; }
    BusyIndicator* spinner() const { return spinner_; }
    QLabel* transcriptMessage() const { return transcriptMessage_; }
    // "Improving transcript…" with the fraction done while the chosen model
    // writes this meeting's transcript again; hidden otherwise.
    QLabel* improvingLabel() const { return improving_; }
    // "Summarize" ("Summarize again" over a summary), its progress and
    // Cancel; null when summaries are not offered.
    QPushButton* summarizeButton() const { return summarize_; }
    QPushButton* cancelSummaryButton() const { return cancelSummary_; }
    QLabel* summaryProgressLabel() const { return summaryProgress_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshImprovement();
    QWidget* buildSummarizeRow(QWidget* parent);
    void refreshSummarizing();
    QWidget* buildHeader(QWidget* parent);
    QWidget* buildNotes(QWidget* parent);
    QWidget* buildSummary(QWidget* parent);
    QWidget* buildTranscript(QWidget* parent);
    void showMeetingFacts();
    void load();
    void applyContent(std::optional<MeetingFileContent> content);
    // Saves on the file worker; none for a meeting without a file.
    NotesSync::Save notesSaver();
    void showNotesInEditor(const std::string& notes);
    void refreshNotes();
    void refreshSummary();
    void refreshButtons();
    void fitNotesEditor();
    void applyColours();
    void revealPendingSegment();

    Services services_;
    Meeting meeting_;

    std::optional<std::string> transcriptContent_;
    std::string transcriptShown_;
    bool readFailed_ = false;
    std::optional<int> pendingSegment_;
    bool copiedFeedback_ = false;
    bool notesExpanded_ = true;
    std::string aiSummary_;
    bool summaryExpanded_ = true;
    bool updatingEditor_ = false;

    // Saves a waiting edit when it goes, through services_ and meeting_
    // declared before it.
    NotesSync notes_;
    // Only for a meeting with a file.
    std::unique_ptr<MeetingFileWatch> fileWatch_;
    ScopedTimer copiedTimer_;

    QScrollArea* scroll_ = nullptr;
    TitleField* title_ = nullptr;
    QLabel* improving_ = nullptr;
    QLabel* dateIcon_ = nullptr;
    QLabel* date_ = nullptr;
    QLabel* durationIcon_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* applicationIcon_ = nullptr;
    QLabel* application_ = nullptr;
    QLabel* languageIcon_ = nullptr;
    QLabel* language_ = nullptr;
    QPushButton* resume_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* saveCopy_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPushButton* trash_ = nullptr;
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
    QWidget* summarizeRow_ = nullptr;
    QPushButton* summarize_ = nullptr;
    QPushButton* cancelSummary_ = nullptr;
    QLabel* summaryProgress_ = nullptr;
    MarkdownContentView* transcriptView_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
    QLabel* transcriptMessage_ = nullptr;
    Subscription subscription_;
    Subscription modelsSubscription_;
    Lifetime lifetime_;
};

}  // namespace quillmere

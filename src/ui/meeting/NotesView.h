#pragma once

// The live notes under the transcript: a text editor bound to the
// application state's meeting notes (the recording coordinator saves them
// with the meeting). Expanded: a "Notes" header that collapses it and the
// editor. Collapsed: a "Take notes" button while there are no notes, else a
// header with the line count that expands it.

#include "platform/Subscription.h"

#include <QWidget>

#include <functional>

class QPushButton;
class QTextEdit;

namespace quillmere {

class AppState;
class SectionHeader;

class NotesView final : public QWidget {
public:
    explicit NotesView(AppState& state, QWidget* parent = nullptr);

    // The container owns the flag; the view tells it when the user toggles.
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    std::function<void(bool expanded)> onExpandedChanged;

    QTextEdit* editor() const { return editor_; }
    SectionHeader* header() const { return header_; }
    QPushButton* takeNotesButton() const { return takeNotes_; }
    // The height the collapsed view needs.
    int collapsedHeight() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void showNotes();
    void styleTakeNotes();

    AppState& state_;
    bool expanded_ = true;
    bool updatingEditor_ = false;
    SectionHeader* header_;
    QPushButton* takeNotes_;
    QTextEdit* editor_;
    Subscription subscription_;
};

}  // namespace quillmere

#pragma once

// A meeting title that becomes a text field on a click (or Return or F2 when
// it has the keyboard focus). Return and leaving the field end the edit and
// hand the trimmed text to onCommit; Escape ends it without.

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QStackedLayout;

namespace quillmere {

class TitleField final : public QWidget {
public:
    explicit TitleField(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return title_; }

    void startEditing();
    bool isEditing() const { return editing_; }

    QLabel* label() const { return label_; }
    QLineEdit* editor() const { return editor_; }

    // The edited text, trimmed of white space and line breaks; the caller
    // decides what an empty or unchanged title means.
    std::function<void(const QString& text)> onCommit;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finishEditing(bool commit);

    QString title_;
    bool editing_ = false;
    QStackedLayout* stack_;
    QLabel* label_;
    QLineEdit* editor_;
};

}  // namespace quillmere

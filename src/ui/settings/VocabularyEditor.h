#pragma once

// The vocabulary corrections: names and terms the recognizer writes as
// ordinary words, and how they should be written. Each change is written to
// the corrections file at once and used from the next transcribed passage on.

#include <QWidget>

class QLineEdit;
class QPushButton;
class QTableWidget;

namespace quillmere {

class CorrectionService;

class VocabularyEditor final : public QWidget {
public:
    explicit VocabularyEditor(CorrectionService& corrections, QWidget* parent = nullptr);

    QTableWidget* table() const { return table_; }
    QLineEdit* heardField() const { return heard_; }
    QLineEdit* writtenField() const { return written_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }

private:
    void fill();
    void storeCell(int row, int column);

    CorrectionService& corrections_;
    QTableWidget* table_;
    QLineEdit* heard_;
    QLineEdit* written_;
    QPushButton* add_;
    QPushButton* remove_;
};

}  // namespace quillmere

/*
 * Edits the list of word corrections held by a CorrectionService through a two-column table and an
 * entry row of two fields with Add and Remove buttons. Every edit path (Add, Remove and editing a
 * cell in place) copies the service's current list, changes the copy and hands it back through
 * replaceAndSave. Add and Remove then rebuild the table from the service with fill, so table row i
 * shows list entry i. fill blocks the table's signals while it writes items, so the rebuild does
 * not trigger the cellChanged handler, storeCell.
 */
#include "ui/settings/VocabularyEditor.h"

#include "postprocessing/CorrectionService.h"
#include "ui/widgets/FormParts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace quillmere {

VocabularyEditor::VocabularyEditor(CorrectionService& corrections, QWidget* parent)
    : QWidget(parent), corrections_(corrections) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* hint = secondaryLabel(
        QStringLiteral("Names and terms the transcript gets wrong, and how to write them. Applied to new passages."),
        this, 0.9);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    table_ = new QTableWidget(0, 2, this);
    table_->setAccessibleName(QStringLiteral("Vocabulary corrections"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Heard as"), QStringLiteral("Write as")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->setVisible(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setMinimumHeight(120);
    table_->setMaximumHeight(180);
    layout->addWidget(table_);
    // Each edit the user makes in a cell is saved at once. The items that fill writes never reach
    // here, because fill blocks the table's signals.
    connect(table_, &QTableWidget::cellChanged, this, [this](int row, int column) { storeCell(row, column); });

    auto* entry = new QHBoxLayout;
    heard_ = new QLineEdit(this);
    heard_->setPlaceholderText(QStringLiteral("Heard as, e.g. cooper netties"));
    heard_->setAccessibleName(QStringLiteral("Heard as"));
    written_ = new QLineEdit(this);
    written_->setPlaceholderText(QStringLiteral("Write as, e.g. Kubernetes"));
    written_->setAccessibleName(QStringLiteral("Write as"));
    add_ = new QPushButton(QStringLiteral("Add"), this);
    add_->setAccessibleName(QStringLiteral("Add correction"));
    remove_ = new QPushButton(QStringLiteral("Remove"), this);
    remove_->setAccessibleName(QStringLiteral("Remove correction"));
    entry->addWidget(heard_, 1);
    entry->addWidget(written_, 1);
    entry->addWidget(add_);
    entry->addWidget(remove_);
    layout->addLayout(entry);

    // Add needs both fields to be non-blank after trimming, and Remove needs at least one selected
    // row. The Add and Remove handlers capture this lambda so they can run it again after the
    // table has been rebuilt.
    auto updateButtons = [this] {
        add_->setEnabled(!heard_->text().trimmed().isEmpty() && !written_->text().trimmed().isEmpty());
        remove_->setEnabled(!table_->selectionModel()->selectedRows().isEmpty());
    };
    connect(heard_, &QLineEdit::textChanged, this, updateButtons);
    connect(written_, &QLineEdit::textChanged, this, updateButtons);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, updateButtons);
    connect(add_, &QPushButton::clicked, this, [this, updateButtons] {
        WordCorrection correction;
        correction.original = heard_->text().trimmed().toStdString();
        correction.replacement = written_->text().trimmed().toStdString();
        // Rejects input that is blank after trimming, such as a field holding only spaces. This
        // also covers the Return key, which clicks Add directly.
        if (correction.original.empty() || correction.replacement.empty()) return;
        // The new entry is appended to a copy of the list, so after fill it becomes the last table
        // row. Nothing checks whether the heard-as text is already in the list, so a duplicate is
        // appended too.
        auto list = corrections_.corrections();
        list.push_back(correction);
        corrections_.replaceAndSave(std::move(list));
        heard_->clear();
        written_->clear();
        fill();
        updateButtons();
    });
    connect(remove_, &QPushButton::clicked, this, [this, updateButtons] {
        // The ordered set keeps each selected row once. Rows are then erased from the highest
        // index down, because erasing a lower index first would shift the later ones.
        std::set<int> rows;
        for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows.insert(index.row());
        auto list = corrections_.corrections();
        // For example, rows {1, 3} of a four-entry list: entry 3 is erased, then entry 1, leaving
        // the old entries 0 and 2. An index at or past the list's size is skipped.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            if (*row < static_cast<int>(list.size())) list.erase(list.begin() + *row);
        }
        corrections_.replaceAndSave(std::move(list));
        fill();
        updateButtons();
    });
    connect(heard_, &QLineEdit::returnPressed, add_, &QPushButton::click);
    connect(written_, &QLineEdit::returnPressed, add_, &QPushButton::click);
    fill();
    updateButtons();
}

void VocabularyEditor::fill() {
    // Without the blocker, each setItem would call storeCell and save the list again. setRowCount
    // also drops table rows beyond the list's size, for example after a removal.
    const QSignalBlocker blocker(table_);
    const auto& list = corrections_.corrections();
    table_->setRowCount(static_cast<int>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        table_->setItem(static_cast<int>(i), 0, new QTableWidgetItem(QString::fromStdString(list[i].original)));
        table_->setItem(static_cast<int>(i), 1, new QTableWidgetItem(QString::fromStdString(list[i].replacement)));
    }
}

// Writes one edited cell back to the list entry with the same index: column 0 sets the heard-as
// text, column 1 the written-as text. A row outside the list changes nothing.
void VocabularyEditor::storeCell(int row, int column) {
    auto list = corrections_.corrections();
    if (row < 0 || row >= static_cast<int>(list.size())) return;
    // The saved text is trimmed, so "  Foo " is stored as "Foo". The cell keeps showing the
    // untrimmed text until the next fill.
    const std::string text = table_->item(row, column)->text().trimmed().toStdString();
    // A correction needs both sides; clearing one puts the old text back.
    if (text.empty()) {
        fill();
        return;
    }
    (column == 0 ? list[static_cast<size_t>(row)].original : list[static_cast<size_t>(row)].replacement) = text;
    corrections_.replaceAndSave(std::move(list));
}

}  // namespace quillmere

#pragma once

// Settings, General, "Summary model": one row per published model and per
// imported one, with what it is for, its download size and the memory it
// needs; Download with progress and Cancel, Remove after a confirmation, and
// the choice of the model that writes the summaries. The rows follow the
// store: a download's progress, a failure, a model imported meanwhile.

#include "platform/Subscription.h"
#include "presenters/SummaryModelRows.h"

#include <QWidget>

#include <functional>
#include <vector>

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace quillmere {

class MeetingConfiguration;
class SummaryModelStore;

class SummaryModelsSection final : public QWidget {
public:
    // Asks a yes-or-no question; true for yes.
    using Confirm = std::function<bool(QWidget* parent, const QString& title, const QString& question)>;

    struct Services {
        SummaryModelStore& store;
        MeetingConfiguration& config;  // follows the chosen model
        Confirm confirm;               // none: a message box
    };

    // The widgets of one row, for tests and the screens tool.
    struct Row {
        QWidget* widget = nullptr;
        QRadioButton* choice = nullptr;  // the title; checked for the model that writes the summaries
        QLabel* purpose = nullptr;
        QLabel* details = nullptr;
        QLabel* note = nullptr;  // why it cannot be chosen, why its download failed
        QPushButton* download = nullptr;
        QProgressBar* progress = nullptr;
        QLabel* percent = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* remove = nullptr;
    };

    explicit SummaryModelsSection(Services services, QWidget* parent = nullptr);

    const std::vector<Row>& rows() const { return rows_; }
    const std::vector<SummaryModelRow>& shownRows() const { return shown_; }

    // Lists the models folder again and shows what it holds.
    void refresh();

private:
    void render();
    Row makeRow(const SummaryModelRow& row);
    void removeRow(size_t index);

    Services services_;
    QVBoxLayout* rowsLayout_ = nullptr;
    QButtonGroup* choices_ = nullptr;
    std::vector<Row> rows_;
    std::vector<SummaryModelRow> shown_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quillmere

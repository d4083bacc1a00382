/*
 * Shows one row per summary model from the store's listing and keeps those rows in step with the
 * store. render rebuilds the row widgets through makeRow only when the list of model keys changes,
 * otherwise it updates texts, visibility and the checked choice in place; rows_ and shown_ always
 * match index for index. Changes in the store and in the configured summary model both trigger
 * render, and refresh first asks the store to list the models folder again. Row buttons call the
 * store directly, except Remove, which goes through removeRow and a confirmation.
 */
#include "ui/settings/SummaryModelsSection.h"

#include "app/SummaryModelStore.h"
#include "settings/MeetingConfiguration.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/FormParts.h"
#include "ui/widgets/ViewStyle.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace quillmere {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

SummaryModelsSection::SummaryModelsSection(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* rows = nullptr;
    // formSection returns the group box and fills `rows` with the layout inside it.
    QGroupBox* box = formSection(QStringLiteral("Summary Model"), this, &rows);
    outer->addWidget(box);
    auto* intro = secondaryLabel(QStringLiteral("The language model that writes each meeting's summary, decisions "
                                                "and action items, on this computer. Choose the one to use."),
                                 box, 0.9);
    intro->setWordWrap(true);
    rows->addWidget(intro);
    // A separate layout under the intro holds only the model rows, so render can replace them
    // without touching the intro.
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(10);
    rows->addLayout(rowsLayout_);
    choices_ = new QButtonGroup(this);
    choices_->setExclusive(true);

    // Any store change (progress, failure, an imported model) or a change of the chosen model
    // redraws the rows.
    subscriptions_.push_back(services_.store.observe([this](const auto&) { render(); }));
    subscriptions_.push_back(services_.config.summaryModel.observe([this](const auto&) { render(); }));
    render();
}

void SummaryModelsSection::refresh() {
    services_.store.refresh();
    render();
}

// Every widget a row can need is created here whatever the model's state; render decides which are
// visible.
SummaryModelsSection::Row SummaryModelsSection::makeRow(const SummaryModelRow& model) {
    Row row;
    row.widget = new QWidget(this);
    auto* column = new QVBoxLayout(row.widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    row.choice = new QRadioButton(qs(model.title), row.widget);
    row.choice->setAccessibleDescription(QStringLiteral("Writes the summaries"));
    choices_->addButton(row.choice);
    line->addWidget(row.choice);
    row.purpose = secondaryLabel(QString(), row.widget, 0.9);
    line->addWidget(row.purpose);
    line->addStretch();
    row.download = pushButton(QStringLiteral("Download"), ButtonKind::normal, row.widget);
    line->addWidget(row.download);
    const DownloadProgress progress = downloadProgress(row.widget);
    row.progress = progress.bar;
    row.percent = progress.percent;
    line->addWidget(row.progress);
    line->addWidget(row.percent);
    row.cancel = pushButton(QStringLiteral("Cancel"), ButtonKind::normal, row.widget);
    line->addWidget(row.cancel);
    row.remove = pushButton(QStringLiteral("Remove…"), ButtonKind::normal, row.widget);
    line->addWidget(row.remove);
    column->addLayout(line);

    // The texts below line up with the title, past the radio button's mark.
    const int indent = row.choice->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, row.choice) +
                       row.choice->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, row.choice);
    row.details = secondaryLabel(QString(), row.widget, 0.9);
    row.details->setContentsMargins(indent, 0, 0, 0);
    column->addWidget(row.details);
    row.note = new QLabel(row.widget);
    row.note->setWordWrap(true);
    row.note->setContentsMargins(indent, 0, 0, 0);
    setTextRole(row.note, TextRole::secondary);
    column->addWidget(row.note);

    // The key is copied so the lambdas do not depend on `model` outliving this call.
    const std::string key = model.key;
    connect(row.choice, &QRadioButton::clicked, this, [this, key] { services_.store.choose(key); });
    connect(row.download, &QPushButton::clicked, this, [this, key] { services_.store.startDownload(key); });
    connect(row.cancel, &QPushButton::clicked, this, [this] { services_.store.cancelDownload(); });
    // The row is looked up by key when clicked rather than by a captured index, since render may
    // have reordered or replaced shown_; if the key is gone, the click does nothing.
    connect(row.remove, &QPushButton::clicked, this, [this, key] {
        for (size_t i = 0; i < shown_.size(); ++i) {
            if (shown_[i].key == key) {
                removeRow(i);
                return;
            }
        }
    });
    return row;
}

void SummaryModelsSection::removeRow(size_t index) {
    // Copied first because the modal question runs an event loop in which render can replace
    // shown_.
    const SummaryModelRow model = shown_[index];
    const QString title = QStringLiteral("Remove the summary model?");
    const QString question = qs(summaryModelRemovalQuestion(model));
    const bool yes = services_.confirm ? services_.confirm(this, title, question)
                                       : QMessageBox::question(this, title, question) == QMessageBox::Yes;
    if (!yes) return;
    // On failure the store's error text is shown; the rows update through the store subscription
    // either way.
    if (auto removed = services_.store.remove(model.fileName); !removed) {
        QMessageBox::warning(this, QStringLiteral("Could not remove the model"), qs(removed.error()));
    }
}

void SummaryModelsSection::render() {
    std::vector<SummaryModelRow> models = summaryModelRows(summaryModelListing(services_.store));
    // Rows are reused only when the keys match in order: e.g. three shown and the same three
    // listed keeps the widgets, while an imported fourth model rebuilds all of them.
    bool sameRows = models.size() == shown_.size();
    for (size_t i = 0; sameRows && i < models.size(); ++i) sameRows = models[i].key == shown_[i].key;
    if (!sameRows) {
        for (const Row& row : rows_) {
            // Each radio button leaves the group before its row widget and children are deleted.
            choices_->removeButton(row.choice);
            delete row.widget;
        }
        rows_.clear();
        for (const auto& model : models) {
            rows_.push_back(makeRow(model));
            rowsLayout_->addWidget(rows_.back().widget);
        }
    }
    // shown_ is replaced even when the widgets are kept, so the loop below reads the new states.
    shown_ = std::move(models);

    // An exclusive group never lets its checked button go: none is checked
    // when the chosen model has just been removed.
    choices_->setExclusive(false);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        const SummaryModelRow& model = shown_[i];
        const bool downloading = model.state == SummaryModelRow::State::downloading;
        row.purpose->setText(qs(model.purpose));
        row.details->setText(qs(model.details));
        row.note->setText(qs(model.note));
        row.note->setVisible(!model.note.empty());
        {
            const QSignalBlocker blocker(row.choice);
            row.choice->setChecked(model.chosen);
        }
        // The chosen model stays enabled even if it is no longer choosable, so its checked mark is
        // not greyed out.
        row.choice->setEnabled(model.choosable || model.chosen);
        row.choice->setToolTip(model.choosable  ? QStringLiteral("Write the summaries with this model")
                               : model.tooLarge ? qs(model.note)
                                                : QStringLiteral("Download the model to choose it"));
        // A failed download offers "Try Again" on the same button.
        row.download->setText(model.state == SummaryModelRow::State::failed ? QStringLiteral("Try Again")
                                                                            : QStringLiteral("Download"));
        // Hidden while downloading and once the model is present, leaving only progress or Remove.
        row.download->setVisible(!downloading && model.state != SummaryModelRow::State::present);
        row.download->setEnabled(model.canDownload);
        row.progress->setVisible(downloading);
        row.percent->setVisible(downloading);
        if (downloading) DownloadProgress{row.progress, row.percent}.show(model.progress);
        row.cancel->setVisible(model.canCancel);
        row.remove->setVisible(model.canRemove);
    }
    // Exclusivity returns once every row's checked state matches the store.
    choices_->setExclusive(true);
}

}  // namespace quillmere

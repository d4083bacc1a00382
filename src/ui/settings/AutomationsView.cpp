/*
 * Shows the automations stored in the configuration as rows grouped under one heading per trigger,
 * or an empty-state page when there are none, and changes that list only by replacing it whole.
 * Toggle, save and delete each copy config_.automations, change the copy and set it back. The
 * observer installed in the constructor then schedules rebuild(), which throws away every row and
 * section and creates them again from the stored list. Editing and deletion each go through one
 * dialog at a time, held in QPointer members that become null when the dialog closes and deletes
 * itself.
 */
#include "ui/settings/AutomationsView.h"

#include "settings/MeetingConfiguration.h"
#include "ui/settings/AutomationEditorDialog.h"
#include "ui/settings/AutomationRow.h"
#include "ui/widgets/FormParts.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmere {
namespace {

// Converts a UTF-8 string_view using its explicit size, so the text need not end in a null
// character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

AutomationsView::AutomationsView(MeetingConfiguration& config, QWidget* parent) : QWidget(parent), config_(config) {
    setAccessibleName(QStringLiteral("Automations"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->addWidget(headingLabel(QStringLiteral("Automations"), this, 1.5));
    titles->addWidget(secondaryLabel(QStringLiteral("Run shell commands when meetings start or end"), this));
    header->addLayout(titles, 1);
    add_ = new QPushButton(symbolIcon(QStringLiteral("plus")), QStringLiteral("Add Automation"), this);
    // A new automation starts on the meeting-completed trigger; openEditor decides whether it is
    // new by looking up its id in the stored list.
    connect(add_, &QPushButton::clicked, this, [this] {
        Automation fresh;
        fresh.trigger = AutomationTrigger::meetingCompleted;
        openEditor(fresh);
    });
    header->addWidget(add_, 0, Qt::AlignTop);
    layout->addLayout(header);

    // Page 0 is the empty state and page 1 the scrolling list; isShowingEmptyState and rebuild
    // rely on that order.
    stack_ = new QStackedWidget(this);
    auto* empty = new QWidget(stack_);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    emptyLayout->addWidget(symbolLabel(QStringLiteral("bolt.slash"), 40, secondaryText(palette()), empty), 0,
                           Qt::AlignHCenter);
    auto* emptyTitle = headingLabel(QStringLiteral("No automations configured"), empty, 1.1);
    setTextRole(emptyTitle, TextRole::secondary);
    emptyLayout->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    auto* emptyText =
        secondaryLabel(QStringLiteral("Add an automation to run scripts when meetings start or complete."), empty);
    emptyText->setWordWrap(true);
    emptyText->setAlignment(Qt::AlignHCenter);
    emptyText->setFixedWidth(300);
    // The text wraps at a fixed width of 300, and its minimum height comes from heightForWidth so
    // the wrapped lines are not clipped.
    emptyText->setMinimumHeight(emptyText->heightForWidth(300));
    emptyLayout->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    stack_->addWidget(empty);

    auto* scroll = new QScrollArea(stack_);
    // A resizable scroll area gives the list widget its own width, so rows stretch across it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(6);
    scroll->setWidget(list_);
    stack_->addWidget(scroll);
    layout->addWidget(stack_, 1);

    // Rows are rebuilt on the next turn of the event loop: the change may come
    // from a row's own switch, which must not be deleted under its signal.
    subscription_ =
        config_.automations.observe([this](const auto&) { QTimer::singleShot(0, this, [this] { rebuild(); }); });
    // The first fill runs at once, so the view is complete as soon as it is constructed.
    rebuild();
}

// The cast holds because openEditor assigns only an AutomationEditorDialog to editor_.
AutomationEditorDialog* AutomationsView::editor() const { return static_cast<AutomationEditorDialog*>(editor_.data()); }

bool AutomationsView::isShowingEmptyState() const { return stack_->currentIndex() == 0; }

void AutomationsView::rebuild() {
    // Rows are deleted later rather than now, so a row whose button or switch is still emitting a
    // signal stays alive until that emission returns.
    for (QWidget* row : rows_) row->deleteLater();
    rows_.clear();
    // Emptying the layout also removes the section headers parented to list_, which are deleted
    // later too, and the trailing stretch, which has no widget and is freed with its item.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget(); widget != nullptr && widget->parent() == list_) widget->deleteLater();
        delete item;
    }
    const auto& automations = config_.automations.get();
    stack_->setCurrentIndex(automations.empty() ? 0 : 1);
    // Sections follow the order of kAllAutomationTriggers, not the stored order, and a trigger
    // with no automation gets no heading; with triggers [A, B] and list [b1, a1, b2] the view
    // shows A: a1, then B: b1, b2.
    for (AutomationTrigger trigger : kAllAutomationTriggers) {
        const bool any = std::any_of(automations.begin(), automations.end(),
                                     [trigger](const Automation& a) { return a.trigger == trigger; });
        if (!any) continue;
        auto* section = new QWidget(list_);
        auto* sectionLayout = new QHBoxLayout(section);
        sectionLayout->setContentsMargins(0, 8, 0, 2);
        sectionLayout->addWidget(symbolLabel(qs(symbolName(trigger)), 16, kAccentBlue, section));
        auto* title = headingLabel(qs(displayName(trigger)), section, 1.0);
        sectionLayout->addWidget(title);
        sectionLayout->addStretch();
        listLayout_->addWidget(section);
        for (const Automation& automation : automations) {
            if (automation.trigger != trigger) continue;
            const Uuid id = automation.id;
            // Toggle captures only the id, so it acts on whatever is stored under that id at click
            // time; edit and delete capture a copy of the automation as it was at this rebuild.
            auto* row =
                new AutomationRow(automation,
                                  {[this, id] { toggleAutomation(id); }, [this, automation] { openEditor(automation); },
                                   [this, automation] { confirmDeletion(automation); }},
                                  list_);
            rows_.push_back(row);
            listLayout_->addWidget(row);
        }
    }
    // The final stretch keeps the rows packed at the top when they fill less than the scroll area.
    listLayout_->addStretch();
}

void AutomationsView::openEditor(const Automation& automation) {
    // An open editor is closed first; with WA_DeleteOnClose it deletes itself, and editor_ is
    // replaced right after.
    if (editor_) editor_->close();
    const auto& list = config_.automations.get();
    // isNew is true when no stored automation has this id; either way the dialog's result goes to
    // saveAutomation.
    const bool isNew =
        std::none_of(list.begin(), list.end(), [&](const Automation& a) { return a.id == automation.id; });
    editor_ = new AutomationEditorDialog(
        automation, isNew, [this](const Automation& edited) { saveAutomation(edited); }, this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the dialog window-modal and returns at once, so this method does not wait for
    // the user.
    editor_->open();
}

void AutomationsView::toggleAutomation(const Uuid& id) {
    auto list = config_.automations.get();
    const auto found = std::find_if(list.begin(), list.end(), [&](const Automation& a) { return a.id == id; });
    // An id that is no longer stored, for example one deleted since the rows were built, is
    // ignored and nothing is written.
    if (found == list.end()) return;
    found->isEnabled = !found->isEnabled;
    // Setting the whole list notifies the observer, which rebuilds the rows on the next turn of
    // the event loop.
    config_.automations.set(std::move(list));
}

QMessageBox* AutomationsView::deleteConfirmation() const { return confirmation_.data(); }

void AutomationsView::confirmDeletion(const Automation& automation) {
    if (confirmation_) confirmation_->close();
    const QString name = automation.name.empty() ? QStringLiteral("Untitled") : QString::fromStdString(automation.name);
    confirmation_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete Automation"),
                                    QStringLiteral("Delete the automation “%1”?").arg(name), QMessageBox::Cancel, this);
    confirmation_->setInformativeText(QStringLiteral("Its command is removed for good."));
    QPushButton* remove = confirmation_->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    // Cancel is the default button, so Enter does not delete; only the added Delete button calls
    // deleteAutomation, with the id captured when the question was made.
    confirmation_->setDefaultButton(QMessageBox::Cancel);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    connect(remove, &QPushButton::clicked, this, [this, id = automation.id] { deleteAutomation(id); });
    confirmation_->open();
}

void AutomationsView::deleteAutomation(const Uuid& id) {
    auto list = config_.automations.get();
    // Every entry with this id is removed; when none matches, the unchanged list is still set
    // back.
    std::erase_if(list, [&](const Automation& a) { return a.id == id; });
    config_.automations.set(std::move(list));
}

void AutomationsView::saveAutomation(const Automation& automation) {
    auto list = config_.automations.get();
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const Automation& a) { return a.id == automation.id; });
    // Matching by id makes saving both update and insert: an edited automation replaces its entry
    // in place and keeps its position, and one with an unknown id is appended at the end.
    if (found != list.end()) {
        *found = automation;
    } else {
        list.push_back(automation);
    }
    config_.automations.set(std::move(list));
}

}  // namespace quillmere

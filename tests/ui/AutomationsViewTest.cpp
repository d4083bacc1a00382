// The automations screen against the settings file: adding, editing,
// switching and deleting, each saved at once.

#include "ui/settings/AutomationEditorDialog.h"
#include "ui/settings/AutomationRow.h"
#include "ui/settings/AutomationsView.h"

#include "ui/QtTestEnvironment.h"
#include "ui/UiTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace quillmere::testing {
namespace {

// Parses the settings file the harness's configuration writes and returns its "automations" value,
// so each check reads what was actually saved rather than the view's in-memory state.
nlohmann::json storedAutomations(const AppHarness& harness) {
    std::ifstream in(harness.config.storageURL());
    return nlohmann::json::parse(in)["automations"];
}

// The view is built from harness.config, so harness must stay declared before view: members are
// constructed in declaration order.
struct AutomationsViewTest : ::testing::Test {
    // Rows are rebuilt on the next turn of the event loop.
    void settle() { QApplication::processEvents(); }
    // Answers the open question with Delete.
    void confirmDeletion() {
        // An ASSERT inside this void helper only returns from the helper, so a missing dialog
        // fails the test without stopping the caller's remaining steps.
        QMessageBox* question = view.deleteConfirmation();
        ASSERT_NE(question, nullptr);
        // Delete is found by its destructive role, not by its text or position among the buttons.
        for (QAbstractButton* button : question->buttons()) {
            if (question->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
        }
        // The deletion rebuilds the rows on a later turn of the event loop, so callers can check
        // rows() straight after this returns.
        settle();
    }
    // The static_cast relies on every entry of rows() being an AutomationRow; at() throws on an
    // index past the end.
    AutomationRow* row(size_t index) { return static_cast<AutomationRow*>(view.rows().at(index)); }
    // Fills the editor as a user would and presses Save. The trigger is set by combo index;
    // another test shows that index 0 is Meeting Started.
    void add(const std::string& name, const std::string& command, int triggerIndex = 1) {
        view.addButton()->click();
        AutomationEditorDialog* editor = view.editor();
        editor->nameField()->setText(QString::fromStdString(name));
        editor->triggerPicker()->setCurrentIndex(triggerIndex);
        editor->commandField()->setPlainText(QString::fromStdString(command));
        editor->saveButton()->click();
        settle();
    }

    AppHarness harness;
    AutomationsView view{harness.config};
};

// A fresh harness holds no automations, so the view opens on its empty state with no rows.
TEST_F(AutomationsViewTest, EmptyListShowsTheEmptyState) {
    EXPECT_TRUE(view.isShowingEmptyState());
    EXPECT_TRUE(view.rows().empty());
}

TEST_F(AutomationsViewTest, AddNeedsACommandAndAnUnnamedOneIsUntitledUnderMeetingCompleted) {
    view.addButton()->click();
    AutomationEditorDialog* editor = view.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle().toStdString(), "New Automation");
    EXPECT_EQ(editor->saveButton()->text().toStdString(), "Add");
    EXPECT_EQ(editor->triggerPicker()->currentText().toStdString(), "Meeting Completed");
    // Save stays disabled while the command is empty. A single space enables it, so the check is
    // not made on trimmed text.
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    editor->commandField()->setPlainText(QStringLiteral(" "));
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    editor->saveButton()->click();
    settle();

    EXPECT_FALSE(view.isShowingEmptyState());
    ASSERT_EQ(view.rows().size(), 1u);
    // An empty name is shown as "Untitled" in the row but saved as an empty string.
    EXPECT_EQ(row(0)->nameLabel()->text().toStdString(), "Untitled");
    const auto stored = storedAutomations(harness);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["name"], "");
    EXPECT_EQ(stored[0]["command"], " ");  // as typed
    EXPECT_EQ(stored[0]["trigger"], "meeting_completed");
    EXPECT_EQ(stored[0]["isEnabled"], true);
}

TEST_F(AutomationsViewTest, CancelChangesNothing) {
    view.addButton()->click();
    view.editor()->commandField()->setPlainText(QStringLiteral("echo hi"));
    view.editor()->cancelButton()->click();
    settle();
    // Cancel discards the typed command, so even the in-memory list stays empty.
    EXPECT_TRUE(harness.config.automations.get().empty());
}

// Archive is added with trigger index 1 before Do not disturb with index 0.
TEST_F(AutomationsViewTest, RowsAreGroupedByTriggerInTriggerOrder) {
    add("Archive", "cp \"$TRANSCRIPT_PATH\" ~/Archive/", 1);
    add("Do not disturb", "dnd on", 0);
    ASSERT_EQ(view.rows().size(), 2u);
    // Meeting Started first, although it was added second.
    EXPECT_EQ(row(0)->nameLabel()->text().toStdString(), "Do not disturb");
    EXPECT_EQ(row(1)->nameLabel()->text().toStdString(), "Archive");
    // The saved list keeps insertion order even though the rows are sorted by trigger.
    EXPECT_EQ(storedAutomations(harness)[0]["name"], "Archive");
}

TEST_F(AutomationsViewTest, SwitchAndContextMenuBothPersistAtOnce) {
    add("Archive", "cp a b");
    // The switch turns the automation off and writes the file without any Save step.
    row(0)->enabledSwitch()->click();
    settle();
    EXPECT_EQ(storedAutomations(harness)[0]["isEnabled"], false);

    QMenu* menu = row(0)->makeContextMenu();
    std::vector<std::string> items;
    for (QAction* action : menu->actions())
        items.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    // The second item reads "Enable" because the automation is now disabled; a separator sits
    // between it and Delete.
    EXPECT_EQ(items, (std::vector<std::string>{"Edit...", "Enable", "---", "Delete"}));
    menu->actions()[1]->trigger();
    settle();
    EXPECT_EQ(storedAutomations(harness)[0]["isEnabled"], true);

    // Index 3 is Delete, because the separator takes index 2; nothing is removed until the
    // confirmation is answered.
    row(0)->makeContextMenu()->actions()[3]->trigger();
    confirmDeletion();
    EXPECT_TRUE(storedAutomations(harness).empty());
    EXPECT_TRUE(view.isShowingEmptyState());
}

TEST_F(AutomationsViewTest, EditAndDeleteAreVisibleOnEachRowAndACutCommandEndsInAnEllipsis) {
    // The view is shown at a fixed width, so layout, visibility and elision of the long command
    // are real.
    view.resize(520, 400);
    view.show();
    const std::string longCommand =
        "notify-team --channel meetings --file \"$TRANSCRIPT_PATH\" --title \"$MEETING_TITLE\" --verbose --retry 3";
    add("Post notes", longCommand);
    add("Archive", "cp \"$TRANSCRIPT_PATH\" ~/Archive/");
    ASSERT_EQ(view.rows().size(), 2u);
    AutomationRow* first = row(0);
    QApplication::processEvents();
    EXPECT_TRUE(first->editButton()->isVisible());
    EXPECT_TRUE(first->deleteButton()->isVisible());
    // The delete button must be neither autoDefault nor default.
    EXPECT_FALSE(first->deleteButton()->autoDefault());
    EXPECT_FALSE(first->deleteButton()->isDefault());
    // The label elides the long command with a trailing ellipsis, while the tooltip keeps the full
    // text.
    EXPECT_TRUE(first->commandLabel()->text().endsWith(QStringLiteral("…")))
        << first->commandLabel()->text().toStdString();
    EXPECT_EQ(first->commandLabel()->toolTip().toStdString(), longCommand);

    first->editButton()->click();
    ASSERT_NE(view.editor(), nullptr);
    EXPECT_EQ(view.editor()->nameField()->text().toStdString(), "Post notes");
    // reject() closes the editor without saving.
    view.editor()->reject();

    // Nothing goes before the user says so: Cancel keeps it.
    first->deleteButton()->click();
    ASSERT_NE(view.deleteConfirmation(), nullptr);
    // Cancel is the confirmation's default button, and pressing it leaves both automations stored.
    EXPECT_EQ(view.deleteConfirmation()->defaultButton(), view.deleteConfirmation()->button(QMessageBox::Cancel));
    view.deleteConfirmation()->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_EQ(storedAutomations(harness).size(), 2u);

    // The row is fetched again, because the rows may have been rebuilt since first was taken.
    row(0)->deleteButton()->click();
    confirmDeletion();
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(row(0)->nameLabel()->text().toStdString(), "Archive");
    EXPECT_EQ(storedAutomations(harness).size(), 1u);
}

TEST_F(AutomationsViewTest, EditingTheTriggerMovesTheRowButKeepsTheStoredOrder) {
    add("First", "one");
    add("Second", "two");
    // Passing a stored automation opens the editor in edit mode, titled "Edit Automation" with a
    // "Save" button.
    view.openEditor(harness.config.automations.get()[1]);
    AutomationEditorDialog* editor = view.editor();
    EXPECT_EQ(editor->windowTitle().toStdString(), "Edit Automation");
    EXPECT_EQ(editor->saveButton()->text().toStdString(), "Save");
    editor->triggerPicker()->setCurrentIndex(0);  // Meeting Started
    editor->commandField()->setPlainText(QStringLiteral("two\nthree"));
    editor->saveButton()->click();
    settle();

    // Moving the trigger to Meeting Started puts Second in the first row.
    EXPECT_EQ(row(0)->nameLabel()->text().toStdString(), "Second");
    // A multi-line command shows only its first line in the row.
    EXPECT_EQ(row(0)->commandLabel()->text().toStdString(), "two");  // first line only
    const auto stored = storedAutomations(harness);
    ASSERT_EQ(stored.size(), 2u);
    // In the file, Second stays at index 1; only the view's grouping moved it.
    EXPECT_EQ(stored[1]["name"], "Second");
    EXPECT_EQ(stored[1]["trigger"], "meeting_started");
    EXPECT_EQ(stored[1]["command"], "two\nthree");

    // Read back by a fresh settings object, as at the next start.
    MeetingConfiguration reread(
        SettingsLocations{harness.config.storageURL(), harness.folder.path() / "d.json", harness.folder.path() / "t"});
    // A second configuration reads the same storage file, with fresh paths for its other two
    // locations. It returns an equal list, so everything edited was persisted.
    EXPECT_EQ(reread.automations.get(), harness.config.automations.get());
}

}  // namespace
}  // namespace quillmere::testing

#pragma once

// Buttons that look like what they do: the primary action of a view filled in
// the desktop's accent (highlight) colour, a destructive one in red text and
// never the default button, so Return never deletes. Both are real push
// buttons, with the style's frame, focus and keyboard behaviour.

#include <QPushButton>

class QAction;
class QToolBar;

namespace quillmere {

enum class ButtonKind { normal, primary, destructive };

// Gives `button` the look of `kind`; follows the palette when it changes.
void setButtonKind(QPushButton* button, ButtonKind kind);
QPushButton* pushButton(const QString& text, ButtonKind kind, QWidget* parent);

// A push button in `toolbar` that stands for `action`: it shows the action's
// text, icon, tool tip and enabled state, triggers it when clicked, and the
// toolbar shows it only while the action is visible. The action keeps its
// shortcut and stays the one place the command lives.
QPushButton* addActionButton(QToolBar& toolbar, QAction* action, ButtonKind kind);

}  // namespace quillmere

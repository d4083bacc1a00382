/*
 * Colours push buttons by kind. setButtonKind stores the kind as a dynamic property on the button,
 * attaches a ButtonKindFollower on the first call, and applies the palette. The follower applies
 * it again when the application palette or the button's parent changes. applyKind always starts
 * from the parent's palette, so an earlier tint of the button is never built upon. addActionButton
 * keeps a toolbar push button in step with a QAction.
 */
#include "ui/widgets/Buttons.h"

#include "ui/widgets/ViewStyle.h"

#include <QAction>
#include <QEvent>
#include <QToolBar>

namespace quillmere {
namespace {

constexpr const char* kKindProperty = "buttonKind";

void applyKind(QPushButton* button) {
    // A button with no property reads 0, which is ButtonKind::normal, the first enumerator.
    const auto kind = static_cast<ButtonKind>(button->property(kKindProperty).toInt());
    // Colours from the surroundings: the button's own are ours.
    const QPalette around = button->parentWidget() != nullptr ? button->parentWidget()->palette() : QPalette();
    QPalette palette = around;
    switch (kind) {
    // A normal button just takes the parent's palette.
    case ButtonKind::normal: break;
    case ButtonKind::primary: {
        const QColor fill = around.color(QPalette::Highlight);
        const QColor text = readableOn(around.color(QPalette::HighlightedText), fill);
        // Only the Active and Inactive groups are changed, so Disabled keeps the surrounding
        // colours.
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Button, fill);
            palette.setColor(group, QPalette::ButtonText, text);
        }
        break;
    }
    case ButtonKind::destructive: {
        // Styles paint a button lighter than its palette colour (Fusion's
        // gradient runs up to about 40 % lighter): read on that lighter fill,
        // which keeps dark text on a light button readable all the more.
        const QColor text = readableOn(tintColour(Tint::red, around, around.color(QPalette::Button)),
                                       around.color(QPalette::Button).lighter(140), 4.6);
        for (auto group : {QPalette::Active, QPalette::Inactive}) palette.setColor(group, QPalette::ButtonText, text);
        break;
    }
    }
    button->setPalette(palette);
}

class ButtonKindFollower final : public QObject {
public:
    // The follower is parented to the button and dies with it. Its filter returns false, so the
    // events still reach the button.
    explicit ButtonKindFollower(QPushButton* button) : QObject(button) { button->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // ParentChange matters because applyKind reads the parent's palette.
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ParentChange) {
            if (auto* button = qobject_cast<QPushButton*>(watched)) applyKind(button);
        }
        return false;
    }
};

}  // namespace

void setButtonKind(QPushButton* button, ButtonKind kind) {
    // The property is unset only before the first call, so repeated calls never stack followers.
    const bool first = !button->property(kKindProperty).isValid();
    button->setProperty(kKindProperty, static_cast<int>(kind));
    if (kind == ButtonKind::destructive) {
        // Return must never confirm a deletion.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    if (first) new ButtonKindFollower(button);
    applyKind(button);
}

QPushButton* pushButton(const QString& text, ButtonKind kind, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    setButtonKind(button, kind);
    return button;
}

QPushButton* addActionButton(QToolBar& toolbar, QAction* action, ButtonKind kind) {
    auto* button = new QPushButton(&toolbar);
    // With auto-default off, the button does not become the default button when it takes focus.
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    setButtonKind(button, kind);
    QAction* item = toolbar.addWidget(button);
    // Copies the action's state to the button. Visibility goes through the toolbar's item, because
    // QToolBar shows and hides an added widget through its QAction.
    const auto mirror = [button, action, item] {
        button->setText(action->text());
        button->setIcon(action->icon());
        button->setToolTip(action->toolTip());
        button->setAccessibleName(action->text());
        button->setEnabled(action->isEnabled());
        item->setVisible(action->isVisible());
    };
    // With the button as the connection context, these connections end when the button is
    // destroyed.
    QObject::connect(action, &QAction::changed, button, mirror);
    QObject::connect(action, &QAction::visibleChanged, button, mirror);
    QObject::connect(action, &QAction::enabledChanged, button, mirror);
    // A click triggers the action, so the action's own handlers run just as they do for its
    // shortcut.
    QObject::connect(button, &QPushButton::clicked, action, [action] { action->trigger(); });
    // Called once so the button starts out in step with the action.
    mirror();
    return button;
}

}  // namespace quillmere

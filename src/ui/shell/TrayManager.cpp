/*
 * Owns the tray icon and its context menu, and routes the menu's choices to the application. The
 * menu is rebuilt from a fresh StatusMenuContext each time it is about to show. buildStatusMenu
 * turns that context into entries, and addEntries turns the entries into actions, submenus and
 * exclusive groups, connecting each enabled action to trigger with its entry. The icon's look
 * comes from a StatusIconAnimator, which calls show with each new appearance. show prefers the
 * desktop theme's idle icon and otherwise draws the named symbol in the appearance's tint and
 * opacity.
 */
#include "ui/shell/TrayManager.h"

#include "app/AppState.h"
#include "app/Navigation.h"
#include "app/RecordingCoordinator.h"
#include "presenters/GlobalShortcuts.h"
#include "recorder/AudioDeviceService.h"
#include "settings/MeetingConfiguration.h"
#include "ui/widgets/SymbolIcons.h"
#include "updates/UpdateService.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QWidgetAction>

namespace quillmere {
namespace {

// Tint::none returns an invalid QColor, the same value addEntries passes for icons that have no
// fixed colour.
QColor tintColour(StatusIconAppearance::Tint tint) {
    switch (tint) {
    case StatusIconAppearance::Tint::red: return QColor(0xe0, 0x1b, 0x24);
    case StatusIconAppearance::Tint::orange: return QColor(0xf5, 0x79, 0x00);
    case StatusIconAppearance::Tint::none: break;
    }
    return {};
}

// The idle icon as the desktop's icon theme has it: a symbolic icon, which
// the tray host draws in the panel's own text colour (light on a dark panel).
// Installed with the application; a build run in place uses the bundled
// symbol in the palette's text colour instead.
constexpr const char* kIdleThemeIcon = "com.quillmere.Quillmere-symbolic";

// A binding as the user reads it ("Super+Shift+R") as Qt's key sequence, which
// calls the logo key Meta. The tray host's menu protocol names it Super again.
QKeySequence keySequence(const std::string& binding) {
    // For example, "Super+Shift+R" becomes "Meta+Shift+R", which PortableText parses; every
    // occurrence of "Super" is replaced.
    QString text = QString::fromStdString(binding);
    text.replace(QStringLiteral("Super"), QStringLiteral("Meta"));
    return QKeySequence::fromString(text, QKeySequence::PortableText);
}

// The spinner line shown while a speech model downloads.
QWidget* modelLoadingView(const QString& text) {
    // Created without a parent; the QWidgetAction that takes it as its default widget takes
    // ownership of it.
    auto* view = new QWidget;
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(14, 4, 14, 4);
    layout->setSpacing(8);
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);  // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    spinner->setAccessibleName(QStringLiteral("Loading"));
    auto* label = new QLabel(text);
    // The disabled label is drawn greyed, like a disabled menu item.
    label->setEnabled(false);
    layout->addWidget(spinner);
    layout->addWidget(label, 1);
    view->setMinimumWidth(250);
    view->setAccessibleName(text);
    return view;
}

}  // namespace

TrayManager::TrayManager(Services services)
    : services_(services), menu_(std::make_unique<QMenu>()), trayIcon_(std::make_unique<QSystemTrayIcon>()) {
    menu_->setAccessibleName(QStringLiteral("Quillmere"));
    trayIcon_->setContextMenu(menu_.get());
    // Rebuilding on aboutToShow keeps the devices, the recent meetings and the recording items
    // current every time the menu opens.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    // A left click (the tray host's Activate) opens the window; the menu is
    // on the other button.
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) services_.navigation.showMainWindow();
    });
    // The animator reports each new appearance through this callback, and show does the drawing.
    animator_ =
        std::make_unique<StatusIconAnimator>(services_.state, services_.models, services_.loop,
                                             [this](const StatusIconAppearance& appearance) { show(appearance); });
    // Filled once now so the menu holds entries before it is first opened.
    rebuildMenu();
    trayIcon_->show();
}

TrayManager::~TrayManager() = default;

void TrayManager::show(const StatusIconAppearance& appearance) {
    // Only a resting icon (no recording, no tint, full opacity) uses the theme icon; any recording
    // state, tint or fade draws the bundled symbol.
    const bool idle = services_.state.recordingState() == RecordingState::idle &&
                      appearance.tint == StatusIconAppearance::Tint::none && appearance.opacity >= 1.0;
    const QIcon themed = idle ? QIcon::fromTheme(QLatin1String(kIdleThemeIcon)) : QIcon();
    // QIcon::fromTheme gives a null icon when the theme lacks the name, and that case also falls
    // back to the symbol.
    trayIcon_->setIcon(!themed.isNull() ? themed
                                        : symbolIcon(QString::fromStdString(appearance.icon),
                                                     tintColour(appearance.tint), appearance.opacity));
    trayIcon_->setToolTip(QString::fromStdString(appearance.description));
}

void TrayManager::rebuildMenu() {
    StatusMenuContext context{services_.state,
                              services_.library,
                              services_.models,
                              services_.navigation,
                              services_.updates,
                              services_.config.hasCompletedOnboarding.get(),
                              {},
                              {},
                              services_.loop.wallNow(),
                              services_.formatters};
    // Without an audio device service, the context keeps an empty device list and an empty
    // selected id.
    if (services_.audioDevices != nullptr) {
        context.devices = services_.audioDevices->availableDevices();
        context.selectedDeviceUid = services_.audioDevices->selectedDeviceUID();
    }
    // clear drops the previous actions, so each build does not pile on top of the last one.
    menu_->clear();
    addEntries(*menu_, buildStatusMenu(context));
}

void TrayManager::addEntries(QMenu& menu, const std::vector<StatusMenuEntry>& entries) {
    // One exclusive group per menu for its one-of-many choices.
    QActionGroup* choices = nullptr;
    for (const auto& entry : entries) {
        const QString title = QString::fromStdString(entry.title);
        switch (entry.kind) {
        case StatusMenuEntry::Kind::separator: menu.addSeparator(); continue;
        case StatusMenuEntry::Kind::modelLoading: {
            auto* action = new QWidgetAction(&menu);
            action->setDefaultWidget(modelLoadingView(title));
            action->setText(title);
            action->setEnabled(false);
            menu.addAction(action);
            continue;
        }
        case StatusMenuEntry::Kind::submenu: {
            QMenu* submenu = menu.addMenu(title);
            submenu->setAccessibleName(title);
            if (!entry.icon.empty()) submenu->setIcon(symbolIcon(QString::fromStdString(entry.icon)));
            addEntries(*submenu, entry.children);
            continue;
        }
        case StatusMenuEntry::Kind::item: break;
        }
        // Menus read '&' as a mnemonic marker; titles (meeting names too) mean it literally.
        QAction* action = menu.addAction(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The binding is only shown: the desktop owns the key, so the action
        // must never claim it as a window shortcut.
        action->setShortcutContext(Qt::WidgetShortcut);
        if (entry.shortcut) {
            // Without registered shortcuts, or without a binding for this one, the item shows no
            // key.
            if (auto binding = boundShortcut(shortcuts_, *entry.shortcut)) action->setShortcut(keySequence(*binding));
        }
        // The settings item shows Ctrl+, under the same widget-only context set above, so this key
        // is also only displayed.
        if (entry.settingsKey) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
        // An entry with no action is greyed out even if it is marked enabled.
        action->setEnabled(entry.enabled && entry.action != StatusMenuAction::none);
        if (entry.checkable) {
            action->setCheckable(true);
            action->setChecked(entry.checked);
            if (entry.radio) {
                if (choices == nullptr) {
                    choices = new QActionGroup(&menu);
                    choices->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
                }
                choices->addAction(action);
            }
        }
        if (!entry.icon.empty()) {
            // Only the record symbol gets a fixed red; every other icon passes an invalid colour
            // to symbolIcon.
            const QColor colour = entry.icon == "record.circle.fill" ? QColor(0xe0, 0x1b, 0x24) : QColor();
            action->setIcon(symbolIcon(QString::fromStdString(entry.icon), colour));
        }
        QFont font = action->font();
        switch (entry.emphasis) {
        case StatusMenuEntry::Emphasis::bold: font.setBold(true); break;
        case StatusMenuEntry::Emphasis::prominent:
            font.setBold(true);
            // pointSizeF is -1 for a font sized in pixels, and this guard leaves such fonts at
            // their size.
            if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() + 1);
            break;
        case StatusMenuEntry::Emphasis::secondary:
            if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() - 1);
            break;
        case StatusMenuEntry::Emphasis::normal: break;
        }
        action->setFont(font);
        // Disabled items get no handler; the entry is captured by copy, so the handler does not
        // refer into the entries vector.
        if (action->isEnabled()) {
            connect(action, &QAction::triggered, this, [this, entry] { trigger(entry); });
        }
    }
}

void TrayManager::trigger(const StatusMenuEntry& entry) {
    RecordingCoordinator* coordinator = services_.coordinator;
    // trigger is public, so it checks the coordinator itself: each recording action does nothing
    // until a coordinator exists.
    switch (entry.action) {
    case StatusMenuAction::none: return;
    case StatusMenuAction::startRecording:
        if (coordinator != nullptr) coordinator->startRecording("", std::nullopt);
        return;
    case StatusMenuAction::pauseRecording:
        if (coordinator != nullptr) coordinator->pauseRecording();
        return;
    case StatusMenuAction::resumeRecording:
        if (coordinator != nullptr) coordinator->resumeRecording();
        return;
    case StatusMenuAction::stopRecording:
        if (coordinator != nullptr) coordinator->stopRecording();
        return;
    case StatusMenuAction::showMainWindow: services_.navigation.showMainWindow(); return;
    case StatusMenuAction::quit:
        if (services_.quit) services_.quit();
        return;
    case StatusMenuAction::openSettings: services_.navigation.showSettings(); return;
    case StatusMenuAction::checkForUpdates:
        if (services_.updates != nullptr) services_.updates->checkForUpdates();
        return;
    case StatusMenuAction::selectMicDevice:
        // The device goes to the running service when there is one, and into the configuration in
        // either case.
        if (services_.audioDevices != nullptr) services_.audioDevices->setSelectedDeviceUID(entry.deviceUid);
        services_.config.selectedMicDeviceUID.set(entry.deviceUid);  // saves the settings
        return;
    case StatusMenuAction::openRecentMeeting:
        // An entry without a meeting id does nothing.
        if (!entry.meetingId) return;
        // The destination is selected before the window is shown, so the window opens on that
        // meeting rather than on the previous selection.
        services_.navigation.setSelectedDestination(SidebarDestination::meeting(*entry.meetingId));
        services_.navigation.showMainWindow();
        return;
    }
}

}  // namespace quillmere

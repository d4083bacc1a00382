/*
 * Starts the program on a desktop: it sets up Qt, builds the window controller, the shell
 * callbacks, the tray and the global shortcuts around one Application core, runs the Qt event loop
 * and then tears everything down. The core is created after the window controller and the shell
 * callbacks. Those lambdas capture core by reference and dereference it only when they are called
 * later. The window controller's services factory reads core and shortcuts in the same deferred
 * way. When no system tray is available, closing the window asks the background portal whether the
 * program may keep running, and a refusal quits.
 */
#include "ui/shell/DesktopApplication.h"

#include "app/AppState.h"
#include "app/Application.h"
#include "app/Navigation.h"
#include "app/SummaryQueue.h"
#include "detection/NotificationService.h"
#include "library/MeetingLibrary.h"
#include "model/DateFormatters.h"
#include "platform/Log.h"
#include "platform/TerminationSignals.h"
#include "platform/Version.h"
#include "presenters/ShortcutActions.h"
#include "presenters/ShortcutHints.h"
#include "search/SearchService.h"
#include "settings/MeetingConfiguration.h"
#include "ui/desktop/BackgroundPortal.h"
#include "ui/desktop/DesktopFileRevealer.h"
#include "ui/desktop/PortalGlobalShortcuts.h"
#include "ui/desktop/QtMainLoop.h"
#include "ui/desktop/X11GlobalShortcuts.h"
#include "ui/shell/TrayManager.h"
#include "ui/shell/WindowController.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/ViewStyle.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QSessionManager>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <utility>

namespace quillmere {
namespace {

// The function-local static is built on first use and shared by every call in this file.
const Logger& appLog() {
    static const Logger log("AppState");
    return log;
}

// The desktop's sound settings: the first of the usual programs that is
// installed. The list is fixed; nothing from outside picks the command.
void openSoundSettings() {
    const std::vector<QStringList> candidates = {
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
        {QStringLiteral("pavucontrol")},
        {QStringLiteral("pavucontrol-qt")},
    };
    // In each candidate, the first element is the program looked up on PATH and the rest are its
    // arguments. The first candidate that is found and starts detached wins; for example, without
    // gnome-control-center but with systemsettings, systemsettings runs with kcm_pulseaudio.
    for (const auto& candidate : candidates) {
        const QString program = QStandardPaths::findExecutable(candidate.first());
        if (program.isEmpty()) continue;
        if (QProcess::startDetached(program, candidate.mid(1))) return;
    }
    // Reached only when no candidate was found or none of them started.
    appLog().info("No sound settings program found (gnome-control-center, systemsettings, pavucontrol)");
}

}  // namespace

bool hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as absent: an empty DISPLAY with WAYLAND_DISPLAY
    // unset gives false.
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

int runDesktop(int argc, char** argv, ApplicationOptions options) {
    // Measures the time until the tray is shown, which is logged further down.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QApplication::setDesktopFileName(QStringLiteral("com.quillmere.Quillmere"));

    // SIGTERM (the session ending) and SIGINT quit like the Quit item. The
    // mask is set before Qt starts its own threads, so that they inherit it.
    QtMainLoop loop;
    // Declared before the signal handler so the handler can capture it. It stays null until the
    // core is built, so a signal that arrives earlier does nothing.
    std::unique_ptr<Application> core;
    auto signals = TerminationSignals::start(loop, [&core](int signal) {
        if (core) core->requestShutdown(signal);
    });
    // A failure is only logged; startup goes on without the signal handling.
    if (!signals) appLog().error("Cannot listen for termination signals: {}", signals.error());

    QApplication application(argc, argv);
    // Closing the last window must not end exec; the program ends only through requestQuit or the
    // shell's quit callback.
    QApplication::setQuitOnLastWindowClosed(false);
    keepPlaceholdersReadable();
    FocusRing::install();
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.quillmere.Quillmere")));
    const std::filesystem::path geometryFile = options.paths.configDir / "window.ini";
    const DateFormatters formatters = DateFormatters::fromEnvironment();
    DesktopFileRevealer revealer;

    // Created in this order; the window controller needs the state, the
    // state the controller, so the controller asks for its services late.
    std::unique_ptr<GlobalShortcuts> shortcuts;
    std::unique_ptr<TrayManager> tray;
    // This factory captures everything by reference, so it requires core to exist by the time the
    // controller calls it. The shortcuts getter returns whatever shortcuts holds at the moment it
    // is asked, which is null before afterStartUp has run or when no backend exists.
    WindowController windowController(geometryFile, [&]() {
        core->library().loadRecentMeetingsIfNeeded();
        const SettingsView::Services settings{
            GeneralSettingsTab::Services{core->speechModels(),
                                         core->config(),
                                         {},
                                         &core->models(),
                                         &core->permissions(),
                                         &core->corrections(),
                                         {},
                                         [&core](const std::string& model) { return core->measuredModelSpeed(model); },
                                         [&core] { return core->summaries().hasModel(); },
                                         &core->summaryModels()},
            core->state(),
            &core->audioDevices(),
            &core->updates(),
            {},
            &loop,
            &core->microphone(),
            [&shortcuts]() -> const GlobalShortcuts* { return shortcuts.get(); }};
        const DetailArea::Services detail{core->state(),
                                          core->transcript(),
                                          core->navigation(),
                                          loop,
                                          formatters,
                                          core->library(),
                                          core->speechModels(),
                                          core->onboarding(),
                                          core->config(),
                                          &core->coordinator(),
                                          settings,
                                          [](const Meeting& meeting) {
                                              // A meeting without an output file opens nothing.
                                              if (meeting.outputPath) {
                                                  QDesktopServices::openUrl(QUrl::fromLocalFile(
                                                      QString::fromStdString(meeting.outputPath->string())));
                                              }
                                          },
                                          &core->summaries()};
        return MainWindow::Services{
            detail, &core->userDefaults(), [&] { return core->library().isLoading(); }, [&] { core->requestQuit(); },
            {},     &core->search()};
    });

    ApplicationShell shell;
    shell.presentation = &windowController;
    shell.revealer = &revealer;
    // Makes exec return with the given status, after which the teardown below runs.
    shell.quit = [](int status) { QCoreApplication::exit(status); };
    shell.openSoundSettings = &openSoundSettings;
    shell.openUrl = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    // Does nothing until the tray exists, or when the desktop has no system tray.
    shell.announceUpdate = [&tray](const std::string& version) {
        if (tray && QSystemTrayIcon::isSystemTrayAvailable()) {
            tray->trayIcon().showMessage(QStringLiteral("Update Available"),
                                         QStringLiteral("Quillmere %1 is out. Open Settings › About to get it.")
                                             .arg(QString::fromStdString(version)));
        }
    };
    shell.beforeModelsLoad = [&] {
        Navigation& navigation = core->navigation();
        // Only a user who has not completed onboarding gets the window shown with the first-run
        // sheet before the models load.
        if (!core->config().hasCompletedOnboarding.get()) {
            navigation.setShowingOnboarding(true);
            navigation.showMainWindow();
        }
    };
    shell.afterStartUp = [&] {
        AppState& state = core->state();
        // The portal first: it works on Wayland too and lets the user rebind
        // the keys; the X11 grab only where there is no portal.
        std::string_view backend = "the desktop portal";
        // Assigned to the outer pointer because the settings page, the tray and the background
        // notification's hint all read it later.
        shortcuts = PortalGlobalShortcuts::create(loop);
        if (!shortcuts) {
            backend = "X11 key grabs (no shortcuts portal)";
            shortcuts = X11GlobalShortcuts::create(loop);
        }
        if (!shortcuts) {
            appLog().info("Global shortcuts unavailable: no shortcuts portal and no X11 display");
            // With no backend, the tray is never given any shortcuts.
            return;
        }
        appLog().info("Global shortcuts through {}", backend);
        // core is captured by reference and dereferenced each time a shortcut is pressed.
        shortcuts->registerAll([&state, &core](ShortcutName name) {
            runShortcut(name, state, core->speechModels(), core->navigation(), &core->coordinator());
        });
        if (tray) tray->setShortcuts(shortcuts.get());
    };

    // Built once the shell callbacks above are complete, because they are moved into it. From here
    // on, the lambdas that capture core can dereference it.
    core = std::make_unique<Application>(loop, std::move(options), std::move(shell));
    AppState& state = core->state();
    Navigation& navigation = core->navigation();
    // Without a tray (GNOME by default) the application keeps running when
    // its window closes, so that detection and automations go on: the
    // desktop's background portal is asked (it may ask the user), and a
    // notification says how to get the window back. Only a desktop that
    // refuses makes closing the window quit.
    BackgroundPortal background;
    bool toldRunningInBackground = false;
    // Navigation is always told about the close first. With a system tray, the handler stops
    // there.
    windowController.onWindowClose = [&] {
        navigation.windowClosed();
        if (QSystemTrayIcon::isSystemTrayAvailable()) return;
        background.request(
            QStringLiteral("Quillmere detects and records meetings while its window is closed"),
            [&](BackgroundPortal::Answer answer) {
                if (navigation.isWindowVisible()) return;  // opened again meanwhile
                if (answer == BackgroundPortal::Answer::refused) {
                    appLog().info("The desktop does not let Quillmere run in the background: quitting");
                    core->requestQuit();
                    return;
                }
                // std::exchange returns the old value of the flag, so the notification is sent at
                // most once per run, on the first close that the desktop allows.
                if (std::exchange(toldRunningInBackground, true)) return;
                core->notifications().sendRunningInBackgroundNotification(returnToWindowHint(shortcuts.get()));
            });
    };

    // Checked once here for the startup decision; the close handler checks again on every close.
    const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
    if (!hasTray) {
        appLog().info("No system tray on this desktop: showing the window; Quillmere keeps running when it closes");
    }
    // Built whether or not a system tray exists; the update announcement checks availability
    // itself.
    tray = std::make_unique<TrayManager>(TrayManager::Services{
        state, core->library(), core->speechModels(), navigation, loop, core->config(), formatters,
        &core->audioDevices(), &core->coordinator(), &core->updates(), [&core] { core->requestQuit(); }});
    appLog().info("Tray icon shown {} ms after start", static_cast<std::int64_t>(sinceStart.elapsed()));

    // Logging out asks the application to quit like the Quit item.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application,
                     [&core](QSessionManager&) { core->requestQuit(); });

    core->start();
    // Without a tray, the window is the only way in, so it is shown right after the core starts.
    if (!hasTray) navigation.showMainWindow();
    const int status = application.exec();
    // The window and the tray go before the state they read; closing the
    // window now asks nobody about the background.
    windowController.onWindowClose = [&navigation] { navigation.windowClosed(); };
    // Torn down in reverse dependency order: the window and the tray read the core's state, the
    // shortcuts call into the core, and the core goes last.
    windowController.destroyWindow();
    tray.reset();
    shortcuts.reset();
    core.reset();
    return status;
}

}  // namespace quillmere

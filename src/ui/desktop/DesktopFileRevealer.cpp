/*
 * Shows a file to the user, preferring the file manager's ShowItems call over the session bus and
 * falling back to opening the file's folder. The constructor defaults the fallback to
 * QDesktopServices::openUrl. The call is asynchronous, and only an error reply, a timeout
 * included, leads to the fallback.
 */
#include "ui/desktop/DesktopFileRevealer.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>

namespace quillmere {
namespace {

const Logger& revealLog() {
    static const Logger log("AppState");
    return log;
}

}  // namespace

DesktopFileRevealer::DesktopFileRevealer(OpenFolder openFolder, QDBusConnection bus, QObject* parent)
    : QObject(parent), openFolder_(std::move(openFolder)), bus_(std::move(bus)) {
    // An empty callback from the caller is replaced, so openFolder_ can always be called.
    if (!openFolder_) openFolder_ = [](const QUrl& folder) { QDesktopServices::openUrl(folder); };
}

void DesktopFileRevealer::reveal(const std::filesystem::path& file) {
    const QUrl fileUrl = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    const QUrl folderUrl = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
    if (!bus_.isConnected()) {
        openFolder_(folderUrl);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a second string, left empty here.
    call << QStringList{fileUrl.toString()} << QString();
    // A file manager started by the bus can take a few seconds to answer.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 10'000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folderUrl] {
        watcher->deleteLater();
        const QDBusPendingReply<> reply = *watcher;
        // Any successful reply needs nothing more; only errors fall through to opening the folder.
        if (!reply.isError()) return;
        revealLog().info("No file manager showed the file ({}); opening its folder",
                         reply.error().name().toStdString());
        openFolder_(folderUrl);
    });
}

}  // namespace quillmere

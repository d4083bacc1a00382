#pragma once

// Shows a file selected in the desktop's file manager through the
// org.freedesktop.FileManager1 ShowItems call on the session bus (Files,
// Dolphin, Nemo, Caja, Thunar and others implement it). The call does not
// block; when there is no session bus, no file manager answers, or the call
// fails, the file's folder is opened with the desktop's default application
// instead (xdg-open, or the portal inside a sandbox).

#include "app/AppState.h"

#include <QDBusConnection>
#include <QObject>
#include <QUrl>

#include <functional>

namespace quillmere {

class DesktopFileRevealer final : public QObject, public FileRevealer {
public:
    using OpenFolder = std::function<void(const QUrl& folder)>;

    // `openFolder` is the fallback; by default QDesktopServices::openUrl.
    explicit DesktopFileRevealer(OpenFolder openFolder = {}, QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);

    void reveal(const std::filesystem::path& file) override;

private:
    OpenFolder openFolder_;
    QDBusConnection bus_;
};

}  // namespace quillmere

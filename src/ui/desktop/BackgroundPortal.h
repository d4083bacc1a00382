#pragma once

// Asks the desktop to let the application run without a window, through the
// portal's Background interface (org.freedesktop.portal.Background
// RequestBackground). Desktops without a tray (GNOME) use it to tell the user
// what runs in the background, and may ask them. The answer comes
// asynchronously; a desktop without the portal answers "no portal", which
// leaves the choice to us.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace quillmere {

class BackgroundPortal final : public QObject {
    // D-Bus signals reach only slots.
    Q_OBJECT

public:
    enum class Answer { allowed, refused, noPortal };
    using Done = std::function<void(Answer)>;

    explicit BackgroundPortal(QDBusConnection bus = QDBusConnection::sessionBus());
    ~BackgroundPortal() override;

    // Asks once with `reason` (shown to the user); later calls get the same
    // answer, or wait for it with the first.
    void request(const QString& reason, Done done);

private Q_SLOTS:
    void onResponse(const QDBusMessage& message);

private:
    void answer(Answer answer);
    void listen(const QString& path);

    QDBusConnection bus_;
    bool asked_ = false;
    std::optional<Answer> answer_;
    std::vector<Done> waiting_;
    QString requestPath_;
};

}  // namespace quillmere

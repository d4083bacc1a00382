#pragma once

// The shortcuts through the desktop portal's GlobalShortcuts interface, on
// Wayland and on X11 desktops whose portal has it. The desktop owns the keys:
// it is told the combinations we would like, may ask the user, and answers
// with what it bound; the user can rebind them later in the desktop's
// settings. Every step is asynchronous, so bindings appear once the portal has
// answered. A refusal, a D-Bus error or a portal that never answers is logged
// once and leaves the shortcuts unbound; nothing of it is fatal.

#include "platform/MainLoop.h"
#include "presenters/GlobalShortcuts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>

namespace quillmere {

class PortalGlobalShortcuts final : public QObject, public GlobalShortcuts {
    // D-Bus signals reach only slots, so this one class goes through moc.
    Q_OBJECT

public:
    // None when `bus` has no desktop portal with the GlobalShortcuts interface.
    // Asks the portal once, blocking for at most a few seconds (the bus may
    // have to start the portal first).
    static std::unique_ptr<PortalGlobalShortcuts> create(MainLoop& loop,
                                                         QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalGlobalShortcuts() override;

    // Opens the session and asks for the four shortcuts the first time; later
    // calls only replace the handler (the portal binds once per session).
    void registerAll(Handler handler) override;
    // The portal's description of the trigger ("Super+Shift+R" or whatever the
    // desktop writes), none while unbound or before the portal has answered.
    std::optional<std::string> binding(ShortcutName name) const override;

    // The default combination in the portal's trigger syntax: "LOGO+SHIFT+r".
    static QString preferredTrigger(ShortcutName name);

private Q_SLOTS:
    void onResponse(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);

private:
    using Answer = std::function<void(const QVariantMap& results)>;

    PortalGlobalShortcuts(MainLoop& loop, QDBusConnection bus);
    // Calls `method` on the portal with `arguments` and an options dictionary
    // carrying a fresh handle token; `answered` gets the Response's results
    // when its code is 0.
    void request(const QString& method, QList<QVariant> arguments, QVariantMap options, Answer answered);
    void followRequest(const QString& path);
    void createSession();
    void bindShortcuts(const QString& sessionPath);
    void bound(const QVariantMap& results);
    void updateBindings(const QVariant& shortcuts);
    // Logs `why` once, forgets every binding and closes the session.
    void fail(const std::string& why);
    void closeSession();

    MainLoop& loop_;
    QDBusConnection bus_;
    Handler handler_;
    bool started_ = false;
    bool failed_ = false;
    QString requestPath_;  // the Request whose Response we wait for
    QString requestMethod_;
    Answer answered_;
    QString sessionPath_;
    ScopedTimer sessionDeadline_;
    std::map<ShortcutName, std::string> bindings_;
};

}  // namespace quillmere

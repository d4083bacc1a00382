#pragma once

// What every client of the desktop portal needs: where it answers, the
// tokens of its requests and the paths their objects will have.

#include <QDBusConnection>
#include <QLatin1String>
#include <QString>

namespace quillmere::portal {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// A token for a Request or Session handle. Tokens only need to be unique per
// connection: the portal puts the sender's name into every path.
QString nextToken();

// Where the portal puts the Request or Session object made with `token`
// ("request" or "session"): its documented path, known before the call so
// that the Response cannot come before we listen.
QString objectPath(const QDBusConnection& bus, QLatin1String kind, const QString& token);

}  // namespace quillmere::portal

/*
 * Makes request tokens unique within the process and predicts the object paths the portal gives
 * them.
 */
#include "ui/desktop/Portal.h"

#include <atomic>

namespace quillmere::portal {

QString nextToken() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("quillmere%1").arg(++counter);
}

QString objectPath(const QDBusConnection& bus, QLatin1String kind, const QString& token) {
    // For example, ":1.42", "request" and token "quillmere3" give kPath +
    // "/request/1_42/quillmere3".
    QString sender = bus.baseService().mid(1);  // ":1.42" → "1_42"
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
}

}  // namespace quillmere::portal

#include "ui/widgets/SymbolIcons.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

// The icons live in this static library; its resource initialiser is only
// linked in when something calls it.
static void initialiseIconResources() { Q_INIT_RESOURCE(icons); }

namespace quillmere {

QIcon symbolIcon(const QString& name, QColor colour, double opacity) {
    static const bool initialised = (initialiseIconResources(), true);
    (void)initialised;
    QFile file(QStringLiteral(":/quillmere/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    if (!colour.isValid()) colour = QGuiApplication::palette().color(QPalette::WindowText);
    // The files are drawn in black; white parts are cut-outs and stay.
    QByteArray svg = file.readAll();
    svg.replace("#000000", colour.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QIcon icon;
    for (int size : {16, 18, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setOpacity(opacity);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace quillmere

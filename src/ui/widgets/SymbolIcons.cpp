/*
 * Turns a symbol name into an icon in one of two ways. A request with no colour and full opacity
 * goes to the desktop theme through a fixed map from bundled names to freedesktop names, provided
 * the theme has that icon. Otherwise the bundled SVG is read from the resources, its black is
 * replaced with the requested colour or the palette's text colour, and it is rendered at several
 * sizes into one icon. The resource registration runs once, on the first call.
 */
#include "ui/widgets/SymbolIcons.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

// The icons live in this static library; its resource initialiser is only
// linked in when something calls it.
static void initialiseIconResources() { Q_INIT_RESOURCE(icons); }

namespace quillmere {

namespace {

// Bundled symbol -> the icon naming specification's name for the same thing.
// Symbols without an entry (waveform, sparkles…) have no standard icon.
const QHash<QString, QString>& themeNames() {
    // Built on first use; several symbols share one theme name, for example "mic" and "mic.fill",
    // or "folder" and "folder.fill".
    static const QHash<QString, QString> names = {
        {QStringLiteral("arrow.down"), QStringLiteral("go-down")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("folder-download")},
        {QStringLiteral("bell.fill"), QStringLiteral("preferences-desktop-notification")},
        {QStringLiteral("calendar"), QStringLiteral("x-office-calendar")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next")},
        {QStringLiteral("chevron.up"), QStringLiteral("go-up")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
        {QStringLiteral("gear"), QStringLiteral("preferences-system")},
        {QStringLiteral("info.circle"), QStringLiteral("help-about")},
        {QStringLiteral("mic"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("pencil.line"), QStringLiteral("document-edit")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("record.circle"), QStringLiteral("media-record")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("audio-volume-high")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
    };
    return names;
}

}  // namespace

// QHash::value returns an empty string for a name with no entry, which symbolIcon treats as having
// no theme icon.
QString themeIconName(const QString& name) { return themeNames().value(name); }

QIcon symbolIcon(const QString& name, QColor colour, double opacity) {
    // The comma expression registers the resources once, through static initialisation, before any
    // resource file is opened.
    static const bool initialised = (initialiseIconResources(), true);
    (void)initialised;
    // A theme icon is used only when no colour and no fading were asked for, because it is
    // returned as it is, not recoloured or faded.
    if (!colour.isValid() && opacity >= 1.0) {
        const QString themed = themeIconName(name);
        if (!themed.isEmpty() && QIcon::hasThemeIcon(themed)) return QIcon::fromTheme(themed);
    }
    QFile file(QStringLiteral(":/quillmere/icons/%1.svg").arg(name));
    // A name with no bundled file gives a null icon.
    if (!file.open(QIODevice::ReadOnly)) return {};
    if (!colour.isValid()) colour = QGuiApplication::palette().color(QPalette::WindowText);
    // The files are drawn in black; white parts are cut-outs and stay.
    QByteArray svg = file.readAll();
    // Only the exact text "#000000" is replaced; for example the colour of kAccentBlue is written
    // as "#3584e4".
    svg.replace("#000000", colour.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QIcon icon;
    // One pixmap per common size, so the icon has one near any size it is drawn at; the renderer
    // scales the SVG to each square.
    for (int size : {16, 18, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // The opacity fades the whole drawing, cut-outs included.
        painter.setOpacity(opacity);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace quillmere

#pragma once

// The application's symbols. In the palette's text colour they come from the
// desktop's icon theme under their freedesktop names, so they look like the
// rest of the desktop; the bundled monochrome SVGs stand in where the theme
// has none, and are used whenever the caller asks for a tint of its own (a
// state's colour), which a theme icon cannot take.

#include <QColor>
#include <QIcon>
#include <QString>

namespace quillmere {

// `name` is a file of ui/icons without ".svg". An invalid colour means the
// palette's text colour.
QIcon symbolIcon(const QString& name, QColor colour = {}, double opacity = 1.0);

// The freedesktop icon name that stands for a bundled symbol, or an empty
// string when the naming specification has none that fits.
QString themeIconName(const QString& name);

}  // namespace quillmere

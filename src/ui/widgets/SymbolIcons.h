#pragma once

// The bundled monochrome symbols, drawn in a colour of the caller's choice so
// that they follow the theme (or carry a state's tint).

#include <QColor>
#include <QIcon>
#include <QString>

namespace quillmere {

// `name` is a file of ui/icons without ".svg". An invalid colour means the
// palette's text colour.
QIcon symbolIcon(const QString& name, QColor colour = {}, double opacity = 1.0);

}  // namespace quillmere

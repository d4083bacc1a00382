#pragma once

// The text styles and colours of the meeting views, taken from the desktop's
// font and palette so that they follow the theme: light and dark both read.

#include <QColor>
#include <QFont>
#include <QPalette>

class QFrame;
class QLabel;
class QWidget;

namespace quillmere {

// From largest to smallest; `body` is the application font.
enum class TextStyle { title2, title3, headline, body, callout, subheadline, caption, caption2 };

// `style` in the desktop's font, or in its fixed-width font.
QFont textFont(TextStyle style, bool monospaced = false);
QFont withWeight(QFont font, QFont::Weight weight);

bool isDarkPalette(const QPalette& palette);
// The text colour faded towards the background: secondary for details,
// tertiary for what matters least, faint for placeholders.
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
QColor faintText(const QPalette& palette);
// The text colour at `alpha` (backgrounds and grips).
QColor primaryAt(const QPalette& palette, double alpha);

// Named tints, each in a shade that reads on the palette's background.
enum class Tint { blue, teal, orange, green, red };
QColor tintColour(Tint tint, const QPalette& palette);

// Sets the colour a label (or any widget) draws its text in.
void setTextColour(QWidget* widget, const QColor& colour);
QLabel* styledLabel(const QString& text, TextStyle style, QWidget* parent);

// A thin horizontal line between sections.
QFrame* divider(QWidget* parent);

// How long a view's animation runs: `milliseconds`, or nothing when the
// desktop (its style) turns animations off.
int animationDuration(const QWidget* widget, int milliseconds);

}  // namespace quillmere

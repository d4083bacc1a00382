#pragma once

// The design system every view draws with: the spacing and type scales, and
// colour roles taken from the desktop's font and palette so that they follow
// the theme. Every text colour is checked against the background it sits on
// and made darker or lighter until it reads (4.5:1), in light and dark alike.

#include <QColor>
#include <QFont>
#include <QPalette>

class QFrame;
class QLabel;
class QWidget;

namespace quillmere {

// The spacing scale, in device-independent pixels: margins and gaps use these.
namespace spacing {
inline constexpr int xxs = 2;
inline constexpr int xs = 4;
inline constexpr int s = 8;
inline constexpr int m = 12;
inline constexpr int l = 16;
inline constexpr int xl = 24;
inline constexpr int xxl = 32;
}  // namespace spacing

// From largest to smallest; `body` is the application font.
enum class TextStyle { title2, title3, headline, body, callout, subheadline, caption, caption2 };

// `style` in the desktop's font, or in its fixed-width font.
QFont textFont(TextStyle style, bool monospaced = false);
QFont withWeight(QFont font, QFont::Weight weight);

bool isDarkPalette(const QPalette& palette);
// The window text colour faded towards `background` (the window's unless
// given): secondary for details, tertiary for what matters least, faint for
// placeholders. Each still reads on that background.
QColor secondaryText(const QPalette& palette, QPalette::ColorRole background = QPalette::Window);
QColor tertiaryText(const QPalette& palette, QPalette::ColorRole background = QPalette::Window);
QColor faintText(const QPalette& palette, QPalette::ColorRole background = QPalette::Window);
// `over` laid on `under` at `amount` (0..1), opaque.
QColor blendedOver(const QColor& over, const QColor& under, double amount);
// `colour` made darker or lighter until it reads on `background`.
QColor readableOn(const QColor& colour, const QColor& background, double minimum = 4.5);
double contrastBetween(const QColor& first, const QColor& second);
// The text colour at `alpha` (backgrounds and grips).
QColor primaryAt(const QPalette& palette, double alpha);

// Named tints, each in a shade that reads on the palette's window background,
// or on `background` when given (a selected row's highlight, a button).
enum class Tint { blue, teal, orange, green, red };
QColor tintColour(Tint tint, const QPalette& palette);
QColor tintColour(Tint tint, const QPalette& palette, const QColor& background);

// What a piece of text is, so that its colour follows the palette when the
// desktop's theme changes (light to dark) and the screen renderer can report
// its contrast by role.
enum class TextRole { primary, secondary, tertiary, placeholder, blue, teal, orange, green, red };
const char* textRoleName(TextRole role);
// Colours `widget`'s text for `role` against the background it sits on, and
// again whenever the application's palette changes.
void setTextRole(QWidget* widget, TextRole role);
// The role a widget was given, if any (the dynamic property "textRole").
inline constexpr const char* kTextRoleProperty = "textRole";

// Sets the colour a label (or any widget) draws its text in.
void setTextColour(QWidget* widget, const QColor& colour);
QLabel* styledLabel(const QString& text, TextStyle style, QWidget* parent);

// Keeps the application palette's placeholder colour (the hint in empty text
// fields) readable on the field's base, now and whenever the desktop's theme
// changes: dark themes often leave it near black. Call once, after the
// QApplication exists.
void keepPlaceholdersReadable();

// A thin horizontal line between sections.
QFrame* divider(QWidget* parent);

// How long a view's animation runs: `milliseconds`, or nothing when the
// desktop (its style) turns animations off.
int animationDuration(const QWidget* widget, int milliseconds);

}  // namespace quillmere

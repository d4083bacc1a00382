/*
 * Implements the design system. Font sizes are the application font scaled per TextStyle. Text
 * colours are the window text faded toward a background and then corrected to a minimum contrast
 * through withContrast. Tints are fixed shades chosen by how light the background is. A text role
 * is stored as a dynamic property, and a per-widget event filter applies it again on palette or
 * parent changes. A second filter on the application keeps the placeholder colour readable after
 * each palette change.
 */
#include "ui/widgets/ViewStyle.h"

#include "presenters/ColourContrast.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QStyle>

#include <algorithm>

namespace quillmere {
namespace {

// Multipliers of the application font's point size; with a 10 pt body, title2 is 14 pt and caption
// 8.8 pt.
double scaleOf(TextStyle style) {
    switch (style) {
    case TextStyle::title2: return 1.4;
    case TextStyle::title3: return 1.2;
    case TextStyle::headline: return 1.0;
    case TextStyle::body: return 1.0;
    case TextStyle::callout: return 0.95;
    case TextStyle::subheadline: return 0.92;
    case TextStyle::caption: return 0.88;
    case TextStyle::caption2: return 0.82;
    }
    // Reached only by values outside the enum, which then get body size.
    return 1.0;
}

// A per-channel linear mix; amount 1 gives `over`, 0 gives `under`, and alpha is dropped, so the
// result is opaque. White over black at 0.72 gives a grey of 0.72.
QColor blend(const QColor& over, const QColor& under, double amount) {
    return QColor::fromRgbF(static_cast<float>(over.redF() * amount + under.redF() * (1 - amount)),
                            static_cast<float>(over.greenF() * amount + under.greenF() * (1 - amount)),
                            static_cast<float>(over.blueF() * amount + under.blueF() * (1 - amount)));
}

Rgb toRgb(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    // QColor's red, green and blue lie in 0..255, so each fits in a byte.
    return {static_cast<std::uint8_t>(rgb.red()), static_cast<std::uint8_t>(rgb.green()),
            static_cast<std::uint8_t>(rgb.blue())};
}

QColor toQColor(Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

// Mixes the window text toward the background role's colour by `amount`, then restores contrast
// against that background; secondary uses 0.72, tertiary 0.6 and faint 0.5.
QColor fadedText(const QPalette& palette, QPalette::ColorRole background, double amount) {
    const QColor under = palette.color(background);
    return readableOn(blend(palette.color(QPalette::WindowText), under, amount), under);
}

// Recolours the widgets given a text role when the desktop's palette changes.
class TextRoleFollower final : public QObject {
public:
    // One per widget, owned by it.
    static void ensure(QWidget* widget) {
        // The property marks a widget that already has a follower, so repeated setTextRole calls
        // add no second filter.
        if (widget->property(kFollowedProperty).toBool()) return;
        widget->setProperty(kFollowedProperty, true);
        // Parented to the widget, so it is deleted with it.
        new TextRoleFollower(widget);
    }
    explicit TextRoleFollower(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    static constexpr const char* kFollowedProperty = "textRoleFollowed";

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A parent change matters because the colour is computed from the parent's palette.
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ParentChange) {
            if (auto* widget = qobject_cast<QWidget*>(watched)) apply(widget);
        }
        // Returning false lets the widget handle the event as usual.
        return false;
    }

    static void apply(QWidget* widget) {
        const QVariant stored = widget->property(kTextRoleProperty);
        if (!stored.isValid()) return;
        const auto role = static_cast<TextRole>(stored.toInt());
        // The surroundings' palette: the widget's own text colour is ours.
        const QPalette around =
            widget->parentWidget() != nullptr ? widget->parentWidget()->palette() : QApplication::palette();
        // The widget's own background role, read from its surroundings.
        const QColor background = around.color(widget->backgroundRole());
        QColor colour;
        switch (role) {
        case TextRole::primary: colour = around.color(QPalette::WindowText); break;
        case TextRole::secondary: colour = secondaryText(around, widget->backgroundRole()); break;
        case TextRole::tertiary: colour = tertiaryText(around, widget->backgroundRole()); break;
        case TextRole::placeholder: colour = faintText(around, widget->backgroundRole()); break;
        case TextRole::blue: colour = tintColour(Tint::blue, around, background); break;
        case TextRole::teal: colour = tintColour(Tint::teal, around, background); break;
        case TextRole::orange: colour = tintColour(Tint::orange, around, background); break;
        case TextRole::green: colour = tintColour(Tint::green, around, background); break;
        case TextRole::red: colour = tintColour(Tint::red, around, background); break;
        }
        // This writes the widget's own palette, which is why the colour is computed from the
        // surroundings' palette.
        setTextColour(widget, colour);
    }
};

}  // namespace

// The file-local blend made available to other files.
QColor blendedOver(const QColor& over, const QColor& under, double amount) { return blend(over, under, amount); }

QColor readableOn(const QColor& colour, const QColor& background, double minimum) {
    QColor result = toQColor(withContrast(toRgb(colour), toRgb(background), minimum));
    // withContrast works on RGB only, so the original alpha is put back.
    result.setAlpha(colour.alpha());
    return result;
}

// The ratio is computed on 8-bit RGB, so alpha plays no part.
double contrastBetween(const QColor& first, const QColor& second) { return contrastRatio(toRgb(first), toRgb(second)); }

const char* textRoleName(TextRole role) {
    switch (role) {
    case TextRole::primary: return "primary";
    case TextRole::secondary: return "secondary";
    case TextRole::tertiary: return "tertiary";
    case TextRole::placeholder: return "placeholder";
    case TextRole::blue: return "blue";
    case TextRole::teal: return "teal";
    case TextRole::orange: return "orange";
    case TextRole::green: return "green";
    case TextRole::red: return "red";
    }
    return "primary";
}

void setTextRole(QWidget* widget, TextRole role) {
    // Stored as an int; apply casts it back to TextRole.
    widget->setProperty(kTextRoleProperty, static_cast<int>(role));
    TextRoleFollower::ensure(widget);
    // Applied now, so the colour is right at once instead of only after the next palette change.
    TextRoleFollower::apply(widget);
}

QFont textFont(TextStyle style, bool monospaced) {
    const QFont base = QApplication::font();
    // The fixed-width font keeps the system's fixed family but takes the size derived from the
    // application font.
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : base;
    // Captions stay legible on desktops whose body text is already small.
    const double size = std::max(8.0, base.pointSizeF() * scaleOf(style));
    // A font set in pixels reports a point size of -1, and its size is then left untouched;
    // otherwise a 9 pt body gives a caption of 7.92, raised to 8.
    if (base.pointSizeF() > 0) font.setPointSizeF(size);
    // A headline differs from body only by weight.
    if (style == TextStyle::headline) font.setWeight(QFont::DemiBold);
    return font;
}

QFont withWeight(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

bool isDarkPalette(const QPalette& palette) {
    // Dark means the window is darker than its text, a comparison between the two colours, not a
    // fixed threshold.
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor secondaryText(const QPalette& palette, QPalette::ColorRole background) {
    return fadedText(palette, background, 0.72);
}

QColor tertiaryText(const QPalette& palette, QPalette::ColorRole background) {
    return fadedText(palette, background, 0.6);
}

QColor faintText(const QPalette& palette, QPalette::ColorRole background) {
    return fadedText(palette, background, 0.5);
}

QColor primaryAt(const QPalette& palette, double alpha) {
    QColor colour = palette.color(QPalette::WindowText);
    // No contrast correction here: the colour is only made translucent.
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QColor tintColour(Tint tint, const QPalette& palette) {
    return tintColour(tint, palette, palette.color(QPalette::Window));
}

QColor tintColour(Tint tint, const QPalette& palette, const QColor& background) {
    // The shade for the background's side (light or dark), then made to read on it.
    const bool dark = background.lightnessF() < 0.5;
    const auto readable = [&background](const QColor& colour) { return readableOn(colour, background); };
    switch (tint) {
    case Tint::blue: return readable(dark ? QColor(0x78, 0xae, 0xed) : QColor(0x1c, 0x71, 0xd8));
    case Tint::teal: return readable(dark ? QColor(0x5b, 0xc8, 0xd7) : QColor(0x1a, 0x7a, 0x8c));
    case Tint::orange: return readable(dark ? QColor(0xff, 0xa3, 0x48) : QColor(0xc6, 0x46, 0x00));
    case Tint::green: return readable(dark ? QColor(0x57, 0xe3, 0x89) : QColor(0x1f, 0x85, 0x4f));
    case Tint::red: return readable(dark ? QColor(0xf6, 0x61, 0x51) : QColor(0xc0, 0x1c, 0x28));
    }
    // Reached only by values outside the enum.
    return palette.color(QPalette::WindowText);
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    // Only the Active and Inactive groups change; the Disabled group keeps the style's colour.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        // WindowText covers labels, Text covers views and edits, ButtonText covers buttons.
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::Text, colour);
        palette.setColor(group, QPalette::ButtonText, colour);
    }
    widget->setPalette(palette);
}

QLabel* styledLabel(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(textFont(style));
    return label;
}

namespace {

void fixPlaceholderColour() {
    QPalette palette = QApplication::palette();
    bool changed = false;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor base = palette.color(group, QPalette::Base);
        const QColor current = palette.color(group, QPalette::PlaceholderText);
        // A translucent placeholder is drawn over the base: judge what shows.
        const QColor shown = blend(current, base, current.alphaF());
        // A group whose placeholder already reads at 4.5:1 is left untouched.
        if (contrastBetween(shown, base) >= 4.5) continue;
        palette.setColor(group, QPalette::PlaceholderText,
                         readableOn(blend(palette.color(group, QPalette::Text), base, 0.5), base));
        changed = true;
    }
    // setPalette sends another palette change; on the second pass every group reads, so nothing
    // changes and it stops.
    if (changed) QApplication::setPalette(palette);
}

// The keeper is found by this name, so repeated calls install only one.
const QString kPlaceholderKeeperName = QStringLiteral("placeholderKeeper");

class PlaceholderKeeper final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter on the application object sees events for every object, so it acts only on the
        // application's own palette change.
        if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
            fixPlaceholderColour();  // settles: a readable colour is left as it is
        }
        return false;
    }
};

}  // namespace

void keepPlaceholdersReadable() {
    auto* app = QCoreApplication::instance();
    // Without an application there is no palette to adjust, and nothing happens.
    if (app == nullptr) return;
    if (app->findChild<QObject*>(kPlaceholderKeeperName, Qt::FindDirectChildrenOnly) == nullptr) {
        auto* keeper = new PlaceholderKeeper(app);
        keeper->setObjectName(kPlaceholderKeeperName);
        app->installEventFilter(keeper);
    }
    // Runs now as well as on every later change.
    fixPlaceholderColour();
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    // A sunken horizontal line is drawn by the style as its separator.
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

int animationDuration(const QWidget* widget, int milliseconds) {
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // A style hint of 0 means animations are off; 200 ms then becomes 0, and any other hint
    // returns the length unchanged.
    return style->styleHint(QStyle::SH_Widget_Animation_Duration, nullptr, widget) > 0 ? milliseconds : 0;
}

}  // namespace quillmere

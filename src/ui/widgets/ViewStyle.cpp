#include "ui/widgets/ViewStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QStyle>

#include <algorithm>

namespace quillmere {
namespace {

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
    return 1.0;
}

QColor blend(const QColor& over, const QColor& under, double amount) {
    return QColor::fromRgbF(static_cast<float>(over.redF() * amount + under.redF() * (1 - amount)),
                            static_cast<float>(over.greenF() * amount + under.greenF() * (1 - amount)),
                            static_cast<float>(over.blueF() * amount + under.blueF() * (1 - amount)));
}

}  // namespace

QFont textFont(TextStyle style, bool monospaced) {
    const QFont base = QApplication::font();
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : base;
    // Captions stay legible on desktops whose body text is already small.
    const double size = std::max(8.0, base.pointSizeF() * scaleOf(style));
    if (base.pointSizeF() > 0) font.setPointSizeF(size);
    if (style == TextStyle::headline) font.setWeight(QFont::DemiBold);
    return font;
}

QFont withWeight(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

bool isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor secondaryText(const QPalette& palette) {
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.68);
}

QColor tertiaryText(const QPalette& palette) {
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.52);
}

QColor faintText(const QPalette& palette) {
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.42);
}

QColor primaryAt(const QPalette& palette, double alpha) {
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QColor tintColour(Tint tint, const QPalette& palette) {
    const bool dark = isDarkPalette(palette);
    switch (tint) {
    case Tint::blue: return dark ? QColor(0x78, 0xae, 0xed) : QColor(0x1c, 0x71, 0xd8);
    case Tint::teal: return dark ? QColor(0x5b, 0xc8, 0xd7) : QColor(0x1a, 0x7a, 0x8c);
    case Tint::orange: return dark ? QColor(0xff, 0xa3, 0x48) : QColor(0xc6, 0x46, 0x00);
    case Tint::green: return dark ? QColor(0x57, 0xe3, 0x89) : QColor(0x1f, 0x85, 0x4f);
    case Tint::red: return dark ? QColor(0xf6, 0x61, 0x51) : QColor(0xc0, 0x1c, 0x28);
    }
    return palette.color(QPalette::WindowText);
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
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

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

int animationDuration(const QWidget* widget, int milliseconds) {
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    return style->styleHint(QStyle::SH_Widget_Animation_Duration, nullptr, widget) > 0 ? milliseconds : 0;
}

}  // namespace quillmere

/*
 * Small builders for settings forms: group boxes that return their row layout through an
 * out-parameter, secondary and heading labels with scaled fonts, symbol icon labels, and a
 * progress bar paired with a percentage label, which DownloadProgress::show updates together.
 */
#include "ui/widgets/FormParts.h"

#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmere {

// rows must point to writable storage; it receives the box's layout so the caller can add rows.
QGroupBox* formSection(const QString& title, QWidget* parent, QVBoxLayout** rows) {
    auto* box = new QGroupBox(title, parent);
    box->setAccessibleName(title);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    *rows = layout;
    return box;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, double scale) {
    auto* label = new QLabel(text, parent);
    setTextRole(label, TextRole::secondary);
    // A scale of 1.0 keeps the inherited font untouched.
    if (scale != 1.0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    return label;
}

DownloadProgress downloadProgress(QWidget* parent) {
    DownloadProgress parts;
    parts.bar = new QProgressBar(parent);
    // A range of 0–1000 moves the bar in tenths of a percent while the label shows whole percents.
    parts.bar->setRange(0, 1000);
    parts.bar->setTextVisible(false);
    parts.bar->setFixedWidth(150);
    parts.percent = secondaryLabel(QString(), parent, 0.9);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(parts.percent->font().pointSizeF());
    parts.percent->setFont(digits);
    // Wide enough for "100%" in a fixed-pitch font, so the label keeps its width as the digits
    // change.
    parts.percent->setMinimumWidth(parts.percent->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    return parts;
}

void DownloadProgress::show(double fraction) const {
    // Clamped, then truncated: 0.4567 sets the bar to 456 and the label to "45%". Values past the
    // ends show 0 or 1000.
    fraction = std::clamp(fraction, 0.0, 1.0);
    bar->setValue(static_cast<int>(fraction * 1000));
    percent->setText(QStringLiteral("%1%").arg(static_cast<int>(fraction * 100)));
}

QLabel* headingLabel(const QString& text, QWidget* parent, double scale) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    label->setAccessibleName(text);
    return label;
}

QLabel* symbolLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The icon takes an opaque colour; a translucent one becomes its opacity.
    QColor opaque = colour;
    opaque.setAlphaF(1.0);
    // For example, a colour at 50 % alpha gives an opaque icon drawn at opacity 0.5.
    label->setPixmap(symbolIcon(name, opaque, colour.isValid() ? colour.alphaF() : 1.0).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

}  // namespace quillmere

#include "ui/widgets/FormParts.h"

#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace quillmere {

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
    if (scale != 1.0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    return label;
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
    label->setPixmap(symbolIcon(name, opaque, colour.isValid() ? colour.alphaF() : 1.0).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

}  // namespace quillmere

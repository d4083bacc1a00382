/*
 * Builds a button whose face is made of child labels in a row: icon, bold title, optional count, a
 * stretch, then the chevron. Clicks reach the button itself because every label lets mouse events
 * pass through. The icon and chevron pixmaps and the count's colour are rendered from the palette
 * in applyColours, which runs at construction, when the chevron changes and when the palette
 * changes. paintEvent draws only the focus frame.
 */
#include "ui/widgets/SectionHeader.h"

#include "ui/widgets/SymbolIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace quillmere {

SectionHeader::SectionHeader(const QString& icon, const QString& title, TextStyle titleStyle, QWidget* parent)
    : QAbstractButton(parent), iconName_(icon) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(6);
    icon_ = new QLabel(this);
    title_ = new QLabel(title, this);
    title_->setFont(withWeight(textFont(titleStyle), QFont::DemiBold));
    count_ = new QLabel(this);
    count_->setFont(textFont(TextStyle::caption2));
    count_->hide();
    chevronLabel_ = new QLabel(this);
    // Without this the labels would take the presses, and clicking the text or an icon would not
    // toggle the section.
    for (QLabel* label : {icon_, title_, count_, chevronLabel_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon_);
    layout->addWidget(title_);
    layout->addWidget(count_);
    layout->addStretch(1);
    layout->addWidget(chevronLabel_);
    // Set after the labels exist and before applyColours, which renders it; setChevron skips a
    // name equal to this one.
    chevron_ = QStringLiteral("chevron.down");
    applyColours();
}

void SectionHeader::setLineCount(std::optional<qsizetype> lines) {
    // An empty optional hides the count and clears its text, so the accessible description becomes
    // empty too; 12 gives "(12 lines)".
    count_->setVisible(lines.has_value());
    count_->setText(lines ? QStringLiteral("(%1 lines)").arg(*lines) : QString());
    setAccessibleDescription(count_->text());
}

void SectionHeader::setChevron(const QString& name) {
    if (name == chevron_) return;
    chevron_ = name;
    applyColours();
}

void SectionHeader::applyColours() {
    const QPalette colours = palette();
    // The icon matches the caption line height, and the chevron is two pixels below the caption2
    // height, so both sit with the text.
    const int iconSize = QFontMetrics(textFont(TextStyle::caption)).height();
    icon_->setPixmap(symbolIcon(iconName_, colours.color(QPalette::WindowText)).pixmap(iconSize, iconSize));
    const int chevronSize = QFontMetrics(textFont(TextStyle::caption2)).height() - 2;
    chevronLabel_->setPixmap(symbolIcon(chevron_, tertiaryText(colours)).pixmap(chevronSize, chevronSize));
    setTextColour(count_, tertiaryText(colours));
}

// The hint comes from the child layout, so it grows with the title, the count and the icons.
QSize SectionHeader::sizeHint() const { return layout()->sizeHint(); }

void SectionHeader::paintEvent(QPaintEvent*) {
    // The labels draw themselves; only keyboard focus adds anything, the style's focus frame.
    if (!hasFocus()) return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

void SectionHeader::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // The pixmaps are rendered in fixed colours, so a palette change has to render them again.
    if (event->type() == QEvent::PaletteChange) applyColours();
}

}  // namespace quillmere

/*
 * Paints sidebar rows from the item's display text and section role. The style draws the
 * background, selection and focus, then paint draws either a section as one small bold line at the
 * bottom or a meeting as its title line over a smaller details line, each elided to the row's
 * inset width. sizeHint returns heights that fit those lines, or the height of a widget set on the
 * row.
 */
#include "ui/sidebar/MeetingRowDelegate.h"

#include "ui/widgets/ViewStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>

namespace quillmere {
namespace {

// Text is inset 10 px left and right and 4 px top and bottom, and the details line sits 2 px below
// the title line.
constexpr int kHorizontalMargin = 10;
constexpr int kVerticalMargin = 4;
constexpr int kLineGap = 2;

QFont smallerFont(const QFont& base, double scale) {
    QFont font = base;
    font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

}  // namespace

void MeetingRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // The style option turns line breaks into line separators; split the original.
    const QString text = index.data(Qt::DisplayRole).toString();
    // Cleared so the style paints no text; both lines are drawn further down from the unsplit
    // display text.
    item.text.clear();
    // Background, selection and focus as the style draws them.
    QStyle* style = item.widget != nullptr ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QPalette& palette = option.palette;
    // On a selected row both colours come from the highlight: the details colour is the title
    // colour blended towards the highlight, then made readable on it. Otherwise the details use
    // the secondary text colour for the list's base.
    const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // Details fade towards the row's background and still read on it: the
    // selection's highlight or the list's base.
    const QColor secondary = selected ? readableOn(blendedOver(primary, palette.color(QPalette::Highlight), 0.85),
                                                   palette.color(QPalette::Highlight))
                                      : secondaryText(palette, QPalette::Base);
    const QRect area = option.rect.adjusted(kHorizontalMargin, kVerticalMargin, -kHorizontalMargin, -kVerticalMargin);

    painter->save();
    // Section headings ignore selection, use the base's secondary colour and align to the bottom
    // of the inset area.
    if (index.data(kSectionRole).toBool()) {
        QFont font = smallerFont(option.font, 0.85);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(secondaryText(palette, QPalette::Base));
        painter->drawText(area, Qt::AlignLeft | Qt::AlignBottom, text);
        painter->restore();
        return;
    }
    // section(…, 1) takes everything after the first line break, so any further breaks stay in the
    // details line.
    const QString title = text.section(QLatin1Char('\n'), 0, 0);
    const QString details = text.section(QLatin1Char('\n'), 1);
    const QFontMetrics titleMetrics(option.font);
    painter->setFont(option.font);
    painter->setPen(primary);
    QRect titleRect(area.left(), area.top(), area.width(), titleMetrics.height());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title, Qt::ElideRight, area.width()));
    const QFont detailFont = smallerFont(option.font, 0.85);
    painter->setFont(detailFont);
    painter->setPen(secondary);
    // QRect::bottom() is top + height - 1, so with area.top() 4 and a title height of 16 the
    // details start at 19 + 2 = 21.
    QRect detailRect(area.left(), titleRect.bottom() + kLineGap, area.width(), QFontMetrics(detailFont).height());
    painter->drawText(detailRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(detailFont).elidedText(details, Qt::ElideRight, area.width()));
    painter->restore();
}

QSize MeetingRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A row that holds a widget (the running recording's card) is as tall as it.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) {
        if (const QWidget* widget = view->indexWidget(index)) return {100, widget->sizeHint().height()};
    }
    const QFontMetrics metrics(option.font);
    const QFontMetrics small(smallerFont(option.font, 0.85));
    // For a title height of 16 and a small height of 14, a heading is 14 + 8 + 6 = 28 high and a
    // meeting row is 16 + 2 + 14 + 8 + 2 = 42.
    if (index.data(kSectionRole).toBool()) return {100, small.height() + 2 * kVerticalMargin + 6};
    return {100, metrics.height() + kLineGap + small.height() + 2 * kVerticalMargin + 2};
}

}  // namespace quillmere

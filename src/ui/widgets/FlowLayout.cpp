/*
 * Wrapping layout that owns the QLayoutItems added to it and deletes them with itself. arrange
 * walks the non-empty items left to right and starts a new row when the next item would pass the
 * right edge. setGeometry uses the same walk to place items and heightForWidth uses it to measure,
 * so the two always agree.
 */
#include "ui/widgets/FlowLayout.h"

#include <algorithm>

namespace quillmere {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

// Nothing expands: every item keeps its size hint.
Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// The preferred size is all items on one row. Items of width 40 and 60 with spacing 8 give 40 + 8
// + 60 + 8 − 8 = 108, and the height is the tallest item.
QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width() + spacing_;
        height = std::max(height, item->sizeHint().height());
    }
    return {std::max(0, width - spacing_), height};
}

QSize FlowLayout::minimumSize() const {
    // The largest minimum of any item is the narrowest width the layout can wrap to.
    QSize size;
    for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    int x = rect.x();
    int y = rect.y();
    int row = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        // The x > rect.x() check keeps an item wider than the rect alone on its row instead of
        // wrapping it forever. With width 100, items 60 and 50 and spacing 8, the second item
        // would start at 68, and 68 + 50 > 100, so it wraps.
        if (x > rect.x() && x + size.width() > rect.right() + 1) {
            x = rect.x();
            y += row + spacing_;
            row = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + spacing_;
        row = std::max(row, size.height());
    }
    // The height runs from the top to the bottom of the last row, and is 0 with no visible items.
    return y + row - rect.y();
}

}  // namespace quillmere

#pragma once

// Draws the sidebar's rows: a meeting as its title over its length and start
// time (smaller, dimmed), a day section as a small dimmed heading. The item's
// text stays "title\nlength time", which is also what screen readers read.

#include <QStyledItemDelegate>

namespace quillmere {

class MeetingRowDelegate final : public QStyledItemDelegate {
public:
    // Which rows are section headings.
    static constexpr int kSectionRole = Qt::UserRole + 10;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quillmere

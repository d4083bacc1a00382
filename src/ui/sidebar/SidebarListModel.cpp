/*
 * Holds the sidebar's rows as plain Row values and formats them only when the view asks through
 * data(). setRows resets the model and rebuilds an id-to-row index, so rowOfMeeting is a hash
 * lookup. rowOfLive checks only the first row, which is where the live row goes. Headings are
 * enabled but not selectable.
 */
#include "ui/sidebar/SidebarListModel.h"

#include "api/HTTPAPIRouter.h"
#include "model/DateFormatters.h"
#include "ui/sidebar/MeetingRowDelegate.h"

namespace quillmere {

SidebarListModel::SidebarListModel(const DateFormatters& formatters, QObject* parent)
    : QAbstractListModel(parent), formatters_(formatters) {}

void SidebarListModel::setRows(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    meetingRows_.clear();
    meetingRows_.reserve(static_cast<qsizetype>(rows_.size()));
    for (size_t i = 0; i < rows_.size(); ++i) {
        // Only meeting rows are indexed; for a repeated id the last row wins, because insert
        // replaces the value.
        if (rows_[i].kind == Kind::meeting) meetingRows_.insert(rows_[i].id, static_cast<int>(i));
    }
    endResetModel();
}

const SidebarListModel::Row* SidebarListModel::rowAt(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return nullptr;
    return &rows_[static_cast<size_t>(row)];
}

int SidebarListModel::rowOfMeeting(const QString& id) const { return meetingRows_.value(id, -1); }

// The live row, when present, is expected at the front.
int SidebarListModel::rowOfLive() const { return !rows_.empty() && rows_.front().kind == Kind::live ? 0 : -1; }

int SidebarListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarListModel::data(const QModelIndex& index, int role) const {
    const Row* row = rowAt(index.row());
    if (row == nullptr || index.column() != 0) return {};
    switch (role) {
    case Qt::DisplayRole:
        // The live row has no display text, since its card draws it, and a section shows its
        // heading.
        if (row->kind != Kind::meeting) return row->kind == Kind::section ? row->title : QVariant();
        {
            Meeting timing;
            timing.startTime = row->start;
            timing.endTime = row->end;
            // "title\nlength   time": the delegate draws the two lines, screen readers read them.
            return row->title + QLatin1Char('\n') +
                   QStringLiteral("%1   %2").arg(QString::fromStdString(meetingDurationText(timing)),
                                                 QString::fromStdString(formatters_.timeOnly(row->start)));
        }
    case Qt::AccessibleTextRole:
        // The live row's accessible text is its title; every other row reads its display text, so
        // a meeting reads both lines.
        if (row->kind == Kind::live) return row->title;
        return data(index, Qt::DisplayRole);
    case Qt::ToolTipRole: return row->kind == Kind::meeting ? QVariant(row->title) : QVariant();
    case kKindRole: return static_cast<int>(row->kind);
    case kDestinationRole: return row->kind == Kind::meeting ? QVariant(row->id) : QVariant();
    case MeetingRowDelegate::kSectionRole: return row->kind == Kind::section;
    default: return {};
    }
}

Qt::ItemFlags SidebarListModel::flags(const QModelIndex& index) const {
    const Row* row = rowAt(index.row());
    if (row == nullptr) return Qt::NoItemFlags;
    // Headings stay enabled but cannot be selected.
    if (row->kind == Kind::section) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace quillmere

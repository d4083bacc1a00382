#pragma once

// The rows of the sidebar's list as an item model: the running recording,
// day headings and meetings. A row keeps only what it shows (title, times,
// id); its text is made when the view asks for it, so a list of ten thousand
// meetings is set in a few milliseconds and only the rows on screen are
// formatted.

#include "model/Meeting.h"

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace quillmere {

class DateFormatters;

class SidebarListModel final : public QAbstractListModel {
public:
    enum class Kind { section = 0, live = 1, meeting = 2 };
    // Item data: the row's Kind (as int), and a meeting's id (its text).
    static constexpr int kKindRole = Qt::UserRole + 2;
    static constexpr int kDestinationRole = Qt::UserRole + 1;

    struct Row {
        Kind kind = Kind::meeting;
        QString title;  // the heading, the meeting's title, the recording's accessible text
        // A meeting's id and times.
        QString id;
        DateTime start{};
        std::optional<DateTime> end;
    };

    explicit SidebarListModel(const DateFormatters& formatters, QObject* parent = nullptr);

    void setRows(std::vector<Row> rows);
    const Row* rowAt(int row) const;
    // The row of a meeting's id; -1 when it is not listed.
    int rowOfMeeting(const QString& id) const;
    int rowOfLive() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const DateFormatters& formatters_;
    std::vector<Row> rows_;
    QHash<QString, int> meetingRows_;
};

}  // namespace quillmere

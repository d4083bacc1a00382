#pragma once

// "In transcripts and notes": below the sidebar's search field, what the
// full-text index finds for the search text (what was said, the notes, the
// summary), best first. A hit in the transcript names the segment's time and
// speaker; choosing a hit opens its meeting there. The search runs once
// typing pauses, and again when the index changes while it shows.

#include "platform/Subscription.h"
#include "search/SearchReader.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QListView;
class QTimer;

namespace quillmere {

class SearchService;

// The hits as a list model: one row each, the hit itself under kHitRole.
class SearchHitListModel final : public QAbstractListModel {
public:
    static constexpr int kSnippetRole = Qt::UserRole + 1;  // HTML with the matches in bold
    static constexpr int kDetailRole = Qt::UserRole + 2;   // title, then time and speaker

    using QAbstractListModel::QAbstractListModel;

    void setHits(std::vector<SearchHit> hits);
    const std::vector<SearchHit>& hits() const { return hits_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<SearchHit> hits_;
};

// Two lines per hit: the meeting (with the time and speaker of a transcript
// hit) and the snippet with its matches in bold.
class SearchHitDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TranscriptSearchSection final : public QWidget {
public:
    // Hits asked for per search.
    static constexpr size_t kLimit = 50;
    // The pause in typing after which the search runs.
    static constexpr int kTypingPauseMs = 150;

    struct Services {
        SearchService& search;
        // The user chose a hit.
        std::function<void(const SearchHit&)> openHit;
    };

    explicit TranscriptSearchSection(Services services, QWidget* parent = nullptr);

    // The sidebar's search text; empty hides the section.
    void setQuery(const QString& text);
    // Runs a waiting search now (tests, and Enter in the field).
    void searchNow();

    QListView* list() const { return list_; }
    QLabel* message() const { return message_; }
    const SearchHitListModel& model() const { return *model_; }

private:
    void open(const QModelIndex& index);

    Services services_;
    std::string query_;
    QLabel* header_;
    QLabel* message_;
    QListView* list_;
    SearchHitListModel* model_;
    QTimer* typingPause_;
    Subscription indexSubscription_;
};

}  // namespace quillmere

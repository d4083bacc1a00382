/*
 * Builds the sidebar: a search field, an optional transcript search section, a stack that shows
 * either the meeting list or a placeholder, and two footer buttons. refresh rebuilds the list from
 * the library's meetings, filtered by the navigation's search text and grouped by day, and adds
 * the recording card's row while the state is not idle. It runs on recording state changes, search
 * text changes and any library change. Selection is kept in step with Navigation in both
 * directions, and syncing_ stops selection changes the view makes itself from being sent back.
 */
#include "ui/sidebar/SidebarView.h"

#include "app/AppState.h"
#include "app/Navigation.h"
#include "library/MeetingLibrary.h"
#include "model/DateFormatters.h"
#include "presenters/SidebarModel.h"
#include "presenters/StatusMenuModel.h"
#include "ui/sidebar/ActiveRecordingCard.h"
#include "ui/sidebar/MeetingRowDelegate.h"
#include "ui/sidebar/SidebarListModel.h"
#include "ui/sidebar/TranscriptSearchSection.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillmere {
namespace {

using Kind = SidebarListModel::Kind;

// Rows hold meeting ids as text; uuidText and Uuid::parse convert between the two forms.
QString uuidText(const Uuid& id) { return QString::fromStdString(id.toString()); }

// Footer buttons are flat and checkable, and the checked one gets a translucent blue background;
// updateFooter decides which one is checked.
QPushButton* footerButton(const QString& icon, const QString& label, QWidget* parent) {
    auto* button = new QPushButton(symbolIcon(icon), label, parent);
    button->setFlat(true);
    button->setCheckable(true);
    button->setAccessibleName(label);
    button->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 6px 12px; border-radius: 6px; }"
                       "QPushButton:checked { background: rgba(53, 132, 228, 38); }"));
    return button;
}

}  // namespace

SidebarView::SidebarView(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(QStringLiteral("Meetings"));
    // No narrower than its footer's buttons need (the layout's minimum), and
    // as wide as the user drags it up to a sensible limit.
    setMaximumWidth(kMaximumWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(0);

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Search meetings"));
    search_->setAccessibleName(QStringLiteral("Search meetings"));
    search_->setClearButtonEnabled(true);
    layout->addWidget(search_);
    // Transcript search is added only when a search service is given. It receives the same query
    // as the title filter, and Return searches at once.
    if (services_.search != nullptr) {
        transcriptSearch_ = new TranscriptSearchSection(
            TranscriptSearchSection::Services{*services_.search, services_.openSearchHit}, this);
        layout->addWidget(transcriptSearch_);
        connect(search_, &QLineEdit::textChanged, transcriptSearch_, &TranscriptSearchSection::setQuery);
        connect(search_, &QLineEdit::returnPressed, transcriptSearch_, &TranscriptSearchSection::searchNow);
    }

    stack_ = new QStackedWidget(this);
    model_ = new SidebarListModel(services_.formatters, this);
    list_ = new QListView(stack_);
    list_->setModel(model_);
    list_->setAccessibleName(QStringLiteral("Meeting list"));
    list_->setFrameShape(QFrame::NoFrame);
    // Headings, meetings and the card's row differ in height, so each row is measured through the
    // delegate's sizeHint.
    list_->setUniformItemSizes(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are laid out a batch at a time: the first screen shows before the ten-thousandth row is measured.
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(200);
    // Right clicks emit customContextMenuRequested, which showContextMenu handles.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setWordWrap(false);
    list_->setItemDelegate(new MeetingRowDelegate(list_));
    // Stack index 0 is the list and index 1 is the placeholder, matching the indices refresh
    // picks.
    stack_->addWidget(list_);

    auto* placeholder = new QWidget(stack_);
    auto* placeholderLayout = new QVBoxLayout(placeholder);
    placeholderLayout->addStretch();
    placeholderIcon_ = new QLabel(placeholder);
    placeholderIcon_->setAlignment(Qt::AlignCenter);
    placeholderTitle_ = new QLabel(placeholder);
    placeholderTitle_->setAlignment(Qt::AlignCenter);
    placeholderTitle_->setWordWrap(true);
    QFont titleFont = placeholderTitle_->font();
    titleFont.setBold(true);
    placeholderTitle_->setFont(titleFont);
    placeholderText_ = new QLabel(placeholder);
    placeholderText_->setAlignment(Qt::AlignCenter);
    placeholderText_->setWordWrap(true);
    setTextRole(placeholderText_, TextRole::secondary);
    placeholderLayout->addWidget(placeholderIcon_);
    placeholderLayout->addWidget(placeholderTitle_);
    placeholderLayout->addWidget(placeholderText_);
    placeholderLayout->addStretch();
    stack_->addWidget(placeholder);
    layout->addWidget(stack_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(4, 4, 4, 4);
    footer->setSpacing(0);
    automations_ = footerButton(QStringLiteral("bolt.fill"), QStringLiteral("Automations"), this);
    settings_ = footerButton(QStringLiteral("gear"), QStringLiteral("Settings"), this);
    footer->addWidget(automations_);
    footer->addWidget(settings_);
    layout->addLayout(footer);

    // A checkable button flips on every click, so updateFooter then sets both buttons from the
    // navigation's destination; a button clicked a second time therefore stays checked.
    connect(automations_, &QPushButton::clicked, this, [this] {
        services_.navigation.setSelectedDestination(SidebarDestination::automations());
        updateFooter();
    });
    connect(settings_, &QPushButton::clicked, this, [this] {
        services_.navigation.setSelectedDestination(SidebarDestination::settings());
        updateFooter();
    });
    // Typing updates the navigation's search text, and the navigation observer further on then
    // calls refresh.
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { services_.navigation.setSearchText(text.toStdString()); });
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { selected(current); });
    // The recording's card is a widget of its own: it learns of the selection to
    // draw its words in the selection's colours.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Without a live row there is no card to update.
        const int live = model_->rowOfLive();
        if (live < 0) return;
        const QModelIndex index = model_->index(live);
        if (auto* card = dynamic_cast<ActiveRecordingCard*>(list_->indexWidget(index))) {
            card->setSelected(list_->selectionModel()->isSelected(index));
        }
    });
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint& at) { showContextMenu(at); });
    // Delete works only while the list has focus, and it acts on the current row's meeting;
    // headings and the live row have none, so nothing happens for them.
    auto* trashKey = new QShortcut(QKeySequence::Delete, list_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(trashKey, &QShortcut::activated, this, [this] {
        if (const Meeting* meeting = meetingOfRow(list_->currentIndex())) services_.state.moveMeetingToTrash(*meeting);
    });

    // Recording state changes add or remove the live row; the card keeps its own text current.
    subscription_ = services_.state.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::recordingState) refresh();
    });
    navigationSubscription_ = services_.navigation.observe([this](const Navigation::Property& property) {
        if (property == Navigation::Property::searchText) {
            refresh();
        } else if (property == Navigation::Property::selectedDestination) {
            selectCurrentDestination();
            updateFooter();
        }
    });
    // Any library change rebuilds the rows.
    librarySubscription_ = services_.library.observe([this](const MeetingLibrary::Property&) { refresh(); });
    // setText emits textChanged, which writes the same text back to the navigation before the
    // first refresh.
    search_->setText(QString::fromStdString(services_.navigation.searchText()));
    refresh();
}

void SidebarView::refresh() {
    const AppState& state = services_.state;
    // syncing_ keeps selection changes caused by the model reset from being taken as the user
    // choosing a row.
    syncing_ = true;
    // Paused, processing and exporting count here as well, so the card's row stays until the state
    // is idle.
    const bool recording = state.recordingState() != RecordingState::idle;
    const auto filtered = filteredMeetings(services_.library.meetings(), services_.navigation.searchText());
    const auto sections = groupByDay(filtered, services_.loop.wallNow(), services_.formatters);
    std::vector<SidebarListModel::Row> rows;
    // Room for every meeting and heading plus the live row, which goes first so rowOfLive can find
    // it.
    rows.reserve(filtered.size() + sections.size() + 1);
    if (recording) rows.push_back({Kind::live, QString(), QString(), {}, std::nullopt});
    for (const auto& section : sections) {
        rows.push_back({Kind::section, QString::fromStdString(section.title), QString(), {}, std::nullopt});
        for (const Meeting* meeting : section.meetings) {
            rows.push_back({Kind::meeting, QString::fromStdString(meeting->title), uuidText(meeting->id),
                            meeting->startTime, meeting->endTime});
        }
    }
    model_->setRows(std::move(rows));
    if (recording) showActiveRecordingCard();

    const bool loading = services_.isLoadingMeetings && services_.isLoadingMeetings();
    // The placeholder shows only when no meeting matches and nothing is recording. It reports
    // loading first, then no match for the search text, then no meetings at all.
    if (!filtered.empty() || state.recordingState() != RecordingState::idle) {
        stack_->setCurrentIndex(0);
    } else {
        stack_->setCurrentIndex(1);
        if (loading) {
            placeholderIcon_->clear();
            placeholderTitle_->setText(QStringLiteral("Loading Meetings…"));
            placeholderText_->setText(QString());
        } else if (!services_.navigation.searchText().empty()) {
            placeholderIcon_->setPixmap(
                symbolIcon(QStringLiteral("doc.text.magnifyingglass"), secondaryText(palette())).pixmap(40, 40));
            const QString searched = QString::fromStdString(services_.navigation.searchText());
            if (transcriptSearch_ != nullptr) {
                // What was said is searched above, and may well have matches:
                // this says only that no title, attendee or tag does.
                placeholderTitle_->setText(QStringLiteral("No Meeting Named “%1”").arg(searched));
                placeholderText_->setText(QStringLiteral("No title, attendee or tag matches."));
            } else {
                placeholderTitle_->setText(QStringLiteral("No Results for “%1”").arg(searched));
                placeholderText_->setText(QStringLiteral("Check the spelling or try a new search."));
            }
        } else {
            placeholderIcon_->setPixmap(
                symbolIcon(QStringLiteral("doc.text.magnifyingglass"), secondaryText(palette())).pixmap(40, 40));
            placeholderTitle_->setText(QStringLiteral("No Meetings Yet"));
            placeholderText_->setText(QStringLiteral("Recorded meetings will appear here"));
        }
        placeholderTitle_->setAccessibleName(placeholderTitle_->text());
    }
    syncing_ = false;
    // The reset dropped the selection, so the navigation's destination is selected again.
    selectCurrentDestination();
    updateFooter();
}

void SidebarView::showActiveRecordingCard() {
    // A new card is built on every refresh and set on the live row's index.
    auto* card = new ActiveRecordingCard(services_.state, list_);
    card->adjustSize();
    list_->setIndexWidget(model_->index(model_->rowOfLive()), card);
    // The row is as tall as the card; the delegate asks the card.
    list_->doItemsLayout();
}

// Choosing the live row or a meeting sets the navigation's destination; a row whose id fails to
// parse is ignored.
void SidebarView::selected(const QModelIndex& index) {
    if (syncing_ || !index.isValid()) return;
    const auto* row = model_->rowAt(index.row());
    if (row == nullptr) return;
    if (row->kind == Kind::live) {
        services_.navigation.setSelectedDestination(SidebarDestination::liveRecording());
    } else if (row->kind == Kind::meeting) {
        auto id = Uuid::parse(row->id.toStdString());
        if (id) services_.navigation.setSelectedDestination(SidebarDestination::meeting(*id));
    }
}

void SidebarView::selectCurrentDestination() {
    const auto& destination = services_.navigation.selectedDestination();
    syncing_ = true;
    int match = -1;
    if (destination && *destination == SidebarDestination::liveRecording()) {
        match = model_->rowOfLive();
    } else if (destination && destination->meetingId() != nullptr) {
        match = model_->rowOfMeeting(uuidText(*destination->meetingId()));
    }
    // With no match, for example a footer destination or a meeting hidden by the search, the
    // list's selection is cleared.
    if (match >= 0) {
        list_->setCurrentIndex(model_->index(match));
    } else {
        list_->selectionModel()->clear();
    }
    syncing_ = false;
}

void SidebarView::updateFooter() {
    const auto& destination = services_.navigation.selectedDestination();
    automations_->setChecked(destination && *destination == SidebarDestination::automations());
    settings_->setChecked(destination && *destination == SidebarDestination::settings());
}

const Meeting* SidebarView::meetingOfRow(const QModelIndex& index) const {
    // An invalid index maps to -1, which rowAt turns into null.
    const auto* row = model_->rowAt(index.isValid() ? index.row() : -1);
    if (row == nullptr || row->kind != Kind::meeting) return nullptr;
    const auto id = Uuid::parse(row->id.toStdString());
    if (!id) return nullptr;
    // A linear search of the library's meetings; the returned pointer points into that list.
    for (const auto& candidate : services_.library.meetings()) {
        if (candidate.id == *id) return &candidate;
    }
    return nullptr;
}

void SidebarView::showContextMenu(const QPoint& position) {
    const Meeting* meeting = meetingOfRow(list_->indexAt(position));
    if (meeting == nullptr) return;
    // Copied so the menu's actions keep the meeting even if the library's list changes while the
    // menu is open.
    const Meeting chosen = *meeting;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Open Transcript"), this, [this, chosen] {
        if (services_.openTranscript) services_.openTranscript(chosen);
    });
    menu.addAction(QStringLiteral("Show in Files"), this, [this, chosen] { services_.library.revealMeeting(chosen); });
    menu.addSeparator();
    QAction* trash = menu.addAction(QStringLiteral("Move to Trash"), this,
                                    [this, chosen] { services_.state.moveMeetingToTrash(chosen); });
    // Shows Delete beside the entry, the same key the list's shortcut uses.
    trash->setShortcut(QKeySequence::Delete);
    // The position arrives in viewport coordinates, so it is mapped from the viewport; exec
    // returns only once the menu closes.
    menu.exec(list_->viewport()->mapToGlobal(position));
}

}  // namespace quillmere

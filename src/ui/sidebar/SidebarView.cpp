#include "ui/sidebar/SidebarView.h"

#include "api/HTTPAPIRouter.h"
#include "app/AppState.h"
#include "app/Navigation.h"
#include "library/MeetingLibrary.h"
#include "model/DateFormatters.h"
#include "presenters/SidebarModel.h"
#include "presenters/StatusMenuModel.h"
#include "ui/sidebar/ActiveRecordingCard.h"
#include "ui/sidebar/MeetingRowDelegate.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillmere {
namespace {

// Item data: which destination a row selects.
constexpr int kDestinationRole = Qt::UserRole + 1;
enum RowKind { sectionRow = 0, liveRow = 1, meetingRow = 2 };
constexpr int kKindRole = Qt::UserRole + 2;

QString uuidText(const Uuid& id) { return QString::fromStdString(id.toString()); }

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

    stack_ = new QStackedWidget(this);
    list_ = new QListWidget(stack_);
    list_->setAccessibleName(QStringLiteral("Meeting list"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setUniformItemSizes(false);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setWordWrap(false);
    list_->setItemDelegate(new MeetingRowDelegate(list_));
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

    connect(automations_, &QPushButton::clicked, this, [this] {
        services_.navigation.setSelectedDestination(SidebarDestination::automations());
        updateFooter();
    });
    connect(settings_, &QPushButton::clicked, this, [this] {
        services_.navigation.setSelectedDestination(SidebarDestination::settings());
        updateFooter();
    });
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { services_.navigation.setSearchText(text.toStdString()); });
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (syncing_ || item == nullptr) return;
        const int kind = item->data(kKindRole).toInt();
        if (kind == liveRow) {
            services_.navigation.setSelectedDestination(SidebarDestination::liveRecording());
        } else if (kind == meetingRow) {
            auto id = Uuid::parse(item->data(kDestinationRole).toString().toStdString());
            if (id) services_.navigation.setSelectedDestination(SidebarDestination::meeting(*id));
        }
    });
    // The recording's card is a widget of its own: it learns of the selection to
    // draw its words in the selection's colours.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        for (int row = 0; row < list_->count(); ++row) {
            QListWidgetItem* item = list_->item(row);
            if (auto* card = dynamic_cast<ActiveRecordingCard*>(list_->itemWidget(item))) {
                card->setSelected(item->isSelected());
            }
        }
    });
    connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) { showContextMenu(at); });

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
    librarySubscription_ = services_.library.observe([this](const MeetingLibrary::Property&) { refresh(); });
    search_->setText(QString::fromStdString(services_.navigation.searchText()));
    refresh();
}

void SidebarView::refresh() {
    const AppState& state = services_.state;
    syncing_ = true;
    list_->clear();
    if (state.recordingState() != RecordingState::idle) addActiveRecordingRow();

    const auto filtered = filteredMeetings(services_.library.meetings(), services_.navigation.searchText());
    const auto sections = groupByDay(filtered, services_.loop.wallNow(), services_.formatters);
    for (const auto& section : sections) {
        auto* header = new QListWidgetItem(QString::fromStdString(section.title), list_);
        header->setFlags(Qt::ItemIsEnabled);
        header->setData(kKindRole, sectionRow);
        header->setData(MeetingRowDelegate::kSectionRole, true);
        for (const Meeting* meeting : section.meetings) addMeetingRow(*meeting);
    }

    const bool loading = services_.isLoadingMeetings && services_.isLoadingMeetings();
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
            placeholderTitle_->setText(
                QStringLiteral("No Results for “%1”").arg(QString::fromStdString(services_.navigation.searchText())));
            placeholderText_->setText(QStringLiteral("Check the spelling or try a new search."));
        } else {
            placeholderIcon_->setPixmap(
                symbolIcon(QStringLiteral("doc.text.magnifyingglass"), secondaryText(palette())).pixmap(40, 40));
            placeholderTitle_->setText(QStringLiteral("No Meetings Yet"));
            placeholderText_->setText(QStringLiteral("Recorded meetings will appear here"));
        }
        placeholderTitle_->setAccessibleName(placeholderTitle_->text());
    }
    syncing_ = false;
    selectCurrentDestination();
    updateFooter();
}

void SidebarView::addActiveRecordingRow() {
    auto* item = new QListWidgetItem(list_);
    item->setData(kKindRole, liveRow);
    auto* card = new ActiveRecordingCard(services_.state, list_);
    card->adjustSize();
    item->setSizeHint(QSize(100, card->sizeHint().height()));
    item->setData(Qt::AccessibleTextRole, card->accessibleName());
    list_->setItemWidget(item, card);
}

void SidebarView::addMeetingRow(const Meeting& meeting) {
    const QString title = QString::fromStdString(meeting.title);
    const QString details =
        QStringLiteral("%1   %2").arg(QString::fromStdString(meetingDurationText(meeting)),
                                      QString::fromStdString(services_.formatters.timeOnly(meeting.startTime)));
    auto* item = new QListWidgetItem(title + QLatin1Char('\n') + details, list_);
    item->setData(kKindRole, meetingRow);
    item->setData(kDestinationRole, uuidText(meeting.id));
    item->setToolTip(title);
}

void SidebarView::selectCurrentDestination() {
    const auto& destination = services_.navigation.selectedDestination();
    syncing_ = true;
    QListWidgetItem* match = nullptr;
    for (int row = 0; row < list_->count() && destination; ++row) {
        QListWidgetItem* item = list_->item(row);
        const int kind = item->data(kKindRole).toInt();
        if (kind == liveRow && *destination == SidebarDestination::liveRecording()) match = item;
        if (kind == meetingRow && destination->meetingId() != nullptr &&
            item->data(kDestinationRole).toString() == uuidText(*destination->meetingId())) {
            match = item;
        }
        if (match != nullptr) break;
    }
    if (match != nullptr) {
        list_->setCurrentItem(match);
    } else {
        list_->setCurrentItem(nullptr);
        list_->clearSelection();
    }
    syncing_ = false;
}

void SidebarView::updateFooter() {
    const auto& destination = services_.navigation.selectedDestination();
    automations_->setChecked(destination && *destination == SidebarDestination::automations());
    settings_->setChecked(destination && *destination == SidebarDestination::settings());
}

void SidebarView::showContextMenu(const QPoint& position) {
    QListWidgetItem* item = list_->itemAt(position);
    if (item == nullptr || item->data(kKindRole).toInt() != meetingRow) return;
    const auto id = Uuid::parse(item->data(kDestinationRole).toString().toStdString());
    const Meeting* meeting = nullptr;
    for (const auto& candidate : services_.library.meetings()) {
        if (id && candidate.id == *id) meeting = &candidate;
    }
    if (meeting == nullptr) return;
    const Meeting chosen = *meeting;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Open Transcript"), this, [this, chosen] {
        if (services_.openTranscript) services_.openTranscript(chosen);
    });
    menu.addAction(QStringLiteral("Show in Files"), this, [this, chosen] { services_.library.revealMeeting(chosen); });
    menu.exec(list_->viewport()->mapToGlobal(position));
}

}  // namespace quillmere

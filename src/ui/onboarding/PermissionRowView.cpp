/*
 * Builds one permission row and keeps its look in step with its granted state. The constructor
 * lays out the symbol, the title, the optional tag, the "not needed" label, the check mark and the
 * ask button, and setGranted then decides which of them show. The button only runs the caller's
 * action; the row changes its look only when its owner calls setGranted.
 */
#include "ui/onboarding/PermissionRowView.h"

#include "ui/widgets/FormParts.h"
#include "ui/widgets/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quillmere {

PermissionRowView::PermissionRowView(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
    setAccessibleName(options_.title);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(20);
    layout->addWidget(icon_);
    layout->addWidget(new QLabel(options_.title, this));
    // The "optional" tag is added only here, since Options are fixed for the row's life.
    if (options_.isOptional) layout->addWidget(secondaryLabel(QStringLiteral("optional"), this, 0.85));
    layout->addStretch();
    state_ = secondaryLabel(QStringLiteral("not needed"), this, 0.9);
    state_->setVisible(options_.isNotNeeded);
    layout->addWidget(state_);
    check_ = symbolLabel(QStringLiteral("checkmark.circle.fill"), 18, kGrantedGreen, this);
    check_->setAccessibleName(QStringLiteral("Granted"));
    layout->addWidget(check_);
    button_ =
        new QPushButton(options_.isSystemSettings ? QStringLiteral("Open Settings") : QStringLiteral("Grant"), this);
    button_->setAccessibleName(button_->text() + QStringLiteral(" ") + options_.title);
    // An empty action leaves the button doing nothing, instead of calling an empty std::function,
    // which would throw.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (options_.action) options_.action();
    });
    layout->addWidget(button_);
    // Every row starts ungranted, so the owner sets the real state after building it.
    setGranted(false);
}

void PermissionRowView::setGranted(bool granted) {
    granted_ = granted;
    // A row that is not needed counts as done but shows no check mark, so "not needed" stands
    // alone. Example: isNotNeeded true and granted false gives done true, a green symbol, the
    // check hidden and the button hidden.
    const bool done = granted || options_.isNotNeeded;
    icon_->setPixmap(symbolIcon(options_.icon, done ? kGrantedGreen : kAccentBlue).pixmap(18, 18));
    check_->setVisible(granted && !options_.isNotNeeded);
    button_->setVisible(!done);
}

}  // namespace quillmere

/*
 * Shows the About page and mirrors two observed services into it. The speech models refresh the
 * model line, and the update service refreshes the buttons, the automatic-check box and the result
 * line. Each refresh reads everything again from its service, so any notification, whatever
 * property it names, rebuilds that whole part. Both buttons start the same check. An outcome is
 * shown only after the user has clicked one of them, so a check the user did not ask for gives no
 * outcome text.
 */
#include "ui/settings/AboutTab.h"

#include "app/SpeechModels.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/FormParts.h"
#include "ui/widgets/SymbolIcons.h"
#include "updates/UpdateService.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quillmere {

AboutTab::AboutTab(UpdateService* updates, QString version, SpeechModels* models, QWidget* parent)
    : QWidget(parent), updates_(updates), models_(models) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 36, 40, 16);
    layout->setSpacing(12);
    auto* icon = symbolLabel(QStringLiteral("note.text"), 48, kAccentBlue, this);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* name = headingLabel(QStringLiteral("Quillmere"), this, 1.5);
    layout->addWidget(name, 0, Qt::AlignHCenter);
    version_ =
        secondaryLabel(QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral("Unknown") : version), this);
    layout->addWidget(version_, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    auto* tagline = secondaryLabel(
        QStringLiteral("Local meeting transcription for Linux.\nYour meetings. Your data. Your computer."), this);
    tagline->setAlignment(Qt::AlignHCenter);
    layout->addWidget(tagline, 0, Qt::AlignHCenter);
    // The model line exists only with a models service, and the observer is set up only here.
    // refreshModel uses models_ and model_ without checking them, so it is reached only on this
    // path.
    if (models_ != nullptr) {
        model_ = secondaryLabel(QString(), this, 0.9);
        model_->setAlignment(Qt::AlignHCenter);
        model_->setWordWrap(true);
        model_->setAccessibleName(QStringLiteral("Speech model in use"));
        layout->addWidget(model_);
        modelsSubscription_ = models_->observe([this](const auto&) { refreshModel(); });
        // Filled at once instead of waiting for the first notification.
        refreshModel();
    }
    layout->addSpacing(8);

    // Install and Check never show together: refresh picks one from updateAvailable.
    install_ = pushButton(QStringLiteral("Update Available — Install && Restart"), ButtonKind::primary, this);
    install_->setIcon(symbolIcon(QStringLiteral("arrow.down.circle"), install_->palette().color(QPalette::ButtonText)));
    install_->setToolTip(QStringLiteral("Opens the release page in your browser"));
    check_ = new QPushButton(QStringLiteral("Check for Updates"), this);
    // Both buttons start a check and mark that the user asked, and that mark is what lets refresh
    // show the outcome.
    for (QPushButton* button : {install_, check_}) {
        connect(button, &QPushButton::clicked, this, [this, updates] {
            // Without an update service the click is ignored and userAsked_ stays false.
            if (updates == nullptr) return;
            userAsked_ = true;
            updates->checkForUpdates();
        });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    result_ = secondaryLabel(QString(), this, 0.9);
    // A line kept for the answer, so it appearing moves nothing.
    result_->setMinimumHeight(result_->fontMetrics().lineSpacing());
    layout->addWidget(result_, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    automatic_ = new QCheckBox(QStringLiteral("Automatically check for updates"), this);
    // The toggle writes straight to the service. refresh blocks this signal while it sets the box,
    // so copying the service's value into the box never writes it back.
    connect(automatic_, &QCheckBox::toggled, this, [updates](bool on) {
        if (updates != nullptr) updates->setAutomaticallyChecksForUpdates(on);
    });
    layout->addWidget(automatic_, 0, Qt::AlignHCenter);
    layout->addStretch();

    if (updates != nullptr) {
        subscription_ = updates->observe([this](const UpdateService::Property&) { refresh(); });
    }
    refresh();
}

void AboutTab::refreshModel() {
    const std::string inUse = models_->modelInUse();
    // Example: with a model "small" in use the line reads "Speech model in use: small", and a
    // notice adds a second line under it.
    QString text = inUse.empty() ? QStringLiteral("Speech model: none loaded yet")
                                 : QStringLiteral("Speech model in use: %1").arg(QString::fromStdString(inUse));
    // A stand-in says so, with the reason.
    if (const auto notice = models_->modelNotice()) text += QStringLiteral("\n") + QString::fromStdString(*notice);
    model_->setText(text);
}

void AboutTab::refresh() {
    const UpdateService* updates = updates_;
    // With no service there is no update, so Check shows but is disabled, the box is unchecked and
    // disabled, and the result line is empty.
    const bool available = updates != nullptr && updates->updateAvailable();
    install_->setVisible(available);
    check_->setVisible(!available);
    // canCheckForUpdates false is read as a check in progress: the button is disabled and the
    // result says so.
    check_->setEnabled(updates != nullptr && updates->canCheckForUpdates());
    {
        const QSignalBlocker blocker(automatic_);
        automatic_->setChecked(updates != nullptr && updates->automaticallyChecksForUpdates());
        automatic_->setEnabled(updates != nullptr);
    }
    QString result;
    // The in-progress text wins over any earlier outcome and shows even when the user never asked.
    if (updates != nullptr && !updates->canCheckForUpdates()) {
        result = QStringLiteral("Checking for updates…");
    } else if (updates != nullptr && userAsked_) {
        switch (updates->lastOutcome()) {
        case UpdateService::CheckOutcome::upToDate: result = QStringLiteral("Quillmere is up to date."); break;
        case UpdateService::CheckOutcome::failed: result = QStringLiteral("Could not reach the update server."); break;
        case UpdateService::CheckOutcome::updateFound:
            result = QStringLiteral("Version %1 is available.")
                         .arg(QString::fromStdString(updates->availableRelease() ? updates->availableRelease()->version
                                                                                 : std::string()));
            break;
        // none adds no text, so the line is hidden.
        case UpdateService::CheckOutcome::none: break;
        }
    }
    result_->setText(result);
    result_->setVisible(!result.isEmpty());
}

}  // namespace quillmere

/*
 * A four-step first-run dialog (welcome, permissions, record automatically, ready) shown as pages
 * of a stacked widget, with progress dots, a Back button and one primary button. Every move goes
 * through goTo, which saves the step to user defaults so that a reopened dialog resumes there, and
 * which starts permission polling on entering the permissions page and stops it on leaving. Each
 * service may be null and is checked before use. Changes to permissions, speech models and three
 * configuration values all call refresh, which derives every changing widget again from the
 * current state. Finishing on the last page completes onboarding and accepts; dismissing only
 * closes.
 */
#include "ui/onboarding/OnboardingView.h"

#include "app/Navigation.h"
#include "app/Onboarding.h"
#include "app/SpeechModels.h"
#include "recorder/PermissionService.h"
#include "settings/MeetingConfiguration.h"
#include "settings/UserDefaults.h"
#include "ui/onboarding/PermissionRowView.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/FormParts.h"
#include "ui/widgets/ViewStyle.h"
#include "ui/widgets/WrappingCheckBox.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillmere {
namespace {

// An 8-by-8 antialiased filled circle on a transparent background, used as one progress dot.
QPixmap dot(const QColor& colour) {
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(0, 0, 8, 8);
    return pixmap;
}

// Returns the same label, so a label factory call can be wrapped inline.
QLabel* centred(QLabel* label) {
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

// Reads back the integer goTo stores; missing defaults, a missing key or any value other than 1 to
// 3 fall back to the welcome step.
OnboardingStep storedStep(const UserDefaults* defaults) {
    const auto stored = defaults != nullptr ? defaults->integer(Onboarding::kStepKey) : std::nullopt;
    if (stored == 1) return OnboardingStep::permissions;
    if (stored == 2) return OnboardingStep::recordAutomatically;
    if (stored == 3) return OnboardingStep::ready;
    return OnboardingStep::welcome;
}

// The folder as the user knows it: the home folder as "~".
QString shownPath(const std::filesystem::path& path) {
    const QString full = QString::fromStdString(path.string());
    const QString home = QDir::homePath();
    // The home prefix must be followed by '/' or match whole: with home "/home/u", "/home/u/Notes"
    // becomes "~/Notes" and "/home/u" becomes "~", while "/home/user2" stays as it is. A home of
    // "/" is skipped, since otherwise it would turn every absolute path into a "~" path.
    if (!home.isEmpty() && home != QStringLiteral("/") && (full == home || full.startsWith(home + QLatin1Char('/')))) {
        return QStringLiteral("~") + full.mid(home.size());
    }
    return full;
}

}  // namespace

// Pages are added in step order, so a step's integer is also its page index. The dots, buttons and
// pages all exist before the observers and the first goTo, because refresh touches them.
OnboardingView::OnboardingView(Services services, QWidget* parent) : QDialog(parent), services_(services) {
    setWindowTitle(QStringLiteral("Welcome to Quillmere"));
    setAccessibleName(QStringLiteral("Onboarding"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(520, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 24);
    auto* dots = new QHBoxLayout;
    dots->setSpacing(8);
    dots->addStretch();
    // One dot per page.
    for (int i = 0; i < 4; ++i) {
        dots_.push_back(new QLabel(this));
        dots->addWidget(dots_.back());
    }
    dots->addStretch();
    layout->addLayout(dots);
    pages_ = new QStackedWidget(this);
    pages_->addWidget(makeWelcome());
    pages_->addWidget(makePermissions());
    pages_->addWidget(makeRecordAutomatically());
    pages_->addWidget(makeReady());
    layout->addWidget(pages_, 1);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(32, 0, 32, 0);
    back_ = new QPushButton(QStringLiteral("Back"), this);
    back_->setFlat(true);
    back_->setAutoDefault(false);
    connect(back_, &QPushButton::clicked, this, [this] { previous(); });
    bar->addWidget(back_);
    bar->addStretch();
    primary_ = new QPushButton(this);
    setButtonKind(primary_, ButtonKind::primary);
    primary_->setDefault(true);
    // On the last page this completes onboarding and accepts; on any other page it moves forward
    // only if canAdvance still holds at click time.
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (step_ == OnboardingStep::ready) {
            services_.onboarding.complete();
            accept();
        } else if (canAdvance()) {
            next();
        }
    });
    bar->addWidget(primary_);
    layout->addLayout(bar);

    // Each subscription is kept in a member and calls refresh on any change, so the permission
    // rows, checkbox, folder and model status follow the services while the dialog is open.
    if (PermissionService* permissions = services_.permissions) {
        permissionsWatch_ = permissions->observe([this](const auto&) { refresh(); });
    }
    if (SpeechModels* models = services_.models) modelsWatch_ = models->observe([this](const auto&) { refresh(); });
    if (MeetingConfiguration* config = services_.config) {
        configWatches_.push_back(config->outputDirectory.observe([this](const auto&) { refresh(); }));
        configWatches_.push_back(config->autoDetectMeetings.observe([this](const auto&) { refresh(); }));
        configWatches_.push_back(config->autoStartTranscription.observe([this](const auto&) { refresh(); }));
    }
    // Comes last because goTo calls refresh, which needs every page built.
    goTo(storedStep(services_.userDefaults));
}

OnboardingView::~OnboardingView() {
    // Stops any polling started by the permissions step, so it does not continue after the dialog
    // is gone.
    if (PermissionService* permissions = services_.permissions) permissions->stopPolling();
}

QWidget* OnboardingView::makeWelcome() {
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 0, 32, 0);
    layout->setSpacing(16);
    layout->addStretch();
    layout->addWidget(symbolLabel(QStringLiteral("note.text"), 64, kAccentBlue, page), 0, Qt::AlignHCenter);
    layout->addWidget(centred(headingLabel(QStringLiteral("Welcome to Quillmere"), page, 1.7)));
    layout->addWidget(centred(secondaryLabel(
        QStringLiteral("Quillmere transcribes your meetings locally.\nNothing leaves your computer."), page)));
    layout->addSpacing(8);
    auto* features = new QVBoxLayout;
    features->setSpacing(8);
    // The literals contain non-ASCII characters such as the dash, hence fromUtf8.
    for (const auto& [icon, text] : {std::pair{"lock.fill", "100% local — no cloud, no subscriptions"},
                                     std::pair{"waveform", "Captures mic and meeting audio"},
                                     std::pair{"doc.text", "Exports to Obsidian-compatible markdown"}}) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* symbol = symbolLabel(QString::fromUtf8(icon), 20, kAccentBlue, page);
        row->addWidget(symbol);
        row->addWidget(new QLabel(QString::fromUtf8(text), page));
        row->addStretch();
        features->addLayout(row);
    }
    auto* featureBox = new QWidget(page);
    featureBox->setLayout(features);
    layout->addWidget(featureBox, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

QWidget* OnboardingView::makePermissions() {
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 0, 40, 0);
    layout->setSpacing(16);
    layout->addStretch();
    layout->addWidget(symbolLabel(QStringLiteral("shield.checkered"), 48, kAccentBlue, page), 0, Qt::AlignHCenter);
    permissionsHeading_ = centred(headingLabel(QString(), page, 1.4));
    layout->addWidget(permissionsHeading_);
    auto* box = new QFrame(page);
    box->setObjectName(QStringLiteral("permissionBox"));
    box->setFrameShape(QFrame::StyledPanel);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(14, 12, 14, 12);
    rows->setSpacing(12);
    PermissionService* service = services_.permissions;
    // Wraps a PermissionService member function into a callback on the service captured when the
    // page is built; the callback does nothing when there is no service.
    auto call = [service](void (PermissionService::*operation)()) {
        return [service, operation] {
            if (service != nullptr) (service->*operation)();
        };
    };
    // The row order here is the order refresh indexes: 0 microphone, 1 system audio, 2 calendar.
    // The calendar row has no action.
    const std::vector<PermissionRowView::Options> options = {
        {QStringLiteral("mic.fill"), QStringLiteral("Microphone"),
         call(&PermissionService::requestMicrophonePermission)},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("System Audio"),
         call(&PermissionService::openSystemAudioSettings), false, true},
        {QStringLiteral("calendar"), QStringLiteral("Calendar"), {}, true, false, true},
    };
    // A plain separator line goes before every row except the first.
    for (size_t i = 0; i < options.size(); ++i) {
        if (i > 0) {
            auto* line = new QFrame(box);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setForegroundRole(QPalette::Mid);
            rows->addWidget(line);
        }
        permissionRows_.push_back(new PermissionRowView(options[i], box));
        rows->addWidget(permissionRows_.back());
    }
    layout->addWidget(box);
    auto* note = centred(secondaryLabel(
        QStringLiteral("Captures audio from meeting apps like Zoom, Teams, and Slack. On Linux, the microphone and "
                       "the system audio are ready once the sound server offers them."),
        page, 0.85));
    layout->addWidget(note);
    layout->addStretch();
    return page;
}

QWidget* OnboardingView::makeRecordAutomatically() {
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 0, 40, 0);
    layout->setSpacing(spacing::l);
    layout->addStretch();
    layout->addWidget(symbolLabel(QStringLiteral("video.fill"), 48, kAccentBlue, page), 0, Qt::AlignHCenter);
    layout->addWidget(centred(headingLabel(QStringLiteral("Record meetings automatically?"), page, 1.4)));
    auto* recordAutomatically = new WrappingCheckBox(
        QStringLiteral("Record meetings automatically when a meeting app uses the microphone"), page);
    recordAutomatically_ = recordAutomatically->box();
    // Ticking turns on both detection and automatic start; unticking clears only automatic start
    // and leaves detection on. Each value is written only when it differs, so a toggle caused by
    // refresh writes nothing. Example: both off, user ticks, detection and start become true; user
    // unticks, start becomes false and refresh then computes false, matching the box.
    connect(recordAutomatically_, &QCheckBox::toggled, this, [this](bool on) {
        MeetingConfiguration* config = services_.config;
        if (config == nullptr) return;
        // On means both: the apps are watched, and a meeting found starts a recording.
        if (on && !config->autoDetectMeetings.get()) config->autoDetectMeetings.set(true);
        if (config->autoStartTranscription.get() != on) config->autoStartTranscription.set(on);
    });
    layout->addWidget(recordAutomatically);
    auto* consequence = secondaryLabel(
        QStringLiteral("When it is on, Quillmere starts recording and transcribing as soon as Zoom, Teams, Slack or "
                       "another meeting app uses your microphone, without asking, and stops when the call ends. "
                       "Everyone in the call is recorded; tell them.\n\n"
                       "When it is off, Quillmere only sends a notification offering to record.\n\n"
                       "You can change this at any time in Settings › General › Meeting Detection."),
        page);
    consequence->setWordWrap(true);
    layout->addWidget(consequence);
    layout->addStretch();
    return page;
}

QWidget* OnboardingView::makeReady() {
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 0, 32, 0);
    layout->setSpacing(spacing::l);
    layout->addStretch();
    layout->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), 64, kGrantedGreen, page), 0,
                      Qt::AlignHCenter);
    layout->addWidget(centred(headingLabel(QStringLiteral("You're All Set"), page, 1.7)));
    layout->addWidget(centred(
        secondaryLabel(QStringLiteral("Quillmere lives in your system tray: start a recording from its menu."), page)));
    modelStatus_ = centred(secondaryLabel(QString(), page));
    // The status line is only shown when a speech model service exists, since only then does
    // refresh fill it.
    modelStatus_->setVisible(services_.models != nullptr);
    layout->addWidget(modelStatus_);
    layout->addSpacing(spacing::xs);
    // The folder row, and so folder_ and changeFolder_, exist only with a configuration; refresh
    // touches folder_ under the same condition.
    if (services_.config != nullptr) {
        auto* where = centred(secondaryLabel(QStringLiteral("Transcripts are saved on this computer, in:"), page));
        layout->addWidget(where);
        auto* row = new QHBoxLayout;
        row->setSpacing(spacing::s);
        row->addWidget(symbolLabel(QStringLiteral("folder.fill"), 16, secondaryText(palette()), page));
        folder_ = new QLabel(page);
        folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        folder_->setMinimumWidth(0);
        // An ignored horizontal size policy keeps a long path from widening the fixed-size dialog;
        // the full path is in the tooltip.
        folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(folder_, 1);
        if (services_.chooseFolder) {
            changeFolder_ = new QPushButton(QStringLiteral("Change…"), page);
            changeFolder_->setAutoDefault(false);
            connect(changeFolder_, &QPushButton::clicked, this, [this] {
                // A cancelled choice changes nothing; a chosen folder is stored, and the
                // outputDirectory observer then refreshes the label.
                if (auto chosen = services_.chooseFolder(this)) services_.config->outputDirectory.set(*chosen);
            });
            row->addWidget(changeFolder_);
        }
        layout->addLayout(row);
    }
    layout->addStretch();
    return page;
}

bool OnboardingView::canAdvance() const {
    // Only the permissions step holds the user back: microphone and system audio must both be
    // granted, calendar is not needed, and with no permission service that step can never be
    // passed.
    if (step_ != OnboardingStep::permissions) return true;
    const PermissionService* service = services_.permissions;
    return service != nullptr && service->hasMicrophonePermission() && service->hasSystemAudioPermission();
}

void OnboardingView::next() {
    // Relies on the steps being consecutive integers; the last step stays put here, as previous
    // does on the first.
    if (step_ != OnboardingStep::ready) goTo(static_cast<OnboardingStep>(static_cast<int>(step_) + 1));
}

void OnboardingView::previous() {
    if (step_ != OnboardingStep::welcome) goTo(static_cast<OnboardingStep>(static_cast<int>(step_) - 1));
}

void OnboardingView::goTo(OnboardingStep step) {
    // Read before step_ changes. It also requires the permissions page to be showing, so a step_
    // that says permissions without that page ever being shown does not count as leaving it.
    const bool wasPermissions = step_ == OnboardingStep::permissions && pages_->currentIndex() == 1;
    step_ = step;
    pages_->setCurrentIndex(static_cast<int>(step));
    // Saved on every move so storedStep can resume here after a restart or a dismissal.
    if (UserDefaults* defaults = services_.userDefaults) defaults->set(Onboarding::kStepKey, static_cast<int>(step));
    PermissionService* service = services_.permissions;
    if (service != nullptr) {
        if (step == OnboardingStep::permissions) {
            service->checkMicrophonePermission();
            service->checkSystemAudioPermission();
            // The permissions are checked at once and then polled; the observer's refresh enables
            // Continue as soon as both are granted.
            service->startPollingPermissions();
        } else if (wasPermissions) {
            service->stopPolling();
        }
    }
    refresh();
}

void OnboardingView::refresh() {
    // The current and earlier steps are blue, later ones a faint colour at 45% opacity. Example:
    // on the record-automatically step (2), dots 0 to 2 are blue and dot 3 is faint.
    for (size_t i = 0; i < dots_.size(); ++i) {
        QColor faint = faintText(palette());
        faint.setAlphaF(0.45);
        dots_[i]->setPixmap(dot(static_cast<int>(i) <= static_cast<int>(step_) ? kAccentBlue : faint));
    }
    // Back appears only on the two middle steps, so the first step cannot go back and the last
    // step cannot be left.
    back_->setVisible(step_ == OnboardingStep::permissions || step_ == OnboardingStep::recordAutomatically);
    const bool firstOrLast = step_ == OnboardingStep::welcome || step_ == OnboardingStep::ready;
    primary_->setText(firstOrLast ? QStringLiteral("Get Started") : QStringLiteral("Continue"));
    // On the permissions step this keeps Continue disabled until canAdvance holds; on every other
    // step it is always enabled.
    primary_->setEnabled(canAdvance());
    const PermissionService* service = services_.permissions;
    const bool allGranted =
        service != nullptr && service->hasMicrophonePermission() && service->hasSystemAudioPermission();
    // Only ask for what is missing.
    permissionsHeading_->setText(allGranted ? QStringLiteral("Quillmere can hear both sides")
                                            : QStringLiteral("Quillmere needs a few permissions"));
    if (service != nullptr) {
        permissionRows_[0]->setGranted(service->hasMicrophonePermission());
        permissionRows_[1]->setGranted(service->hasSystemAudioPermission());
        permissionRows_[2]->setGranted(service->hasCalendarPermission());
    }
    if (const MeetingConfiguration* config = services_.config) {
        const bool automatic = config->autoDetectMeetings.get() && config->autoStartTranscription.get();
        // Only set when different, to avoid emitting toggled and writing the configuration back.
        if (recordAutomatically_->isChecked() != automatic) recordAutomatically_->setChecked(automatic);
        const std::filesystem::path folder = config->outputDirectory.get();
        folder_->setText(shownPath(folder));
        folder_->setToolTip(QString::fromStdString(folder.string()));
        folder_->setAccessibleName(QStringLiteral("Transcript folder: ") + QString::fromStdString(folder.string()));
    }
    recordAutomatically_->setEnabled(services_.config != nullptr);
    if (const SpeechModels* models = services_.models) {
        // Says what is true now: ready, on its way, or not there.
        if (models->isModelLoaded()) {
            modelStatus_->setText(QStringLiteral("The speech model is ready: you can record right away."));
        } else if (models->isDownloadingModel()) {
            // The progress fraction is scaled and truncated: 0.457 shows as 45%.
            modelStatus_->setText(
                QStringLiteral("The speech model is downloading (%1%). You can record as soon as it is ready.")
                    .arg(static_cast<int>(models->modelLoadingProgress() * 100)));
        } else {
            modelStatus_->setText(
                QStringLiteral("The speech model is being prepared. You can record as soon as it is ready."));
        }
    }
}

void OnboardingView::reject() {
    // Dismissed without finishing: onboarding comes back at the next launch.
    if (PermissionService* service = services_.permissions) service->stopPolling();
    // The saved step is left in place, so the next launch resumes at the page the user had
    // reached.
    services_.navigation.setShowingOnboarding(false);
    QDialog::reject();
}

}  // namespace quillmere

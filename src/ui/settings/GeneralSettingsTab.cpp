/*
 * Builds the general settings page from sections (output folder, speech model and language,
 * optional summary models, meeting detection, behavior, permissions and an optional vocabulary
 * editor) and keeps every control in step with MeetingConfiguration and the injected services.
 * Controls write to the configuration only when the new value differs from the stored one. The
 * shown configuration properties, the speech models and, when given, the summary model store are
 * observed and call refresh(), which sets every control back from the stored values with its
 * signals blocked so nothing writes back. Permission rows are updated separately through
 * refreshPermissions. The make* builders run before the first refresh, which uses the widgets they
 * create.
 */
#include "ui/settings/GeneralSettingsTab.h"

#include "app/SpeechModels.h"
#include "app/SummaryModelStore.h"
#include "detection/MeetingApp.h"
#include "model/Language.h"
#include "model/WhisperModel.h"
#include "presenters/ModelChoices.h"
#include "recorder/PermissionService.h"
#include "settings/MeetingConfiguration.h"
#include "speech/ModelLibrary.h"
#include "summary/SummaryModels.h"
#include "ui/onboarding/PermissionRowView.h"
#include "ui/settings/SummaryModelsSection.h"
#include "ui/settings/VocabularyEditor.h"
#include "ui/widgets/FormParts.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"
#include "ui/widgets/WrappingCheckBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace quillmere {
namespace {

// The meeting apps that have a client on Linux; FaceTime has none, and a
// stored choice for it is left as it is.
constexpr std::array<MeetingApp, 4> kListedApps{MeetingApp::zoom, MeetingApp::teams, MeetingApp::slack,
                                                MeetingApp::webex};

// The listed apps and FaceTime get a symbol name; every browser gets an empty name, and the
// browser toggles are made without an icon.
QString appIcon(MeetingApp app) {
    switch (app) {
    case MeetingApp::zoom: return QStringLiteral("video.fill");
    case MeetingApp::teams: return QStringLiteral("person.3.fill");
    case MeetingApp::slack: return QStringLiteral("number");
    case MeetingApp::webex: return QStringLiteral("video.badge.ellipsis");
    case MeetingApp::facetime: return QStringLiteral("phone.fill");
    case MeetingApp::firefox:
    case MeetingApp::chromium:
    case MeetingApp::chrome:
    case MeetingApp::brave:
    case MeetingApp::edge:
    case MeetingApp::vivaldi:
    case MeetingApp::epiphany: return {};
    }
    // Reached only for a value outside the enumerators, and returns an empty name as the browsers
    // do.
    return {};
}

// Converts a UTF-8 string_view using its explicit size, so the text need not end in a null
// character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

GeneralSettingsTab::GeneralSettingsTab(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    const ModelLibrary* library = services_.models;
    // Without a model library the picker uses the standard catalogue and no user models; choices_
    // fixes the order of the picker's items, so item i is choices_[i] everywhere below.
    choices_ = modelChoices(library ? library->catalogue() : ModelCatalogue::standard(),
                            library ? library->userModelNames() : std::vector<std::string>{});

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(makeOutput());
    layout->addWidget(makeModel());
    // The summary section is built only when a summary model store was given; summaryModels_ stays
    // null otherwise, which showEvent checks.
    if (services_.summaryModels != nullptr) {
        summaryModels_ = new SummaryModelsSection(
            SummaryModelsSection::Services{*services_.summaryModels, services_.config, services_.confirm}, content);
        layout->addWidget(summaryModels_);
        // A model downloaded or removed may switch summaries on or off.
        subscriptions_.push_back(services_.summaryModels->observe([this](const SummaryModelStore::Property& changed) {
            if (changed == SummaryModelStore::Property::files) refresh();
        }));
    }
    layout->addWidget(makeDetection());
    layout->addWidget(makeBehavior());
    layout->addWidget(makePermissions());
    if (services_.corrections != nullptr) layout->addWidget(makeVocabulary());
    layout->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll);

    MeetingConfiguration& config = services_.config;
    // Each observed property calls the full refresh, so a change from anywhere, including the
    // writes of these controls, is shown through the same path.
    subscriptions_.push_back(config.outputDirectory.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(config.selectedModel.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(config.speechModel.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(config.language.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(config.translateToEnglish.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(config.lastLanguage.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(config.autoDetectMeetings.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(config.autoStartTranscription.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(config.watchedApps.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(config.browserCalls.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(config.floatWindowOnTop.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(config.summarizeAfterMeetings.observe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(services_.speechModels.observe([this](const SpeechModels::Property& property) {
        // Every change may change which model is in use, or why.
        (void)property;
        refresh();
    }));
    // Permission changes update only the permission rows.
    if (PermissionService* permissions = services_.permissions) {
        subscriptions_.push_back(permissions->observe([this](const auto&) { refreshPermissions(); }));
    }
    // The first refresh fills the controls from the stored settings, now that all builders have
    // run.
    refresh();
    refreshPermissions();
}

QWidget* GeneralSettingsTab::makeOutput() {
    QVBoxLayout* rows = nullptr;
    QGroupBox* box = formSection(QStringLiteral("Output"), this, &rows);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Transcript folder"), box));
    row->addStretch();
    // The whole path in the body font, shortened in the middle only when the
    // row is too narrow (the tool tip has it all).
    folder_ = secondaryLabel(QString(), box);
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder_->setMinimumWidth(0);
    // An Ignored width policy with a zero minimum lets the row shrink below the path's full
    // length; elideFolder then cuts the middle to fit.
    folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folder_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(folder_, 1);
    choose_ = new QPushButton(QStringLiteral("Change…"), box);
    connect(choose_, &QPushButton::clicked, this, [this] {
        // Without a folder chooser the button does nothing.
        if (!services_.chooseFolder) return;
        // Cancelling leaves the folder as it was.
        if (auto chosen = services_.chooseFolder(this)) services_.config.outputDirectory.set(*chosen);
    });
    row->addWidget(choose_);
    rows->addLayout(row);
    return box;
}

QWidget* GeneralSettingsTab::makeModel() {
    QVBoxLayout* rows = nullptr;
    QGroupBox* box = formSection(QStringLiteral("Model"), this, &rows);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Speech model"), box);
    row->addWidget(label);
    row->addStretch();
    model_ = new QComboBox(box);
    model_->setAccessibleName(QStringLiteral("Speech model"));
    label->setBuddy(model_);
    // Items are added in choices_ order with each description as the tool tip; refresh later
    // appends the measured speed to these tool tips.
    for (const auto& choice : choices_) {
        model_->addItem(QString::fromStdString(choice.title));
        model_->setItemData(model_->count() - 1, QString::fromStdString(choice.description), Qt::ToolTipRole);
    }
    model_->setMinimumWidth(220);
    row->addWidget(model_);
    rows->addLayout(row);
    modelDescription_ = secondaryLabel(QString(), box, 0.9);
    modelDescription_->setAlignment(Qt::AlignRight);
    modelDescription_->setWordWrap(true);
    rows->addWidget(modelDescription_);
    inUse_ = secondaryLabel(QString(), box, 0.9);
    inUse_->setWordWrap(true);
    inUse_->setAccessibleName(QStringLiteral("Model in use"));
    rows->addWidget(inUse_);
    // activated fires only on a pick by the user, not on refresh's setCurrentIndex, so applying a
    // choice does not loop; the refresh afterwards shows what the configuration ended with.
    connect(model_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(choices_.size())) return;
        applyModelChoice(choices_[static_cast<size_t>(index)], services_.config, services_.speechModels);
        refresh();
    });
    modelHint_ = secondaryLabel(QString(), box, 0.9);
    modelHint_->setWordWrap(true);
    rows->addWidget(modelHint_);

    // The language spoken in meetings; a change applies from the next recording.
    auto* languageRow = new QHBoxLayout;
    auto* languageLabel = new QLabel(QStringLiteral("Language"), box);
    languageRow->addWidget(languageLabel);
    languageRow->addStretch();
    language_ = new QComboBox(box);
    language_->setAccessibleName(QStringLiteral("Language"));
    languageLabel->setBuddy(language_);
    // Item 0 is Automatic with the kAutomaticLanguage code as its data; refresh falls back to this
    // index when the stored code is not in the list.
    language_->addItem(QStringLiteral("Automatic"),
                       QString::fromUtf8(kAutomaticLanguage.data(), static_cast<qsizetype>(kAutomaticLanguage.size())));
    language_->setItemData(0, QStringLiteral("Detected from the first speech of each recording"), Qt::ToolTipRole);
    std::vector<SpokenLanguage> languages(spokenLanguages().begin(), spokenLanguages().end());
    // The first entry of spokenLanguages() keeps its place right after Automatic and only the rest
    // is sorted by name; stable_sort keeps entries with equal names in their given order.
    std::stable_sort(languages.begin() + 1, languages.end(),
                     [](const SpokenLanguage& a, const SpokenLanguage& b) { return a.name < b.name; });
    for (const auto& language : languages) language_->addItem(qs(language.name), qs(language.code));
    language_->setMinimumWidth(220);
    languageRow->addWidget(language_);
    rows->addLayout(languageRow);
    // Each item's data is its language code, so chooseLanguage receives a code, never the shown
    // name.
    connect(language_, &QComboBox::activated, this,
            [this](int index) { chooseLanguage(language_->itemData(index).toString().toStdString()); });
    translate_ = new QCheckBox(QStringLiteral("Write transcripts in English (translate)"), box);
    translate_->setToolTip(
        QStringLiteral("The transcript is an English translation of what is said; its file "
                       "names the language spoken. Needs a multilingual model."));
    connect(translate_, &QCheckBox::toggled, this, [this](bool on) {
        // The equality check skips writes that would only repeat the stored value; every toggle
        // below follows the same pattern.
        if (services_.config.translateToEnglish.get() != on) services_.config.translateToEnglish.set(on);
    });
    rows->addWidget(translate_);

    // The download row is shown only while the speech models report a download; refresh sets its
    // visibility and progress.
    downloadRow_ = new QWidget(box);
    auto* download = new QHBoxLayout(downloadRow_);
    download->setContentsMargins(0, 0, 0, 0);
    download->setSpacing(8);
    download->addWidget(secondaryLabel(QStringLiteral("Downloading model"), downloadRow_, 0.9));
    download->addStretch();
    const DownloadProgress parts = downloadProgress(downloadRow_);
    progress_ = parts.bar;
    percent_ = parts.percent;
    download->addWidget(progress_);
    download->addWidget(percent_);
    rows->addWidget(downloadRow_);
    return box;
}

void GeneralSettingsTab::chooseLanguage(const std::string& code) {
    MeetingConfiguration& config = services_.config;
    // Choosing the stored language again changes nothing.
    if (code == config.language.get()) return;
    const int selected = selectedModelChoice(choices_, config);
    // Only a concrete language other than English can clash with an English-only model; English
    // and Automatic are accepted as they are.
    const bool otherLanguage = code != "en" && !isAutomaticLanguage(code);
    // Example: with an English-only model picked and German chosen, the user is asked; when the
    // model has a multilingual counterpart the question offers it by title, and otherwise it only
    // tells the user to pick a multilingual model.
    if (otherLanguage && selected >= 0 && choices_[static_cast<size_t>(selected)].englishOnly) {
        const ModelChoice& current = choices_[static_cast<size_t>(selected)];
        const auto counterpart = multilingualCounterpart(current, choices_);
        const QString name = qs(languageName(code));
        const QString question = counterpart
                                     ? QStringLiteral(
                                           "The model \u201C%1\u201D knows only English. Switch to \u201C%2\u201D "
                                           "to transcribe %3?")
                                           .arg(qs(current.title), qs(counterpart->title), name)
                                     : QStringLiteral(
                                           "The model \u201C%1\u201D knows only English. Choose a multilingual model "
                                           "to transcribe %2.")
                                           .arg(qs(current.title), name);
        // An injected confirm callback is used when given, in place of QMessageBox::question with
        // its Yes and No buttons.
        const bool yes = services_.confirm
                             ? services_.confirm(this, QStringLiteral("Switch to a multilingual model?"), question)
                             : QMessageBox::question(this, QStringLiteral("Switch to a multilingual model?"),
                                                     question) == QMessageBox::Yes;
        // A refusal, or a model with no counterpart, leaves both the language and the model as
        // stored.
        if (!yes || !counterpart) {
            refresh();  // the picker shows the language as it was
            return;
        }
        // On acceptance both settings change: first the new language, then the counterpart model.
        config.language.set(code);
        applyModelChoice(*counterpart, config, services_.speechModels);
        refresh();
        return;
    }
    // Without a clash the language is stored directly, and the observer on config.language
    // refreshes the page.
    config.language.set(code);
}

QWidget* GeneralSettingsTab::makeDetection() {
    QVBoxLayout* rows = nullptr;
    QGroupBox* box = formSection(QStringLiteral("Meeting Detection"), this, &rows);
    MeetingConfiguration& config = services_.config;
    autoDetect_ = new QCheckBox(QStringLiteral("Auto-detect meeting apps"), box);
    connect(autoDetect_, &QCheckBox::toggled, this, [&config](bool on) {
        if (config.autoDetectMeetings.get() != on) config.autoDetectMeetings.set(on);
    });
    rows->addWidget(autoDetect_);

    // The per-app and browser toggles sit in detectionDetails_, indented under the main switch and
    // hidden by refresh while auto-detection is off.
    detectionDetails_ = new QWidget(box);
    auto* details = new QVBoxLayout(detectionDetails_);
    details->setContentsMargins(20, 0, 0, 0);
    details->setSpacing(6);
    auto* autoStart = new WrappingCheckBox(
        QStringLiteral("Record meetings automatically when a meeting app uses the microphone"), detectionDetails_);
    autoStart_ = autoStart->box();
    autoStart->setToolTip(
        QStringLiteral("When enabled, recording starts immediately when a meeting app is detected. "
                       "When disabled, sends a notification instead."));
    connect(autoStart_, &QCheckBox::toggled, this, [&config](bool on) {
        if (config.autoStartTranscription.get() != on) config.autoStartTranscription.set(on);
    });
    details->addWidget(autoStart);
    // apps_ is filled in kListedApps order, which refresh relies on to pair apps_[i] with
    // kListedApps[i].
    for (MeetingApp app : kListedApps) {
        auto* toggle = new QCheckBox(qs(displayName(app)), detectionDetails_);
        toggle->setIcon(symbolIcon(appIcon(app)));
        const std::string id(rawValue(app));
        // watchedApps is a set of raw app ids; a toggle adds or removes its own id and writes the
        // whole set back, skipping the write when membership already matches.
        connect(toggle, &QCheckBox::toggled, this, [&config, id](bool on) {
            auto apps = config.watchedApps.get();
            if (apps.contains(id) == on) return;
            if (on) {
                apps.insert(id);
            } else {
                apps.erase(id);
            }
            config.watchedApps.set(std::move(apps));
        });
        apps_.push_back(toggle);
        details->addWidget(toggle);
    }
    // A browser counts while a page in it records the microphone and plays audio.
    details->addWidget(secondaryLabel(QStringLiteral("Calls in a browser"), detectionDetails_));
    // Browser toggles are paired with kBrowserApps by index the same way, and each writes its
    // family key into the browserCalls map as true or false.
    for (MeetingApp app : kBrowserApps) {
        auto* toggle = new QCheckBox(qs(displayName(app)), detectionDetails_);
        const std::string family(browserSettingsKey(app));
        connect(toggle, &QCheckBox::toggled, this, [&config, family](bool on) {
            // watchesBrowserCalls gives the value in effect, so a family missing from the map is
            // written only when the toggle differs from that value.
            if (config.watchesBrowserCalls(family) == on) return;
            auto families = config.browserCalls.get();
            families[family] = on;
            config.browserCalls.set(std::move(families));
        });
        browsers_.push_back(toggle);
        details->addWidget(toggle);
    }
    rows->addWidget(detectionDetails_);
    return box;
}

QWidget* GeneralSettingsTab::makeBehavior() {
    QVBoxLayout* rows = nullptr;
    QGroupBox* box = formSection(QStringLiteral("Behavior"), this, &rows);
    floatOnTop_ = new QCheckBox(QStringLiteral("Float window on top of other windows"), box);
    connect(floatOnTop_, &QCheckBox::toggled, this, [this](bool on) {
        MeetingConfiguration& config = services_.config;
        if (config.floatWindowOnTop.get() == on) return;
        config.floatWindowOnTop.set(on);
        // Applied to the open window at once; a window opened later starts normal.
        QWidget* window = this->window();
        if (window != nullptr && window != this && window->isWindow()) {
            const bool visible = window->isVisible();
            // Changing a window flag hides the window in Qt, so a window that was visible is shown
            // again.
            window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
            if (visible) window->show();
        }
    });
    rows->addWidget(floatOnTop_);
    // hasSummaryModel is a callback; the summarize switch exists only when it was given, and
    // summarize_ stays null otherwise.
    if (services_.hasSummaryModel) {
        summarize_ = new QCheckBox(QStringLiteral("Summarize meetings after they end"), box);
        connect(summarize_, &QCheckBox::toggled, this, [this](bool on) {
            MeetingConfiguration& config = services_.config;
            // Stored only as the user's own choice: until then it follows the model.
            if (config.summarizesAfterMeetings(services_.hasSummaryModel()) != on)
                config.summarizeAfterMeetings.set(on);
        });
        rows->addWidget(summarize_);
    }
    return box;
}

QWidget* GeneralSettingsTab::makePermissions() {
    QVBoxLayout* rows = nullptr;
    QGroupBox* box = formSection(QStringLiteral("Permissions"), this, &rows);
    PermissionService* service = services_.permissions;
    // Wraps a PermissionService member function into an action without arguments that does nothing
    // when no service was given.
    auto call = [service](void (PermissionService::*operation)()) {
        return [service, operation] {
            if (service != nullptr) (service->*operation)();
        };
    };
    // The rows are made in this order, microphone, system audio, calendar, notifications, and
    // refreshPermissions addresses them by index in the same order.
    const std::vector<PermissionRowView::Options> rowsOptions = {
        {QStringLiteral("mic.fill"), QStringLiteral("Microphone"),
         call(&PermissionService::requestMicrophonePermission)},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("System Audio"),
         call(&PermissionService::openSystemAudioSettings)},
        {QStringLiteral("calendar"), QStringLiteral("Calendar"), {}, false, false, true},
        {QStringLiteral("bell.fill"), QStringLiteral("Notifications"),
         call(&PermissionService::requestNotificationPermission)},
    };
    for (const auto& options : rowsOptions) {
        auto* row = new PermissionRowView(options, box);
        permissionRows_.push_back(row);
        rows->addWidget(row);
    }
    return box;
}

QWidget* GeneralSettingsTab::makeVocabulary() {
    QVBoxLayout* rows = nullptr;
    QGroupBox* box = formSection(QStringLiteral("Vocabulary"), this, &rows);
    vocabulary_ = new VocabularyEditor(*services_.corrections, box);
    rows->addWidget(vocabulary_);
    return box;
}

void GeneralSettingsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A summary model may have been added or removed since the last look.
    if (summaryModels_ != nullptr) summaryModels_->refresh();
    // refresh asks hasSummaryModel again, which sets the summarize switch's state, enabled state
    // and tool tip.
    if (summarize_ != nullptr) refresh();
    // The audio server's state may have changed since the last look.
    if (PermissionService* service = services_.permissions) {
        // The three permissions are checked again on every showing of the tab.
        service->checkMicrophonePermission();
        service->checkSystemAudioPermission();
        service->checkNotificationPermission();
    }
}

void GeneralSettingsTab::refresh() {
    const MeetingConfiguration& config = services_.config;
    // The whole path is kept in folderPath_ for elision, and also set as the tool tip and
    // accessible name.
    const QString path = QString::fromStdString(config.outputDirectory.get().string());
    folderPath_ = path;
    elideFolder();
    folder_->setToolTip(path);
    folder_->setAccessibleName(path);

    // selected is -1 when no choice matches the configuration, and setCurrentIndex(-1) then leaves
    // the picker without a current item.
    const int selected = selectedModelChoice(choices_, config);
    {
        // Blocking signals keeps this change made in code from reaching any listener; every
        // blocker below does the same for its control.
        const QSignalBlocker blocker(model_);
        model_->setCurrentIndex(selected);
    }
    std::string description;
    if (selected >= 0) {
        const ModelChoice& choice = choices_[static_cast<size_t>(selected)];
        description = choice.description;
        if (services_.measuredSpeed) {
            const std::string speed = modelSpeedNote(services_.measuredSpeed(modelNameOf(choice)));
            // A speed note goes on its own line; with an empty description the note stands alone.
            if (!speed.empty()) description += (description.empty() ? "" : "\n") + speed;
        }
    }
    modelDescription_->setText(QString::fromStdString(description));
    if (services_.measuredSpeed) {
        // Each model's speed beside its size in the picker's tooltips.
        for (size_t i = 0; i < choices_.size(); ++i) {
            const std::string speed = modelSpeedNote(services_.measuredSpeed(modelNameOf(choices_[i])));
            // Tool tips are rewritten on every refresh, so a new measurement shows without
            // rebuilding the picker.
            model_->setItemData(static_cast<int>(i),
                                QString::fromStdString(choices_[i].description + (speed.empty() ? "" : "\n" + speed)),
                                Qt::ToolTipRole);
        }
    }
    refreshModelInUse(selected);
    // Models that know only English are offered while the language is
    // English, or automatic with meetings in English so far.
    const std::string& language = config.language.get();
    bool hidden = false;
    if (auto* list = qobject_cast<QListView*>(model_->view())) {
        for (size_t i = 0; i < choices_.size(); ++i) {
            // The selected choice stays visible even when offersModelChoice would hide it, so the
            // picker never has a hidden current item.
            const bool offered =
                offersModelChoice(choices_[i], language, config.lastLanguage.get()) || static_cast<int>(i) == selected;
            list->setRowHidden(static_cast<int>(i), !offered);
            // hidden records whether any row was hidden, which decides whether the hint below
            // appears.
            hidden = hidden || !offered;
        }
    }
    // With Automatic the hint names the language of the last meeting, otherwise the chosen one;
    // for example Automatic with a last meeting in French gives the first text naming French.
    const QString spoken = qs(languageName(isAutomaticLanguage(language) ? config.lastLanguage.get() : language));
    modelHint_->setText(hidden ? (isAutomaticLanguage(language)
                                      ? QStringLiteral("English-only models are not offered: the last meeting was "
                                                       "in %1.")
                                            .arg(spoken)
                                      : QStringLiteral("English-only models are not offered for %1.").arg(spoken))
                               : QString());
    modelHint_->setVisible(hidden);
    {
        const QSignalBlocker blocker(language_);
        // findData returns -1 for a code not in the list, and max turns that into item 0,
        // Automatic.
        language_->setCurrentIndex(std::max(0, language_->findData(QString::fromStdString(language))));
    }
    {
        const QSignalBlocker blocker(translate_);
        translate_->setChecked(config.translateToEnglish.get());
    }
    const bool downloading = services_.speechModels.isDownloadingModel();
    downloadRow_->setVisible(downloading);
    // Progress is set even while the row is hidden, so it is current when the row appears.
    DownloadProgress{progress_, percent_}.show(services_.speechModels.modelLoadingProgress());

    // These three blockers last until refresh returns and cover all the checkbox updates below.
    const QSignalBlocker b1(autoDetect_);
    const QSignalBlocker b2(autoStart_);
    const QSignalBlocker b3(floatOnTop_);
    autoDetect_->setChecked(config.autoDetectMeetings.get());
    // The per-app options are shown only while auto-detection is on.
    detectionDetails_->setVisible(config.autoDetectMeetings.get());
    autoStart_->setChecked(config.autoStartTranscription.get());
    for (size_t i = 0; i < apps_.size(); ++i) {
        const QSignalBlocker blocker(apps_[i]);
        // apps_[i] belongs to kListedApps[i], as makeDetection built them in that order.
        apps_[i]->setChecked(config.watchedApps.get().contains(std::string(rawValue(kListedApps[i]))));
    }
    for (size_t i = 0; i < browsers_.size(); ++i) {
        const QSignalBlocker blocker(browsers_[i]);
        browsers_[i]->setChecked(config.watchesBrowserCalls(browserSettingsKey(kBrowserApps[i])));
    }
    floatOnTop_->setChecked(config.floatWindowOnTop.get());
    if (summarize_ != nullptr) {
        const bool hasModel = services_.hasSummaryModel();
        const QSignalBlocker blocker(summarize_);
        // The switch shows the value in effect, which follows whether a model exists until the
        // user stores a choice; without a model it is disabled and its tool tip gives the setup
        // hint instead.
        summarize_->setChecked(config.summarizesAfterMeetings(hasModel));
        summarize_->setEnabled(hasModel);
        summarize_->setToolTip(hasModel ? QStringLiteral("A summary, decisions and action items are written into "
                                                         "each meeting's file on this computer when it ends")
                                        : QString::fromStdString(summaryModelSetupHint()));
    }
}

void GeneralSettingsTab::elideFolder() {
    const int room = folder_->contentsRect().width();
    // Middle elision keeps the start and the end of the path visible; with zero width, before
    // layout, the full path is set.
    folder_->setText(room > 0 ? folder_->fontMetrics().elidedText(folderPath_, Qt::ElideMiddle, room) : folderPath_);
}

void GeneralSettingsTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideFolder();
}

void GeneralSettingsTab::refreshModelInUse(int selected) {
    const SpeechModels& models = services_.speechModels;
    // modelNotice, when present, is added to the text and turns it orange.
    const std::string inUse = models.modelInUse();
    const std::optional<std::string> notice = models.modelNotice();
    QString shown;
    if (inUse.empty()) {
        shown = models.isDownloadingModel() ? QStringLiteral(
                                                  "No model in use yet: recordings can start once the "
                                                  "download has finished.")
                                            : QStringLiteral("No model in use yet.");
    } else {
        // The picker's title for the model in use, when it has one.
        QString title = QString::fromStdString(inUse);
        for (const ModelChoice& choice : choices_) {
            // A choice names its model through finalModelName of its model, or through speechModel
            // when it has none; the last choice whose name matches supplies the title, and the raw
            // name stays when none does.
            const std::string name = choice.model ? std::string(finalModelName(*choice.model)) : choice.speechModel;
            if (name == inUse) title = QString::fromStdString(choice.title);
        }
        // picked is true only when the selected choice names the model in use.
        const bool picked = selected >= 0 && [&] {
            const ModelChoice& choice = choices_[static_cast<size_t>(selected)];
            return (choice.model ? std::string(finalModelName(*choice.model)) : choice.speechModel) == inUse;
        }();
        // Three texts: the picked model with no notice; any model with a notice appended; or
        // another model until the picked one is ready, so picking Large while Base is in use with
        // no notice gives the third text with Base's title.
        if (picked && !notice) {
            shown = QStringLiteral("In use now: %1.").arg(title);
        } else if (notice) {
            shown = QStringLiteral("In use now: %1. %2").arg(title, QString::fromStdString(*notice));
        } else {
            shown = QStringLiteral("In use now: %1, until the model picked above is ready.").arg(title);
        }
    }
    inUse_->setText(shown);
    // A stand-in is worth the user's attention; the picked model is not.
    setTextRole(inUse_, notice ? TextRole::orange : TextRole::secondary);
}

void GeneralSettingsTab::refreshPermissions() {
    const PermissionService* service = services_.permissions;
    if (service == nullptr) return;
    // Indices follow the row order built in makePermissions; with no service, refreshPermissions
    // returns early and the rows keep the state they were built with.
    permissionRows_[0]->setGranted(service->hasMicrophonePermission());
    permissionRows_[1]->setGranted(service->hasSystemAudioPermission());
    permissionRows_[2]->setGranted(service->hasCalendarPermission());
    permissionRows_[3]->setGranted(service->hasNotificationPermission());
}

}  // namespace quillmere

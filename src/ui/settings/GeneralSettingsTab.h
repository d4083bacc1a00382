#pragma once

// Settings, General: the transcript folder, the speech model, the summary
// model, meeting
// detection, the window's behaviour, the permissions and the vocabulary
// corrections. Every control writes
// its setting at once; the settings object saves it and tells the services.

#include "platform/Subscription.h"
#include "presenters/ModelChoices.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quillmere {

class SpeechModels;
class CorrectionService;
class MeetingConfiguration;
class ModelLibrary;
class PermissionRowView;
class PermissionService;
class SummaryModelStore;
class SummaryModelsSection;
class VocabularyEditor;

class GeneralSettingsTab final : public QWidget {
public:
    // Shows the folder chooser; nullopt when the user cancels.
    using FolderChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;
    // Asks a yes-or-no question; true for yes.
    using Confirm = std::function<bool(QWidget* parent, const QString& title, const QString& question)>;

    struct Services {
        SpeechModels& speechModels;  // the model download and switching
        MeetingConfiguration& config;
        FolderChooser chooseFolder;
        // The models on this computer (the model picker); none: the catalogue's only.
        const ModelLibrary* models = nullptr;
        PermissionService* permissions = nullptr;  // none: no permission rows
        CorrectionService* corrections = nullptr;  // none: no vocabulary editor
        // Asks to switch to a multilingual model; none: a message box.
        Confirm confirm;
        // The measured speed of a model on this computer, by its name; none: not shown.
        std::function<std::optional<double>(const std::string& model)> measuredSpeed;
        // Whether a summary model is installed; none: summaries are not offered.
        std::function<bool()> hasSummaryModel = {};
        // The summary models to download, remove and choose; none: no such group.
        SummaryModelStore* summaryModels = nullptr;
    };

    explicit GeneralSettingsTab(Services services, QWidget* parent = nullptr);

    QLabel* folderLabel() const { return folder_; }
    // The model recordings use now, with the reason when it is not the one picked.
    QLabel* modelInUseLabel() const { return inUse_; }
    QPushButton* chooseButton() const { return choose_; }
    QComboBox* modelPicker() const { return model_; }
    // The picked model's size and, once measured, its speed on this computer.
    QLabel* modelDescriptionLabel() const { return modelDescription_; }
    // "Automatic" first, then the languages; the item data is the code or "auto".
    QComboBox* languagePicker() const { return language_; }
    QCheckBox* translate() const { return translate_; }
    // Why models that know only English are not offered, when they are not.
    QLabel* modelHint() const { return modelHint_; }
    QWidget* downloadRow() const { return downloadRow_; }
    QLabel* downloadPercent() const { return percent_; }
    QCheckBox* autoDetect() const { return autoDetect_; }
    QCheckBox* autoStart() const { return autoStart_; }
    const std::vector<QCheckBox*>& appToggles() const { return apps_; }
    const std::vector<QCheckBox*>& browserToggles() const { return browsers_; }
    QCheckBox* floatOnTop() const { return floatOnTop_; }
    // "Summarize meetings after they end"; null when summaries are not offered.
    QCheckBox* summarizeAfterMeetings() const { return summarize_; }
    // The "Summary model" group; null without a summary model store.
    SummaryModelsSection* summaryModels() const { return summaryModels_; }
    const std::vector<PermissionRowView*>& permissionRows() const { return permissionRows_; }
    // Null when the application has no corrections service.
    VocabularyEditor* vocabulary() const { return vocabulary_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeOutput();
    QWidget* makeModel();
    QWidget* makeDetection();
    QWidget* makeBehavior();
    QWidget* makePermissions();
    QWidget* makeVocabulary();
    void refresh();
    void refreshModelInUse(int selected);
    void chooseLanguage(const std::string& code);
    void elideFolder();
    void refreshPermissions();

    Services services_;
    std::vector<ModelChoice> choices_;
    QLabel* folder_ = nullptr;
    QString folderPath_;
    QPushButton* choose_ = nullptr;
    QLabel* inUse_ = nullptr;
    QComboBox* model_ = nullptr;
    QLabel* modelDescription_ = nullptr;
    QComboBox* language_ = nullptr;
    QCheckBox* translate_ = nullptr;
    QLabel* modelHint_ = nullptr;
    QWidget* downloadRow_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* percent_ = nullptr;
    QCheckBox* autoDetect_ = nullptr;
    QWidget* detectionDetails_ = nullptr;
    QCheckBox* autoStart_ = nullptr;
    std::vector<QCheckBox*> apps_;
    std::vector<QCheckBox*> browsers_;  // in kBrowserApps order
    QCheckBox* floatOnTop_ = nullptr;
    QCheckBox* summarize_ = nullptr;
    SummaryModelsSection* summaryModels_ = nullptr;
    std::vector<PermissionRowView*> permissionRows_;
    VocabularyEditor* vocabulary_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace quillmere

#pragma once

// The first-run walk-through, a sheet over the main window: welcome, the
// permissions the recordings need, whether meetings are recorded
// automatically (a step of its own, so nobody is recorded without having seen
// it), and a closing page that says whether a speech model is ready and where
// the transcripts go. The step is kept in the user-defaults store, so a user
// who quits half-way comes back to it. "Continue" on the permissions step
// waits until the microphone and the system audio can be recorded; the step
// checks them every two seconds.

#include "platform/Subscription.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace quillmere {

class MeetingConfiguration;
class Navigation;
class Onboarding;
class SpeechModels;
class PermissionRowView;
class PermissionService;
class UserDefaults;

enum class OnboardingStep { welcome = 0, permissions = 1, recordAutomatically = 2, ready = 3 };

class OnboardingView final : public QDialog {
public:
    struct Services {
        Navigation& navigation;                    // told when onboarding is put off
        Onboarding& onboarding;                    // told when it ends
        PermissionService* permissions = nullptr;  // none: no permission rows
        UserDefaults* userDefaults = nullptr;      // keeps the step reached
        // The automatic recording choice and the transcript folder; none: neither shown.
        MeetingConfiguration* config = nullptr;
        // Whether a model is ready; none: not said.
        SpeechModels* models = nullptr;
        // "Change…" for the transcript folder; none: no button.
        std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseFolder;
    };

    explicit OnboardingView(Services services, QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingStep currentStep() const { return step_; }
    bool canAdvance() const;
    QPushButton* backButton() const { return back_; }
    QPushButton* primaryButton() const { return primary_; }
    const std::vector<PermissionRowView*>& permissionRows() const { return permissionRows_; }
    QLabel* permissionsHeading() const { return permissionsHeading_; }
    QCheckBox* recordAutomatically() const { return recordAutomatically_; }
    QLabel* modelStatus() const { return modelStatus_; }
    QLabel* folderLabel() const { return folder_; }
    QPushButton* changeFolderButton() const { return changeFolder_; }

    void next();
    void previous();
    // The sheet dismissed (Escape): onboarding is due again at the next launch.
    void reject() override;

private:
    QWidget* makeWelcome();
    QWidget* makePermissions();
    QWidget* makeRecordAutomatically();
    QWidget* makeReady();
    void goTo(OnboardingStep step);
    void refresh();

    Services services_;
    OnboardingStep step_ = OnboardingStep::welcome;
    QStackedWidget* pages_;
    std::vector<QLabel*> dots_;
    QPushButton* back_;
    QPushButton* primary_;
    std::vector<PermissionRowView*> permissionRows_;
    QLabel* permissionsHeading_ = nullptr;
    QCheckBox* recordAutomatically_ = nullptr;
    QLabel* modelStatus_ = nullptr;
    QLabel* folder_ = nullptr;
    QPushButton* changeFolder_ = nullptr;
    Subscription permissionsWatch_;
    Subscription modelsWatch_;
    std::vector<Subscription> configWatches_;
};

}  // namespace quillmere

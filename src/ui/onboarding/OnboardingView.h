#pragma once

// The first-run walk-through, a sheet over the main window: welcome, the
// permissions the recordings need, and a closing page. The step is kept in
// the user-defaults store, so a user who quits half-way comes back to it.
// "Continue" on the permissions step waits until the microphone and the
// system audio can be recorded; the step checks them every two seconds.

#include "platform/Subscription.h"

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace quillmere {

class Navigation;
class Onboarding;
class PermissionRowView;
class PermissionService;
class UserDefaults;

enum class OnboardingStep { welcome = 0, permissions = 1, ready = 2 };

class OnboardingView final : public QDialog {
public:
    struct Services {
        Navigation& navigation;                    // told when onboarding is put off
        Onboarding& onboarding;                    // told when it ends
        PermissionService* permissions = nullptr;  // none: no permission rows
        UserDefaults* userDefaults = nullptr;      // keeps the step reached
    };

    explicit OnboardingView(Services services, QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingStep currentStep() const { return step_; }
    bool canAdvance() const;
    QPushButton* backButton() const { return back_; }
    QPushButton* primaryButton() const { return primary_; }
    const std::vector<PermissionRowView*>& permissionRows() const { return permissionRows_; }

    void next();
    void previous();
    // The sheet dismissed (Escape): onboarding is due again at the next launch.
    void reject() override;

private:
    QWidget* makeWelcome();
    QWidget* makePermissions();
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
    Subscription permissionsWatch_;
};

}  // namespace quillmere

#pragma once

// Settings, About (the application's one About page): the product, its
// version, the speech model in use and the update check.

#include "platform/Subscription.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quillmere {

class SpeechModels;
class UpdateService;

class AboutTab final : public QWidget {
public:
    // `version` empty: "Unknown". Without `updates` nothing can be checked.
    // Without `models` the model in use is not shown.
    AboutTab(UpdateService* updates, QString version, SpeechModels* models = nullptr, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* installButton() const { return install_; }
    QCheckBox* automaticChecks() const { return automatic_; }
    QLabel* checkResult() const { return result_; }
    QLabel* modelLabel() const { return model_; }

private:
    void refresh();
    void refreshModel();

    UpdateService* updates_;
    QLabel* version_;
    QPushButton* check_;
    QPushButton* install_;
    QCheckBox* automatic_;
    QLabel* result_;
    SpeechModels* models_;
    QLabel* model_ = nullptr;
    Subscription modelsSubscription_;
    bool userAsked_ = false;
    Subscription subscription_;
};

}  // namespace quillmere

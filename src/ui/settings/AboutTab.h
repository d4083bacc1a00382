#pragma once

// Settings, About: the product, its version and the update check.

#include "platform/Subscription.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quillmere {

class UpdateService;

class AboutTab final : public QWidget {
public:
    // `version` empty: "Unknown". Without `updates` nothing can be checked.
    AboutTab(UpdateService* updates, QString version, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* installButton() const { return install_; }
    QCheckBox* automaticChecks() const { return automatic_; }
    QLabel* checkResult() const { return result_; }

private:
    void refresh();

    UpdateService* updates_;
    QLabel* version_;
    QPushButton* check_;
    QPushButton* install_;
    QCheckBox* automatic_;
    QLabel* result_;
    bool userAsked_ = false;
    Subscription subscription_;
};

}  // namespace quillmere

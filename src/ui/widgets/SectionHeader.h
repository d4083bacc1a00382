#pragma once

// The full-width header of a collapsible section: an icon, the title, an
// optional line count and a chevron. Clicking it (or Space on it) toggles.

#include "ui/widgets/ViewStyle.h"

#include <QAbstractButton>

#include <optional>

class QLabel;

namespace quillmere {

class SectionHeader final : public QAbstractButton {
public:
    SectionHeader(const QString& icon, const QString& title, TextStyle titleStyle, QWidget* parent = nullptr);

    // "(N lines)" after the title, or nothing.
    void setLineCount(std::optional<qsizetype> lines);
    // "chevron.down", "chevron.right" or "chevron.up".
    void setChevron(const QString& name);
    QString chevron() const { return chevron_; }
    QLabel* countLabel() const { return count_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QString iconName_;
    QString chevron_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* count_;
    QLabel* chevronLabel_;
};

}  // namespace quillmere

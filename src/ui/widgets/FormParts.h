#pragma once

// The building blocks the settings, onboarding and automations screens share:
// grouped sections, secondary texts, fixed colours for states.

#include <QColor>
#include <QFont>
#include <QString>

class QGroupBox;
class QLabel;
class QProgressBar;
class QVBoxLayout;
class QWidget;

namespace quillmere {

// The colours of states; readable on light and dark backgrounds alike.
inline const QColor kAccentBlue{0x35, 0x84, 0xe4};
inline const QColor kGrantedGreen{0x2e, 0xa0, 0x4f};
inline const QColor kStoppedRed{0xe0, 0x1b, 0x24};

// A titled group with a vertical layout for its rows.
QGroupBox* formSection(const QString& title, QWidget* parent, QVBoxLayout** rows);
// Text in the palette's secondary colour, `scale` times the normal size.
QLabel* secondaryLabel(const QString& text, QWidget* parent, double scale = 1.0);
// A bold heading, `scale` times the normal size.
QLabel* headingLabel(const QString& text, QWidget* parent, double scale = 1.4);
// A download's progress: a bar 150 pixels wide and the whole percentage
// beside it in fixed-width digits, so that the row does not shift as the
// number grows. Both go into `parent`'s layout, bar first.
struct DownloadProgress {
    QProgressBar* bar = nullptr;
    QLabel* percent = nullptr;
    // Shows `fraction` (clamped to 0…1), the percentage with the fraction dropped.
    void show(double fraction) const;
};
DownloadProgress downloadProgress(QWidget* parent);

// A symbol drawn at `size` pixels in `colour`.
QLabel* symbolLabel(const QString& name, int size, const QColor& colour, QWidget* parent);

}  // namespace quillmere

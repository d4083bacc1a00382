#pragma once

// A softly filled rounded rectangle behind its children: the window text's
// colour, or a tint, at a low opacity, with a slightly stronger border.

#include "ui/widgets/ViewStyle.h"

#include <QFrame>

#include <optional>

namespace quillmere {

class RoundedPanel final : public QFrame {
public:
    RoundedPanel(QWidget* parent, double fillAlpha, double borderAlpha, std::optional<Tint> tint = std::nullopt);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fill_;
    double border_;
    std::optional<Tint> tint_;
};

}  // namespace quillmere

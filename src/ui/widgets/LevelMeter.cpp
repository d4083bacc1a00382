/*
 * Draws a level meter: the name in caption text on the left, then a rounded track that fills the
 * rest of the width, with a bar whose length is the square root of the clamped level. setLevel and
 * setUnavailable store state and schedule a repaint, and both feed filledFraction, which
 * paintEvent and the accessible text read. The accessible name, description and tooltip are
 * rebuilt only when the state moves between not available, sound heard and silent, never on each
 * level change.
 */
#include "ui/widgets/LevelMeter.h"

#include "ui/widgets/ViewStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quillmere {
namespace {

// The gap between name and track, used by both sizeHint and paintEvent so that the measured and
// the drawn layouts agree.
constexpr int kGap = spacing::xs;

}  // namespace

LevelMeter::LevelMeter(const QString& name, QWidget* parent) : QWidget(parent), name_(name) {
    setFont(textFont(TextStyle::caption));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateAccessibleText();
}

void LevelMeter::setLevel(float level) {
    // NaN and infinities become 0, so a bad reading shows as silence instead of reaching the
    // square root and the bar width; 1.7 becomes 1 and -0.2 becomes 0.
    const float clamped = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
    // A steady signal causes no repaint.
    if (clamped == level_) return;
    // Read before level_ changes, so the accessible text is rebuilt only when the bar crosses
    // between empty and filled; while unavailable both reads are 0 and nothing is rebuilt here.
    const bool wasHeard = filledFraction() > 0;
    level_ = clamped;
    if (wasHeard != (filledFraction() > 0)) updateAccessibleText();
    update();
}

// Example: a level of 0.04 fills 0.2 of the track, and 0.25 fills half of it.
double LevelMeter::filledFraction() const {
    if (unavailable_) return 0.0;
    // The levels of speech crowd the bottom of the scale: a square root
    // spreads them so a soft voice moves the bar visibly.
    return std::sqrt(static_cast<double>(level_));
}

void LevelMeter::setUnavailable(bool unavailable) {
    if (unavailable == unavailable_) return;
    unavailable_ = unavailable;
    updateAccessibleText();
    update();
}

void LevelMeter::updateAccessibleText() {
    setAccessibleName(QStringLiteral("%1 level").arg(name_));
    const QString state = unavailable_           ? QStringLiteral("not available")
                          : filledFraction() > 0 ? QStringLiteral("sound heard")
                                                 : QStringLiteral("silent");
    setAccessibleDescription(state);
    setToolTip(QStringLiteral("%1: %2").arg(name_, state));
}

QSize LevelMeter::sizeHint() const {
    const QFontMetrics metrics(font());
    // Width is name plus gap plus bar; height is the taller of the caption line and the bar.
    return {metrics.horizontalAdvance(name_) + kGap + kBarWidth, std::max(metrics.height(), kBarHeight)};
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    const int nameWidth = metrics.horizontalAdvance(name_);
    // An unavailable side's name uses the tertiary colour, fainter than the secondary one used
    // otherwise.
    painter.setPen(unavailable_ ? tertiaryText(palette()) : secondaryText(palette()));
    painter.drawText(QRect(0, 0, nameWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, name_);

    // The track starts after the name and the gap, takes all remaining width and is centred
    // vertically.
    const QRectF track(nameWidth + kGap, (height() - kBarHeight) / 2.0, width() - nameWidth - kGap, kBarHeight);
    QPainterPath trackPath;
    // A radius of half the height gives the track round ends.
    trackPath.addRoundedRect(track, kBarHeight / 2.0, kBarHeight / 2.0);
    painter.fillPath(trackPath, primaryAt(palette(), 0.14));
    const double filled = filledFraction();
    // Silence or an unavailable side leaves only the empty track.
    if (filled <= 0) return;
    QRectF bar = track;
    // The bar is never narrower than its height, so its round ends stay whole; with a 56-pixel
    // track and level 0.0001 the square root gives 0.01, and 0.56 pixels is raised to 6.
    bar.setWidth(std::max<double>(kBarHeight, track.width() * filled));
    QPainterPath barPath;
    barPath.addRoundedRect(bar, kBarHeight / 2.0, kBarHeight / 2.0);
    // Green as the desktop's meters draw a healthy signal; red near the top.
    painter.fillPath(barPath, tintColour(level_ >= 0.95f ? Tint::red : Tint::green, palette()));
}

}  // namespace quillmere

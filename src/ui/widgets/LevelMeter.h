#pragma once

// A small level meter with its name ("You", "Others"): a bar that rises
// with the loudness of one side of the recording, so the user sees at a
// glance that both sides are being heard. Fed the levels the capture already
// measures; it only draws.

#include <QWidget>

namespace quillmere {

class LevelMeter final : public QWidget {
public:
    // The bar's width in device-independent pixels.
    static constexpr int kBarWidth = 56;
    static constexpr int kBarHeight = 6;

    explicit LevelMeter(const QString& name, QWidget* parent = nullptr);

    // `level` from 0 (silence) to 1 (loud); out-of-range values are clamped.
    void setLevel(float level);
    float level() const { return level_; }
    // The share of the bar drawn filled, 0..1: quiet speech still shows.
    double filledFraction() const;
    // A side that cannot be heard at all (no microphone, no system audio).
    void setUnavailable(bool unavailable);
    bool isUnavailable() const { return unavailable_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAccessibleText();

    QString name_;
    float level_ = 0.0f;
    bool unavailable_ = false;
};

}  // namespace quillmere

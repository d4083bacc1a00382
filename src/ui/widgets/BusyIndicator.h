#pragma once

// An indeterminate spinner: an arc that turns while the widget is shown.

#include <QWidget>

class QVariantAnimation;

namespace quillmere {

class BusyIndicator final : public QWidget {
public:
    // `diameter` in device-independent pixels.
    explicit BusyIndicator(int diameter, QWidget* parent = nullptr);

    bool isSpinning() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    int angle_ = 0;
    QVariantAnimation* turn_;
};

}  // namespace quillmere

#pragma once

// Lays its items out in a row and wraps them onto further rows when the width
// runs out, like words in a paragraph (buttons in a narrow column).

#include <QLayout>

#include <vector>

namespace quillmere {

class FlowLayout final : public QLayout {
public:
    FlowLayout(QWidget* parent, int spacing);
    ~FlowLayout() override;
    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    // The height the items take in `rect`'s width; places them when `place`.
    int arrange(const QRect& rect, bool place) const;

    int spacing_;
    std::vector<QLayoutItem*> items_;
};

}  // namespace quillmere

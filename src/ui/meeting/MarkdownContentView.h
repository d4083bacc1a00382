#pragma once

// Shows markdown text with the rule set of MarkdownText.h: one paragraph per
// line, 8 points between lines, headings with room above them, empty lines as
// 4-point gaps. The text is selectable across lines and links open in the
// desktop's browser. The view takes the height of its text (no scroll bar of
// its own), so it sits in a scrolling column; the text is laid out once per
// width.

#include <QTextBrowser>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere {

class MarkdownContentView final : public QTextBrowser {
public:
    static constexpr int kLineSpacing = 8;
    static constexpr int kGapHeight = 4;

    explicit MarkdownContentView(QWidget* parent = nullptr);

    // Makes the view show a text written by a language model: the times of
    // transcript lines ("[01:35]") become links that call `onTime` with their
    // seconds, and every other link is shown as text (its label and target),
    // never opened.
    void linkTranscriptTimes(std::function<void(double)> onTime);

    // Lays the text out anew unless it is what is shown already.
    void showMarkdown(const QString& markdown);
    const QString& markdownText() const { return markdown_; }

    // Marks the text's lines [first, end) (0 first) with the highlight
    // colour, replacing an earlier mark; returns the top of the first of them
    // in the view's coordinates, or nullopt when none of them shows text.
    std::optional<int> highlightLines(int first, int end);
    // The lines highlightLines() marks; empty when none.
    std::pair<int, int> highlightedLines() const { return highlighted_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    QString markdown_;
    std::function<void(double)> onTranscriptTime_;
    std::pair<int, int> highlighted_{0, 0};
    // Heights of the text at the widths the layout asked about since it was
    // built: each width is laid out once.
    mutable std::vector<std::pair<int, int>> heights_;
};

}  // namespace quillmere

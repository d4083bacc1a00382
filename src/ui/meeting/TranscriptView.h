#pragma once

// The live transcript of the running recording: one block per run of final
// segments of one speaker (a preview stands alone, in the secondary colour,
// with a "Live" badge), each under its speaker and time. It follows new text;
// when the user scrolls the end out of view during a recording it stops and
// offers "Jump to live".
//
// The text lives in one document that is changed where the transcript
// changed (the application state says from which segment on): a new segment
// appends, a segment that grew appends its new words, a preview that changed
// redraws only its own block. A block's text is kept in paragraphs of a
// bounded length, so that no change lays out more than a paragraph or two
// however long the recording runs.

#include "model/RecordingState.h"
#include "model/TranscriptSegment.h"
#include "platform/Subscription.h"
#include "presenters/MergedSegments.h"

#include <QTextBlock>
#include <QWidget>

#include <vector>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QPushButton;
class QTextBrowser;

namespace quillmere {

class AppState;
class LiveTranscript;

// Whether the transcript follows new text and whether "Jump to live" is due.
class LiveFollow {
public:
    bool isAutoScrolling() const { return isAutoScrolling_; }
    bool showJumpToLive() const { return showJumpToLive_; }
    // The end of the transcript came into view, or left it.
    void anchorVisibilityChanged(bool visible, RecordingState state);
    void jumpToLive();
    // The button shows only during a recording.
    bool isJumpButtonShown(RecordingState state) const { return showJumpToLive_ && state == RecordingState::recording; }

private:
    bool isAutoScrolling_ = true;
    bool showJumpToLive_ = false;
};

class TranscriptView final : public QWidget {
public:
    // Points of the invisible anchor below the last block.
    static constexpr int kAnchorHeight = 10;
    // A block's text starts a new paragraph beyond this many characters.
    static constexpr int kParagraphCharacters = 1200;
    // The longest line, in average characters of the text's font.
    static constexpr int kReadableCharacters = 90;

    TranscriptView(AppState& state, LiveTranscript& transcript, QWidget* parent = nullptr);

    const LiveFollow& follow() const { return follow_; }
    bool isJumpButtonShown() const { return jumpShown_; }
    QPushButton* jumpButton() const { return jump_; }
    QTextBrowser* textView() const { return text_; }
    // The blocks as shown, for tests.
    size_t blockCount() const { return blocks_.size(); }
    QString blockText(size_t block) const;
    QString blockHeader(size_t block) const;
    bool isAnchorVisible() const;

    void jumpToLive();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct ShownBlock {
        SegmentRun run;
        Uuid id;
        SpeakerLabel speaker = SpeakerLabel::you();
        double timestamp = 0.0;
        bool isPreview = false;
        QTextBlock header;
        QTextBlock lastParagraph;
        int lastParagraphLength = 0;
    };

    void segmentsChanged(size_t from);
    void rebuildAll();
    // Drops the shown blocks from `index` on, from the document too.
    void removeBlocks(size_t index);
    void appendBlock(const SegmentRun& run);
    // `piece` joined to the block's text with one space, or `glued` straight on.
    void appendText(ShownBlock& block, QString piece, bool glued = false);
    bool startsLike(const ShownBlock& block, const SegmentRun& run) const;
    void scrollToEnd();
    void scrolled();
    void updateJumpButton();
    QPoint jumpButtonPosition() const;
    // Colours and fonts from the palette: the button, and the document anew.
    void restyle();
    void limitLineLength();
    QString badgeImage();

    AppState& state_;
    LiveTranscript& transcript_;
    QTextBrowser* text_;
    QPushButton* jump_;
    QGraphicsOpacityEffect* jumpOpacity_;
    QPropertyAnimation* jumpSlide_ = nullptr;
    LiveFollow follow_;
    bool anchorVisible_ = true;
    bool jumpShown_ = false;
    bool scrollingToEnd_ = false;
    // What the document shows: a copy of the segments and their blocks.
    std::vector<TranscriptSegment> shown_;
    std::vector<ShownBlock> blocks_;
    Subscription subscription_;
    Subscription transcriptSubscription_;
};

}  // namespace quillmere

#pragma once

// Turns what the recognizer heard in one pass into transcript segments.
//
// The words the pass shares with the text kept before it go first: with the
// recognizer's word times they are found by where that text ends in time
// (see ChunkOverlap.h), without them by text alone. A chunk that the next one
// reads again leaves the words of its last 2 s, which the cut garbles, to
// that chunk, and with them a turn that starts in the audio that chunk reads
// again. A turn whose first words the pass lost (its side's audio began a
// second or more before its first word) is left to the next chunk too, which
// then starts where the turn began. The rest is split into blocks, one per
// run of one side's words (without times the whole pass goes to the side
// that dominated its audio), each block is cleaned, and the blocks become
// segments: a preview is one
// segment shown as the side that says most of it, a final pass gives one
// segment per block. Words of segments decoded from audio without speech are
// left out (see SpeakerAttribution.h).
//
// What the next pass's overlap is removed against, the seam, is the one
// piece of state: the last words of the final text kept, or of the preview
// that stayed on screen when a chunk kept none.

#include "model/AudioChannel.h"
#include "model/TranscriptSegment.h"
#include "model/Uuid.h"
#include "samples/ChannelEnergy.h"
#include "speech/RecognizedSpeech.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The last `count` words of `text` (pieces between single spaces, empty pieces
// dropped), joined with single spaces.
std::string lastWords(std::string_view text, size_t count);

class PassAssembly {
public:
    // The words of the seam.
    static constexpr size_t kSuffixWords = 20;
    // A chunk that another chunk reads again from 5 s before its end leaves
    // the words of its last 2 s to that chunk.
    static constexpr double kHoldBackSeconds = 2.0;
    // A turn that starts in what the next chunk reads again, at least this
    // long after the next chunk's start, is left to that chunk whole: read
    // together with the end of the turn before it, its first words get lost.
    static constexpr double kReadAgainSeconds = 5.0;
    static constexpr double kTurnLeadInSeconds = 0.5;
    // A turn whose first word in a pass comes this long after its side's
    // audio began lost its first words: read together with the end of a long
    // turn before it, the recognizer skipped them. When the chunk after can
    // start where the turn did, and the turn began at least
    // kReadFromOnsetSeconds into the pass (so that a chunk starting there
    // does not find the same again), the turn is left to that chunk whole.
    static constexpr double kLateStartSeconds = 1.0;
    static constexpr double kReadFromOnsetSeconds = 3.0;
    // An intermediate preview decodes again only the words of the last 3 s
    // of the preview before it (they may still change as the sentence goes
    // on) and the audio since; the words before stay as they were shown.
    static constexpr double kPreviewSettleSeconds = 3.0;
    // Text kept before that ended this long before a pass's first word does
    // not run on into it, whatever its last mark.
    static constexpr double kSentencePauseSeconds = 2.0;

    // Where a pass's audio lies in recording time, and how loud each side
    // was over it.
    struct Source {
        double startSeconds = 0.0;
        double endSeconds = 0.0;
        ChannelEnergy micEnergy;
        ChannelEnergy systemEnergy;
        AudioChannel dominant = AudioChannel::system;  // over the whole pass
    };
    // Words as recognized, in recording time, with the side that said each.
    struct SpokenWords {
        std::vector<RecognizedWord> words;
        std::vector<AudioChannel> channels;  // one per word

        bool operator==(const SpokenWords&) const = default;
    };
    // What the next pass's overlap is removed against: the last words kept.
    struct Seam {
        std::string suffix;                 // their cleaned text
        std::vector<RecognizedWord> words;  // as recognized, in recording time; empty without times

        bool operator==(const Seam&) const = default;
    };
    // Words one side said in a row.
    struct Block {
        AudioChannel channel = AudioChannel::system;
        double startSeconds = 0.0;  // recording time of its first word (of the pass, without times)
        std::string text;
        // Its first word starts a sentence: nothing came before it, the text
        // before it (as this pass read it, else as kept) ended one, or that
        // text ended more than kSentencePauseSeconds before it.
        bool beginsSentence = true;

        bool operator==(const Block&) const = default;
    };
    // A pass's text after its overlap is removed, and later after cleaning.
    struct Text {
        std::vector<Block> blocks;
        SpokenWords spoken;  // the words kept (none without times)
        std::int64_t wordsRemoved = 0;
        bool timed = false;
        bool heldBack = false;  // the words at the end were left to a later pass
        // Recording time the next chunk reads from, where a turn that lost
        // its first words here began (less kTurnLeadInSeconds).
        std::optional<double> readAgainFromSeconds;
    };

    // How a pass leaves words to the chunk after it.
    enum class HoldBack {
        none,       // nothing reads this pass's audio again
        end,        // the next chunk reads the last 5 s again
        fromOnset,  // that, or from where a turn that lost its first words began
    };
    // Drops what the seam already holds (and the words a later chunk reads
    // again) and splits the rest by side.
    Text removeOverlap(const Transcript& transcript, const Source& source, HoldBack holdBack) const {
        return removeOverlap(transcript, source, holdBack, seam_);
    }
    // The same against another seam: a preview that keeps settled words
    // drops what repeats them.
    Text removeOverlap(const Transcript& transcript, const Source& source, HoldBack holdBack, const Seam& seam) const;

    // Where the chunk after a pass starting at `passStart` reads a turn again
    // from: its side began at `onset` and its first word here starts at
    // `firstWord` (recording seconds). None when the turn kept its start.
    static std::optional<double> readTurnAgainFrom(double passStart, double onset, double firstWord);

    // The chunk's final text was kept: the next pass continues after it.
    // Returns its segments, one per block in order; the first takes `id`
    // (replacing the chunk's preview), the others new ids.
    std::vector<TranscriptSegment> keepFinal(const Uuid& id, const Text& cleaned);
    // A chunk kept no final text: the next pass continues from what stays
    // on screen, its preview's seam if it had one. Otherwise words kept with
    // their times stay the seam (their times keep them from matching text
    // said much later); text without times would only mislead.
    void keepPreview(const std::optional<Seam>& previewSeam);
    // A new recording: nothing to continue from.
    void reset() { seam_ = {}; }
    const Seam& seam() const { return seam_; }

    // Runs each block's text through `clean` (told whether the block begins a
    // sentence); a block cleaned away leaves its neighbours side by side, one
    // block when the same side said both.
    using CleanText = std::function<std::string(std::string_view, bool beginsSentence)>;
    static Text clean(Text text, const CleanText& cleanText);
    // The seam a pass's cleaned text leaves.
    static Seam seamAfter(const Text& cleaned);
    // A preview is one segment, shown as the side that says most of it, or
    // as `shownSide` when the preview it replaces was shown as that side: a
    // block does not flip sides while it grows (the final text decides).
    // A sentence that repeats the one just before it is shown once.
    static TranscriptSegment previewSegment(const Uuid& id, const Text& cleaned,
                                            std::optional<AudioChannel> shownSide = std::nullopt);
    // The seam of words as recognized (a preview's settled words).
    static Seam seamOf(const SpokenWords& spoken);
    static TranscriptSegment segment(const Uuid& id, double startSeconds, AudioChannel channel, std::string text,
                                     bool isPreview);
    // The blocks' texts joined with single spaces.
    static std::string joinedText(const Text& text);

    // The leading words of a preview shown up to `shownEndSeconds` that
    // ended at least kPreviewSettleSeconds before it: a later preview keeps
    // them instead of decoding them again.
    static SpokenWords settledWords(const SpokenWords& shown, double shownEndSeconds);
    // A preview's text: the settled words, then what the pass decoded after
    // them.
    static Text joinSettled(const SpokenWords& settled, Text text);

private:
    Seam seam_;
};

}  // namespace quillmere

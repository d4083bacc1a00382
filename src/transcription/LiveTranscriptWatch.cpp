/*
 * Counts a new ask only when the panel goes from hidden to shown, so repeated setPanelShown(true)
 * calls do not trigger extra previews.
 */
#include "transcription/LiveTranscriptWatch.h"

namespace quillmere {

void LiveTranscriptWatch::setPanelShown(bool shown) {
    if (shown && !panelShown_) ++askCount_;
    panelShown_ = shown;
}

void LiveTranscriptWatch::clientAsked() {
    lastClientAsk_ = loop_.now();
    ++askCount_;
}

bool LiveTranscriptWatch::isWatched() const {
    if (panelShown_) return true;
    return lastClientAsk_ && loop_.now() - *lastClientAsk_ < kClientAttention;
}

}  // namespace quillmere

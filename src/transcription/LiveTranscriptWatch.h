#pragma once

// Whether anyone looks at the live transcript. Intermediate previews exist
// only to be read while a meeting is recorded; when nobody reads them they
// are CPU spent for nothing, so the chunk loop runs them only while the live
// transcript is watched:
//   - a window shows the live recording panel (the desktop interface says so
//     with setPanelShown), or
//   - a client of the local API asked for the live transcript within the last
//     kClientAttention (every request renews it).
// Final passes run on schedule either way; the kept transcript does not
// depend on being watched.
//
// Each time someone starts looking (the panel appears, a client asks) the
// ask count goes up; the chunk loop sees it at its next poll and shows a
// preview of the pending audio at once, so a reader never waits for the
// next scheduled preview. Main loop only.

#include "platform/MainLoop.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace quillmere {

class LiveTranscriptWatch {
public:
    static constexpr Duration kClientAttention = std::chrono::seconds(15);

    // `loop` gives the time; it must outlive the watch.
    explicit LiveTranscriptWatch(MainLoop& loop) : loop_(loop) {}

    // A window shows (true) or stops showing (false) the live panel.
    void setPanelShown(bool shown);
    // A client of the local API read the live transcript.
    void clientAsked();

    bool isWatched() const;
    // Goes up each time someone starts looking or a client asks.
    std::uint64_t askCount() const { return askCount_; }

private:
    MainLoop& loop_;
    bool panelShown_ = false;
    std::optional<MonotonicClock::time_point> lastClientAsk_;
    std::uint64_t askCount_ = 0;
};

}  // namespace quillmere

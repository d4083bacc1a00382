// Who watches the live transcript, in virtual time.

#include "transcription/LiveTranscriptWatch.h"

#include "platform/VirtualMainLoop.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// The transcript counts as watched while the panel is shown, or until kClientAttention has passed
// since the latest client request. askCount grows once per new look, so a repeated
// setPanelShown(true) does not count again.
TEST(LiveTranscriptWatchTest, APanelWatchesWhileShownAndAClientForItsAttentionSpan) {
    VirtualMainLoop loop;
    LiveTranscriptWatch watch(loop);
    EXPECT_FALSE(watch.isWatched());
    EXPECT_EQ(watch.askCount(), 0u);

    watch.setPanelShown(true);
    watch.setPanelShown(true);  // still the same look
    EXPECT_TRUE(watch.isWatched());
    EXPECT_EQ(watch.askCount(), 1u);
    loop.advance(1h);
    EXPECT_TRUE(watch.isWatched()) << "a shown panel does not time out";
    watch.setPanelShown(false);
    EXPECT_FALSE(watch.isWatched());

    watch.clientAsked();
    EXPECT_EQ(watch.askCount(), 2u);
    loop.advance(LiveTranscriptWatch::kClientAttention - 1ms);
    EXPECT_TRUE(watch.isWatched());
    watch.clientAsked();  // every request renews it
    EXPECT_EQ(watch.askCount(), 3u);
    loop.advance(LiveTranscriptWatch::kClientAttention - 1ms);
    EXPECT_TRUE(watch.isWatched());
    // 1 ms more makes exactly kClientAttention since the second request, at which point the watch
    // ends.
    loop.advance(1ms);
    EXPECT_FALSE(watch.isWatched());
}

}  // namespace
}  // namespace quillmere

/*
 * Checks the matcher behind X11 global shortcuts. Each GrabbedKeys is built with one required
 * modifier mask, and keys are bound to shortcut names. The fired helper replays scripted presses
 * and releases and collects the names that pressed returns. The cases cover the order in which
 * keys come up, lock modifiers that must not block a match, auto-repeat and near-miss modifier
 * sets. A second test covers matches, which decides which combinations are grabbed, and the
 * bookkeeping of released, isBound and clear.
 */
#include "ui/desktop/X11GlobalShortcuts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace quillmere::testing {
namespace {

// X11 modifier bits as a key event's state carries them.
constexpr std::uint16_t kShift = 1U << 0U;
// Caps Lock and Num Lock are set together in one case to show that lock bits are ignored when
// matching.
constexpr std::uint16_t kLock = 1U << 1U;
constexpr std::uint16_t kControl = 1U << 2U;
constexpr std::uint16_t kNumLock = 1U << 4U;  // Mod2
constexpr std::uint16_t kSuper = 1U << 6U;    // Mod4
// Raw key codes; the tests only compare them with the codes passed to bind.
constexpr unsigned kKeyR = 27;
constexpr unsigned kKeyT = 28;
constexpr unsigned kKeyX = 53;

struct KeyEvent {
    bool press;
    unsigned key;
    std::uint16_t state;
};

// Releases only update state and never add names; each press adds the name that pressed returns,
// if any.
std::vector<ShortcutName> fired(GrabbedKeys& keys, const std::vector<KeyEvent>& events) {
    std::vector<ShortcutName> result;
    for (const KeyEvent& event : events) {
        if (!event.press) {
            keys.released(event.key);
            continue;
        }
        if (auto name = keys.pressed(event.key, event.state)) result.push_back(*name);
    }
    return result;
}

TEST(GrabbedKeysTest, AShortcutFiresOnItsKeyGoingDownWhateverOrderTheKeysComeUp) {
    using ::testing::ElementsAre;
    using ::testing::IsEmpty;
    struct Case {
        const char* what;
        std::vector<KeyEvent> events;
        std::vector<ShortcutName> expected;
    };
    const std::vector<Case> cases{
        // How "xdotool key super+shift+r" sends it: the modifiers come up
        // before the letter, whose release then carries no modifiers.
        {"modifiers released first",
         {{true, kKeyR, kSuper | kShift}, {false, kKeyR, 0}},
         {ShortcutName::startRecording}},
        {"letter released first",
         {{true, kKeyT, kSuper | kShift}, {false, kKeyT, kSuper | kShift}},
         {ShortcutName::toggleWindow}},
        {"Num Lock and Caps Lock on",
         {{true, kKeyR, kSuper | kShift | kNumLock | kLock}},
         {ShortcutName::startRecording}},
        {"held down: repeats fire once",
         {{true, kKeyR, kSuper | kShift},
          {true, kKeyR, kSuper | kShift},
          {true, kKeyR, kSuper | kShift},
          {false, kKeyR, kSuper | kShift}},
         {ShortcutName::startRecording}},
        {"pressed twice",
         {{true, kKeyT, kSuper | kShift}, {false, kKeyT, 0}, {true, kKeyT, kSuper | kShift}},
         {ShortcutName::toggleWindow, ShortcutName::toggleWindow}},
        {"Shift alone", {{true, kKeyR, kShift}}, {}},
        {"Super alone", {{true, kKeyR, kSuper}}, {}},
        {"Ctrl instead of Super", {{true, kKeyR, kControl | kShift}}, {}},
        {"a key without a shortcut", {{true, kKeyX, kSuper | kShift}}, {}},
    };
    // The table below expects held-key repeats to fire once and a fresh press after a release to
    // fire again.
    for (const Case& c : cases) {
        // A new GrabbedKeys per case, so held-key state from one case cannot reach the next.
        GrabbedKeys keys(kSuper | kShift);
        keys.bind(kKeyR, ShortcutName::startRecording);
        keys.bind(kKeyT, ShortcutName::toggleWindow);
        EXPECT_EQ(fired(keys, c.events), c.expected) << c.what;
    }
}

TEST(GrabbedKeysTest, OnlyOurCombinationsAreTakenFromTheWindows) {
    GrabbedKeys keys(kSuper | kShift);
    keys.bind(kKeyR, ShortcutName::startRecording);
    EXPECT_TRUE(keys.matches(kKeyR, kSuper | kShift | kNumLock));
    EXPECT_FALSE(keys.matches(kKeyR, kShift)) << "a capital R typed in the notes";
    EXPECT_FALSE(keys.matches(kKeyX, kSuper | kShift));
    // A release is claimed only when it follows a press that this object matched.
    EXPECT_FALSE(keys.released(kKeyR)) << "a release whose press was not ours goes on";
    ASSERT_TRUE(keys.pressed(kKeyR, kSuper | kShift));
    EXPECT_TRUE(keys.released(kKeyR));
    EXPECT_TRUE(keys.isBound(ShortcutName::startRecording));
    EXPECT_FALSE(keys.isBound(ShortcutName::endMeeting));
    keys.clear();
    EXPECT_FALSE(keys.isBound(ShortcutName::startRecording));
}

}  // namespace
}  // namespace quillmere::testing

/*
 * Checks the shortcut hint texts and the desktop-settings fallback against a stub registry whose
 * bindings come from a fixed map. Hints must quote only bindings the registry reports, and a null
 * registry is treated like one with nothing bound. The list of desktop commands is offered only
 * when no shortcut at all is bound, and its commands come in a fixed order.
 */
#include "presenters/ShortcutHints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace quillmere::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// In the stub, registerAll ignores its handler, and binding answers from the map, giving nullopt
// for any name not in it.
class BoundShortcuts final : public GlobalShortcuts {
public:
    explicit BoundShortcuts(std::map<ShortcutName, std::string> bound) : bound_(std::move(bound)) {}
    void registerAll(Handler) override {}
    std::optional<std::string> binding(ShortcutName name) const override {
        const auto found = bound_.find(name);
        if (found == bound_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::map<ShortcutName, std::string> bound_;
};

TEST(ShortcutHintsTest, HintsNameOnlyWhatIsBound) {
    // The toggle binding differs from any default, so the hint must quote the binding actually
    // reported.
    const BoundShortcuts all({{ShortcutName::startRecording, "Super+Shift+R"},
                              {ShortcutName::toggleWindow, "Ctrl+Alt+Q"}});  // rebound by the user
    const BoundShortcuts none({});
    const BoundShortcuts startTaken({{ShortcutName::toggleWindow, "Super+Shift+T"}});

    EXPECT_THAT(startRecordingHint(&all), HasSubstr("Super+Shift+R"));
    EXPECT_THAT(returnToWindowHint(&all), HasSubstr("Ctrl+Alt+Q"));
    // The return-to-window hint always names the command-line fallback, even when a key is bound.
    EXPECT_THAT(returnToWindowHint(&all), HasSubstr("quillmere toggle-window"));

    // An empty registry and a null pointer both count as unbound. The casts give the initializer
    // list a single element type.
    for (const GlobalShortcuts* unbound :
         {static_cast<const GlobalShortcuts*>(&none), static_cast<const GlobalShortcuts*>(nullptr)}) {
        EXPECT_THAT(startRecordingHint(unbound), Not(HasSubstr("Super")));
        EXPECT_THAT(returnToWindowHint(unbound), Not(HasSubstr("Super")));
        EXPECT_THAT(returnToWindowHint(unbound), HasSubstr("quillmere toggle-window"));
    }
    // Only the toggle is bound here, so the start hint must not borrow that binding.
    EXPECT_THAT(startRecordingHint(&startTaken), Not(HasSubstr("Super")));
}

TEST(ShortcutHintsTest, TheDesktopsOwnSettingsAreOfferedOnlyWithoutAnyShortcut) {
    const BoundShortcuts none({});
    const BoundShortcuts one({{ShortcutName::endMeeting, "Super+Shift+S"}});
    // Null and empty registries both call for desktop commands. Any single binding, even one for
    // ending a meeting, suppresses them.
    EXPECT_TRUE(needsDesktopShortcutCommands(nullptr));
    EXPECT_TRUE(needsDesktopShortcutCommands(&none));
    EXPECT_FALSE(needsDesktopShortcutCommands(&one));

    std::vector<std::string_view> commands;
    for (const auto& entry : desktopShortcutCommands()) commands.push_back(entry.command);
    // The commands must come in this order: toggle window, start, pause, stop.
    EXPECT_THAT(commands, ::testing::ElementsAre("quillmere toggle-window", "quillmere start", "quillmere pause",
                                                 "quillmere stop"));
}

}  // namespace
}  // namespace quillmere::testing

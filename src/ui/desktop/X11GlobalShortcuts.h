#pragma once

// The shortcuts as key grabs on the X11 root window: Super+Shift and the
// letter, whatever the state of Num Lock and Caps Lock. A combination that
// another program holds already is logged and stays unbound.
//
// A shortcut fires when its key goes down with the modifiers held. Its
// release cannot be relied on: the modifiers may be let go first (people do,
// and so does a synthetic "key super+shift+r"), and the release then carries
// no modifiers at all.

#include "presenters/GlobalShortcuts.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace quillmere {

class MainLoop;

// Which grabbed key presses are shortcuts: a key of a bound shortcut going
// down with all of `modifiers` held (others, such as Num Lock, may be held
// too). A key held down repeats its press; only the first one counts until
// it is released.
class GrabbedKeys {
public:
    explicit GrabbedKeys(std::uint16_t modifiers) : modifiers_(modifiers) {}

    void bind(unsigned keyCode, ShortcutName name) { bound_[keyCode] = name; }
    void clear();
    bool empty() const { return bound_.empty(); }
    const std::map<unsigned, ShortcutName>& bound() const { return bound_; }
    bool isBound(ShortcutName name) const;

    // The shortcut a key press fires; none for another key, missing
    // modifiers or a repeat.
    std::optional<ShortcutName> pressed(unsigned keyCode, std::uint16_t state);
    // True when the key was held as a shortcut (its release is ours too).
    bool released(unsigned keyCode) { return held_.erase(keyCode) > 0; }
    // A bound key with the modifiers held: one of our combinations.
    bool matches(unsigned keyCode, std::uint16_t state) const;

private:
    std::uint16_t modifiers_;
    std::map<unsigned, ShortcutName> bound_;  // key code → shortcut
    std::set<unsigned> held_;
};

class X11GlobalShortcuts final : public GlobalShortcuts, private QAbstractNativeEventFilter {
public:
    // None when the application does not run on an X11 display.
    static std::unique_ptr<X11GlobalShortcuts> create(MainLoop& loop);
    ~X11GlobalShortcuts() override;

    void registerAll(Handler handler) override;
    std::optional<std::string> binding(ShortcutName name) const override;

private:
    explicit X11GlobalShortcuts(MainLoop& loop);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void ungrabAll();

    MainLoop& loop_;
    Handler handler_;
    GrabbedKeys grabbed_;
};

}  // namespace quillmere

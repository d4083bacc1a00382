/*
 * Grabs Super+Shift plus each shortcut's letter on the X11 root window and turns matching key
 * presses into handler calls on the main loop. registerAll releases earlier grabs, grabs each
 * combination once per lock state in kIgnoredLocks, records the accepted key codes in GrabbedKeys,
 * and then installs itself as a native event filter. The filter asks GrabbedKeys whether an event
 * is one of the grabbed combinations, swallows the press and its release, and posts the handler
 * instead of calling it. ungrabAll, used by registerAll and the destructor, releases exactly the
 * codes GrabbedKeys holds and then clears it.
 */
#include "ui/desktop/X11GlobalShortcuts.h"

#include "platform/Log.h"
#include "platform/MainLoop.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>

namespace quillmere {
namespace {

const Logger& shortcutLog() {
    static const Logger log("Shortcuts");
    return log;
}

// Each grab and ungrab ORs one entry of kIgnoredLocks into these, so every key is grabbed four
// times: plain Super+Shift, with Mod2, with Lock, and with both.
constexpr std::uint16_t kModifiers = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;  // Super+Shift
// Num Lock (usually Mod2) and Caps Lock must not stop a shortcut.
constexpr std::array<std::uint16_t, 4> kIgnoredLocks{0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK,
                                                     XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};

// Both helpers return null when Qt does not run on X11, because the native interface is then
// absent.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

Display* display() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->display() : nullptr;
}

}  // namespace

// Held keys are forgotten too, so after re-registering, a release whose press came earlier is no
// longer claimed.
void GrabbedKeys::clear() {
    bound_.clear();
    held_.clear();
}

bool GrabbedKeys::isBound(ShortcutName name) const {
    for (const auto& [code, bound] : bound_) {
        if (bound == name) return true;
    }
    return false;
}

// Only the required bits are compared. With Super+Shift and Num Lock held, the extra bit is masked
// away and the press still matches; Shift alone fails.
bool GrabbedKeys::matches(unsigned keyCode, std::uint16_t state) const {
    return bound_.contains(keyCode) && (state & modifiers_) == modifiers_;
}

std::optional<ShortcutName> GrabbedKeys::pressed(unsigned keyCode, std::uint16_t state) {
    if (!matches(keyCode, state)) return std::nullopt;
    // insert reports whether the code was new. A second press before the release finds the code
    // already there, so auto-repeat fires nothing.
    if (!held_.insert(keyCode).second) return std::nullopt;  // held down: a repeat
    return bound_.at(keyCode);
}

std::unique_ptr<X11GlobalShortcuts> X11GlobalShortcuts::create(MainLoop& loop) {
    // The constructor is private, so this check guards every instance.
    if (connection() == nullptr || display() == nullptr) return nullptr;
    return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(loop));
}

X11GlobalShortcuts::X11GlobalShortcuts(MainLoop& loop) : loop_(loop), grabbed_(kModifiers) {}

// The filter is removed before the grabs are released, so no key event reaches a half-torn-down
// object.
X11GlobalShortcuts::~X11GlobalShortcuts() {
    qGuiApp->removeNativeEventFilter(this);
    ungrabAll();
}

void X11GlobalShortcuts::registerAll(Handler handler) {
    handler_ = std::move(handler);
    // The old grabs go first, so that registering twice leaves no stale keys bound.
    ungrabAll();
    xcb_connection_t* xcb = connection();
    Display* xlib = display();
    if (xcb == nullptr || xlib == nullptr) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
    for (ShortcutName name : kAllShortcuts) {
        const char letter = shortcutDefaultKey(name);
        // This maps an uppercase letter into the contiguous lowercase keysym range. For example,
        // 'R' gives XK_a + 17, which is XK_r.
        const KeySym symbol = XK_a + (letter - 'A');
        const auto code = static_cast<xcb_keycode_t>(XKeysymToKeycode(xlib, symbol));
        if (code == 0) {
            shortcutLog().error("Shortcut {}: no key for {} on this keyboard", std::string(shortcutId(name)),
                                std::string(1, letter));
            continue;
        }
        // Each variant is checked with a server round trip; an error on any of the four marks the
        // whole combination as taken.
        bool taken = false;
        for (std::uint16_t locks : kIgnoredLocks) {
            const auto cookie =
                xcb_grab_key_checked(xcb, 0, root, kModifiers | locks, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(xcb, cookie)) {
                taken = true;
                free(error);
            }
        }
        if (taken) {
            // The variants that did succeed are released, so no partial grab remains.
            for (std::uint16_t locks : kIgnoredLocks) xcb_ungrab_key(xcb, code, root, kModifiers | locks);
            shortcutLog().error("Shortcut {}: Super+Shift+{} is taken by another program; it stays unbound",
                                std::string(shortcutId(name)), std::string(1, letter));
            continue;
        }
        grabbed_.bind(code, name);
        shortcutLog().info("Shortcut {} bound to Super+Shift+{}", std::string(shortcutId(name)),
                           std::string(1, letter));
    }
    xcb_flush(xcb);
    qGuiApp->installNativeEventFilter(this);
}

std::optional<std::string> X11GlobalShortcuts::binding(ShortcutName name) const {
    if (!grabbed_.isBound(name)) return std::nullopt;
    return defaultShortcutText(name);
}

bool X11GlobalShortcuts::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks events sent with SendEvent; clearing it lets real and synthetic key events
    // be handled alike.
    const auto type = event->response_type & ~0x80;
    if (type == XCB_KEY_RELEASE) {
        // Consumed when its press was: the pair goes nowhere else.
        return grabbed_.released(reinterpret_cast<xcb_key_release_event_t*>(event)->detail);
    }
    if (type != XCB_KEY_PRESS) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // The same letter typed without the modifiers belongs to our own windows.
    if (!grabbed_.matches(key->detail, key->state)) return false;
    const std::optional<ShortcutName> name = grabbed_.pressed(key->detail, key->state);
    // Run outside of Qt's event dispatch, like every other main-loop job.
    if (name && handler_) loop_.post([handler = handler_, name = *name] { handler(name); });
    // Repeats of a held shortcut return true as well, so they are consumed without firing.
    return true;
}

void X11GlobalShortcuts::ungrabAll() {
    xcb_connection_t* xcb = connection();
    // With no connection or nothing grabbed, the bookkeeping is simply dropped.
    if (xcb == nullptr || grabbed_.empty()) {
        grabbed_.clear();
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
    for (const auto& [code, name] : grabbed_.bound()) {
        for (std::uint16_t locks : kIgnoredLocks) {
            xcb_ungrab_key(xcb, static_cast<xcb_keycode_t>(code), root, kModifiers | locks);
        }
    }
    xcb_flush(xcb);
    grabbed_.clear();
}

}  // namespace quillmere

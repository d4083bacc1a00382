#pragma once

// The shortcuts as key grabs on the X11 root window: Super+Shift and the
// letter, whatever the state of Num Lock and Caps Lock. A combination that
// another program holds already is logged and stays unbound.

#include "presenters/GlobalShortcuts.h"

#include <QAbstractNativeEventFilter>

#include <map>
#include <memory>

namespace quillmere {

class MainLoop;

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
    std::map<unsigned, ShortcutName> grabbed_;  // key code → shortcut
};

}  // namespace quillmere

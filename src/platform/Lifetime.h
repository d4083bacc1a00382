#pragma once

// Ends the work an object left behind when the object goes away.
//
// A job posted to the main loop, a timer or a callback handed to another
// service may run after the object that posted it is gone. The object owns a
// Lifetime; what it hands out is wrapped with guard() (or carries a handle()),
// and does nothing once the object's Lifetime has ended:
//
//     loop.post(lifetime_.guard([this] { tick(); }));
//
// The check is only sound on the thread that destroys the owner (for our
// services, the main loop): there, the owner cannot end while the job runs.

#include <memory>
#include <utility>

namespace quillmere {

class Lifetime {
public:
    class Handle {
    public:
        bool alive() const { return !token_.expired(); }

    private:
        friend class Lifetime;
        explicit Handle(std::weak_ptr<const char> token) : token_(std::move(token)) {}
        std::weak_ptr<const char> token_;
    };

    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    Handle handle() const { return Handle(token_); }

    // `callable`, called with whatever arguments the caller passes, only
    // while the owner lives.
    template <class Callable>
    auto guard(Callable callable) const {
        return [handle = handle(), callable = std::move(callable)](auto&&... arguments) mutable {
            if (handle.alive()) callable(std::forward<decltype(arguments)>(arguments)...);
        };
    }

    // Ends the lifetime early, at the start of the owner's teardown: what is
    // still queued does nothing from here on.
    void end() { token_.reset(); }

private:
    std::shared_ptr<const char> token_ = std::make_shared<const char>('\0');
};

}  // namespace quillmere

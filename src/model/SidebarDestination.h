#pragma once

#include "model/Uuid.h"

#include <functional>
#include <variant>

namespace quillmere {

// What the main window shows. The application state holds an optional one.
class SidebarDestination {
public:
    struct LiveRecording {
        bool operator==(const LiveRecording&) const = default;
    };
    struct MeetingById {
        Uuid id;
        bool operator==(const MeetingById&) const = default;
    };
    struct Automations {
        bool operator==(const Automations&) const = default;
    };
    struct Settings {
        bool operator==(const Settings&) const = default;
    };

    static SidebarDestination liveRecording() { return SidebarDestination(LiveRecording{}); }
    static SidebarDestination meeting(Uuid id) { return SidebarDestination(MeetingById{id}); }
    static SidebarDestination automations() { return SidebarDestination(Automations{}); }
    static SidebarDestination settings() { return SidebarDestination(Settings{}); }

    const Uuid* meetingId() const {
        const auto* m = std::get_if<MeetingById>(&value_);
        return m ? &m->id : nullptr;
    }
    size_t caseIndex() const { return value_.index(); }

    bool operator==(const SidebarDestination&) const = default;

private:
    using Value = std::variant<LiveRecording, MeetingById, Automations, Settings>;
    explicit SidebarDestination(Value value) : value_(value) {}
    Value value_;
};

}  // namespace quillmere

template <>
struct std::hash<quillmere::SidebarDestination> {
    size_t operator()(const quillmere::SidebarDestination& destination) const noexcept {
        size_t h = destination.caseIndex();
        if (const auto* id = destination.meetingId()) h ^= std::hash<quillmere::Uuid>{}(*id) * 31;
        return h;
    }
};

#pragma once

// A user's automation: a shell command tied to the start or the end of a
// meeting. Stored in the settings file.

#include "model/MeetingJson.h"
#include "model/Uuid.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The raw value is what the settings file stores; it is also the identity.
enum class AutomationTrigger { meetingStarted, meetingCompleted };

inline constexpr std::array<AutomationTrigger, 2> kAllAutomationTriggers{AutomationTrigger::meetingStarted,
                                                                         AutomationTrigger::meetingCompleted};

constexpr std::string_view rawValue(AutomationTrigger trigger) {
    return trigger == AutomationTrigger::meetingStarted ? "meeting_started" : "meeting_completed";
}

constexpr std::string_view displayName(AutomationTrigger trigger) {
    return trigger == AutomationTrigger::meetingStarted ? "Meeting Started" : "Meeting Completed";
}

// The symbol shown with the trigger's section.
constexpr std::string_view symbolName(AutomationTrigger trigger) {
    return trigger == AutomationTrigger::meetingStarted ? "play.circle.fill" : "checkmark.circle.fill";
}

constexpr std::string_view triggerDescription(AutomationTrigger trigger) {
    return trigger == AutomationTrigger::meetingStarted ? "Runs when a recording begins"
                                                        : "Runs when a recording ends and the transcript is exported";
}

constexpr std::optional<AutomationTrigger> automationTriggerFromRawValue(std::string_view raw) {
    for (auto trigger : kAllAutomationTriggers) {
        if (rawValue(trigger) == raw) return trigger;
    }
    return std::nullopt;
}

struct Automation {
    Uuid id = Uuid::random();
    std::string name;
    AutomationTrigger trigger = AutomationTrigger::meetingStarted;
    std::string command;  // may span several lines
    bool isEnabled = true;

    bool operator==(const Automation&) const = default;
};

// {"id", "name", "trigger", "command", "isEnabled"}; every key is required.
nlohmann::json toJson(const Automation& automation);
Decoded<Automation> automationFromJson(const nlohmann::json& json);

}  // namespace quillmere

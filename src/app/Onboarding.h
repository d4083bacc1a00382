#pragma once

// The end of onboarding: it is stored as completed (the step reached is
// forgotten), the meetings are listed, and meeting detection starts when the
// user wants it and a speech model is ready. Main loop only.

namespace quillmere {

class MeetingConfiguration;
class MeetingDetectionService;
class MeetingLibrary;
class Navigation;
class SpeechModels;
class UserDefaults;

class Onboarding {
public:
    // The user-defaults key of the onboarding step, removed when onboarding ends.
    static constexpr const char* kStepKey = "onboardingStep";

    // They must outlive the onboarding.
    struct Services {
        Navigation& navigation;  // stops showing onboarding
        MeetingConfiguration& config;
        MeetingLibrary& library;
        const SpeechModels& models;
        UserDefaults* userDefaults = nullptr;                 // holds the step reached
        MeetingDetectionService* meetingDetection = nullptr;  // started once onboarding ends
    };

    explicit Onboarding(Services services) : services_(services) {}

    void complete();

private:
    Services services_;
};

}  // namespace quillmere

/*
 * Ends onboarding: it stops showing, completion is stored, the saved step is forgotten, the
 * meetings are listed, and detection starts only when auto-detection is on, a model is loaded and
 * a detection service exists.
 */
#include "app/Onboarding.h"

#include "app/Navigation.h"
#include "app/SpeechModels.h"
#include "detection/MeetingDetectionService.h"
#include "library/MeetingLibrary.h"
#include "settings/MeetingConfiguration.h"
#include "settings/UserDefaults.h"

namespace quillmere {

void Onboarding::complete() {
    services_.navigation.setShowingOnboarding(false);
    services_.config.hasCompletedOnboarding.set(true);  // saves the settings
    // Without user defaults there is no saved step to remove.
    if (services_.userDefaults != nullptr) services_.userDefaults->remove({kStepKey});
    services_.library.loadRecentMeetingsIfNeeded();
    if (services_.config.autoDetectMeetings.get() && services_.models.isModelLoaded() &&
        services_.meetingDetection != nullptr) {
        services_.meetingDetection->start();
    }
}

}  // namespace quillmere

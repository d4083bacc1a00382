#pragma once

// Which picture the tray icon shows and when it changes: one icon per
// recording state, a filled/outlined record symbol alternating every 0.8 s
// while recording, and an orange download arrow whose opacity pulses every
// 0.6 s while a speech model downloads. The timers run on the main loop, so
// tests drive the animation in virtual time.

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"

#include <functional>
#include <string>

namespace quillmere {

class AppState;
class SpeechModels;
enum class RecordingState;

struct StatusIconAppearance {
    enum class Tint { none, red, orange };
    std::string icon;         // a name of ui/icons
    std::string description;  // the tray icon's tooltip and accessible text
    Tint tint = Tint::none;
    double opacity = 1.0;
    bool operator==(const StatusIconAppearance&) const = default;
};

class StatusIconAnimator {
public:
    static constexpr Duration kRecordingBlink = std::chrono::milliseconds(800);
    static constexpr Duration kDownloadPulse = std::chrono::milliseconds(600);

    using Show = std::function<void(const StatusIconAppearance&)>;

    // Shows the icon of the current state at once.
    StatusIconAnimator(AppState& state, SpeechModels& models, MainLoop& loop, Show show);
    ~StatusIconAnimator();
    StatusIconAnimator(const StatusIconAnimator&) = delete;
    StatusIconAnimator& operator=(const StatusIconAnimator&) = delete;

    const StatusIconAppearance& current() const { return appearance_; }

private:
    void updateIcon(RecordingState state);
    void startRecordingAnimation();
    void stopRecordingAnimation();
    void startDownloadAnimation();
    void stopDownloadAnimation();
    void show();

    AppState& state_;
    SpeechModels& models_;
    MainLoop& loop_;
    Show show_;
    StatusIconAppearance appearance_;
    ScopedTimer recordingTimer_;
    int animationPhase_ = 0;
    ScopedTimer downloadTimer_;
    bool downloading_ = false;
    Subscription subscription_;
    Subscription modelsSubscription_;
    Lifetime lifetime_;
};

}  // namespace quillmere

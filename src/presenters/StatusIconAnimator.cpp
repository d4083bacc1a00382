/*
 * Keeps one StatusIconAppearance and passes it to show_ whenever it changes. Recording-state
 * changes go to updateIcon(), which either starts the blinking record animation or sets a still
 * icon; download changes start or stop a separate opacity pulse that takes over icon, description
 * and tint. Both animations are repeating main-loop timers held in ScopedTimers, with callbacks
 * guarded by lifetime_.
 */
#include "presenters/StatusIconAnimator.h"

#include "app/AppState.h"
#include "app/SpeechModels.h"

#include <memory>

namespace quillmere {

StatusIconAnimator::StatusIconAnimator(AppState& state, SpeechModels& models, MainLoop& loop, Show show)
    : state_(state), models_(models), loop_(loop), show_(std::move(show)) {
    // A full default, so that fields no state sets, such as opacity, start from known values.
    appearance_ = {"note.text", "Quillmere — Ready", StatusIconAppearance::Tint::none, 1.0};
    updateIcon(state_.recordingState());
    downloading_ = models_.isDownloadingModel();
    // Started after updateIcon(), so a download under way at construction shows the arrow rather
    // than the state icon.
    if (downloading_) startDownloadAnimation();
    subscription_ = state_.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::recordingState) updateIcon(state_.recordingState());
    });
    modelsSubscription_ = models_.observe([this](const SpeechModels::Property& property) {
        // Only a real change of the flag acts, so repeated notifications do not restart the pulse.
        if (property == SpeechModels::Property::isDownloadingModel && models_.isDownloadingModel() != downloading_) {
            downloading_ = models_.isDownloadingModel();
            if (downloading_) {
                startDownloadAnimation();
            } else {
                stopDownloadAnimation();
                // The download overwrote icon, description and tint, so the state's icon is put
                // back.
                updateIcon(state_.recordingState());
            }
        }
    });
}

StatusIconAnimator::~StatusIconAnimator() = default;

void StatusIconAnimator::show() {
    if (show_) show_(appearance_);
}

void StatusIconAnimator::updateIcon(RecordingState state) {
    using Tint = StatusIconAppearance::Tint;
    if (state == RecordingState::recording) {
        startRecordingAnimation();
        return;
    }
    stopRecordingAnimation();
    switch (state) {
    case RecordingState::idle:
        appearance_.icon = "note.text";
        appearance_.description = "Quillmere — Ready";
        break;
    case RecordingState::paused:
        appearance_.icon = "pause.circle.fill";
        appearance_.description = "Quillmere — Paused";
        break;
    case RecordingState::processing:
    case RecordingState::exporting:
        appearance_.icon = "ellipsis.circle";
        appearance_.description = "Quillmere — Processing";
        break;
    // Handled above; listed so the switch covers every state.
    case RecordingState::recording: break;
    }
    appearance_.tint = Tint::none;
    show();
}

void StatusIconAnimator::startRecordingAnimation() {
    // Restarting resets the phase, so each recording begins on the filled symbol.
    stopRecordingAnimation();
    animationPhase_ = 0;
    recordingTimer_ = ScopedTimer(loop_, loop_.startRepeating(kRecordingBlink, lifetime_.guard([this] {
        // The phase alternates 0, 1, 0, so the first tick shows the outlined symbol and the next
        // the filled one.
        animationPhase_ = (animationPhase_ + 1) % 2;
        appearance_.icon = animationPhase_ == 1 ? "record.circle" : "record.circle.fill";
        show();
    })));
    appearance_.icon = "record.circle.fill";
    appearance_.description = "Quillmere — Recording";
    appearance_.tint = StatusIconAppearance::Tint::red;
    show();
}

void StatusIconAnimator::stopRecordingAnimation() {
    // Only the tint is cleared here; the caller sets the icon.
    recordingTimer_.reset();
    appearance_.tint = StatusIconAppearance::Tint::none;
}

void StatusIconAnimator::startDownloadAnimation() {
    downloadTimer_.reset();
    // The phase belongs to this run of the animation only.
    auto phase = std::make_shared<int>(0);
    appearance_.icon = "arrow.down.circle";
    appearance_.description = "Quillmere — Downloading";
    appearance_.tint = StatusIconAppearance::Tint::orange;
    show();
    downloadTimer_ = ScopedTimer(loop_, loop_.startRepeating(kDownloadPulse, lifetime_.guard([this, phase] {
        *phase = (*phase + 1) % 2;
        // Successive ticks give 0.4, 1.0, 0.4 and so on.
        appearance_.opacity = *phase == 1 ? 0.4 : 1.0;
        show();
    })));
}

void StatusIconAnimator::stopDownloadAnimation() {
    downloadTimer_.reset();
    // Full opacity again so the next icon is not left dimmed.
    appearance_.opacity = 1.0;
}

}  // namespace quillmere

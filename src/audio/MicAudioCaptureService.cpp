#include "audio/MicAudioCaptureService.h"

#include "audio/PulseCaptureEngine.h"
#include "platform/Log.h"

namespace quillmere {

namespace {
const Logger log("MicCapture");
}

MicAudioCaptureService::MicAudioCaptureService(MainLoop& loop, AudioServerOptions options)
    : loop_(loop), options_(std::move(options)), control_(std::make_unique<WorkerPool>(1, "mic-control")) {
    engine_ = std::make_unique<PulseCaptureEngine>(
        buffer_, PulseCaptureOptions{options_.server, "mic-pulse", "mic-processing", "Microphone", options_.timeout},
        nullptr, [this](const std::string& reason) { interrupted(reason); });
}

MicAudioCaptureService::~MicAudioCaptureService() {
    control_.reset();  // finishes the starts and stops already asked for
    engine_.reset();   // no thread of ours runs after this
    lifetime_.end();   // main-loop jobs still queued now do nothing
}

void MicAudioCaptureService::start(std::optional<AudioDeviceId> deviceID, CaptureStartCompletion done) {
    control_->submit([this, deviceID, done = std::move(done)]() mutable {
        auto result = startNow(deviceID);
        loop_.post([done = std::move(done), result = std::move(result)]() mutable {
            if (done) done(std::move(result));
        });
    });
}

void MicAudioCaptureService::stop(std::function<void()> done) {
    control_->submit([this, done = std::move(done)]() mutable {
        stopNow();
        loop_.post([done = std::move(done)] {
            if (done) done();
        });
    });
}

void MicAudioCaptureService::setInterruptionHandler(CaptureInterruptionHandler handler) {
    std::lock_guard lock(handlerMutex_);
    interruptionHandler_ = std::move(handler);
}

Result<void, AudioCaptureError> MicAudioCaptureService::startNow(std::optional<AudioDeviceId> deviceID) {
    std::lock_guard lock(controlMutex_);
    if (auto connected = engine_->connect(); !connected) {
        return fail(AudioCaptureError::audioServerUnavailable(connected.error().description()));
    }

    auto source = deviceID ? engine_->sourceByIndex(*deviceID) : engine_->defaultSource();
    if (!source) {
        if (deviceID) log.error("Failed to set audio device {}: audio server error {}", *deviceID, source.error().code);
        engine_->close();
        return fail(AudioCaptureError::noMicrophoneAvailable(source.error().description()));
    }
    // Without any input PulseAudio makes an output's monitor the default
    // source; recording it would pass the far side off as the user.
    if (source->isMonitor) {
        engine_->close();
        return fail(AudioCaptureError::noMicrophoneAvailable("the source is the monitor of an output"));
    }
    if (source->spec.rate == 0 || source->spec.channels == 0) {
        engine_->close();
        return fail(AudioCaptureError::noMicrophoneAvailable("the source reports no sample format"));
    }

    const CaptureFormat format{static_cast<double>(source->spec.rate), source->spec.channels};
    if (auto prepared = engine_->prepareConverter(format, true); !prepared) {
        engine_->close();
        return fail(prepared.error());
    }

    PulseSourceInfo target = *source;
    // Without a chosen device, record whatever the default source is and
    // follow it when the user changes it; a chosen device is kept to.
    if (!deviceID) target.name.clear();
    if (auto opened = engine_->openStream(target, !deviceID.has_value()); !opened) {
        engine_->close();
        const PulseError& error = opened.error();
        if (error.code == PA_ERR_NOENTITY || error.code == PA_ERR_KILLED) {
            return fail(AudioCaptureError::noMicrophoneAvailable(error.description()));
        }
        return fail(AudioCaptureError::audioServerUnavailable(error.description()));
    }
    log.info("Mic capture started at {:f} Hz", format.sampleRate);
    return {};
}

void MicAudioCaptureService::stopNow() {
    std::lock_guard lock(controlMutex_);
    engine_->close();
    log.info("Mic capture stopped, {} samples", buffer_.sampleCount());
}

bool MicAudioCaptureService::isCapturing() const { return engine_->isCapturing(); }

std::optional<CaptureFormat> MicAudioCaptureService::converterFormat() const {
    std::lock_guard lock(controlMutex_);
    if (!engine_->hasConverter()) return std::nullopt;
    return engine_->converter()->inputFormat();
}

const void* MicAudioCaptureService::converterIdentity() const {
    std::lock_guard lock(controlMutex_);
    return engine_->converter();
}

void MicAudioCaptureService::interrupted(const std::string& reason) {
    // On the processing thread, after every block captured before the end.
    const AudioCaptureError error = AudioCaptureError::captureInterrupted(reason);
    log.error("Mic capture interrupted: {}", error);
    loop_.post([this, lifetime = lifetime_.handle(), error] {
        if (!lifetime.alive()) return;
        CaptureInterruptionHandler handler;
        {
            std::lock_guard lock(handlerMutex_);
            handler = interruptionHandler_;
        }
        if (handler) handler(error);
    });
}

}  // namespace quillmere

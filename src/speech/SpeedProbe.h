#pragma once

// Measures how fast a speech model runs on this computer, and the survey
// that decides when to measure: every model on disk that has no measurement
// yet (the first launch), and a model just chosen. Measuring takes a core or
// more for a few seconds, so it runs in the background and never during a
// recording: a recording that starts stops the measurement, which is taken
// again once the recording is over. Quitting cancels it.
//
// The survey runs on the main loop and waits with its timers, so under a
// VirtualMainLoop it runs in virtual time.

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Result.h"
#include "speech/SpeechEngine.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class WorkerPool;

// A few seconds of speech-like sound (a voiced source through moving vowel
// resonances, in syllables with pauses), repeated to fill `seconds` of
// 16 kHz audio: what the recognizer works through when it measures.
std::vector<float> speedTestAudio(double seconds);

// The options of the measured pass: a live chunk's final pass with `threads`,
// but without the decoding again at higher temperatures that the recognizer
// does when it doubts its text. Real speech seldom needs it; the test sound,
// which is no language, makes the larger models doubt every window and decode
// it four times over (the multilingual base measured 2.1x real time that way,
// 0.3x without, where real speech costs it about 0.2x).
DecodingOptions speedProbeOptions(int threads);

class SpeedProbe {
public:
    // The real-time factor, or why it could not be measured. On the main loop.
    using Done = std::function<void(Result<double, std::string>)>;

    virtual ~SpeedProbe() = default;
    // Measures the model named `model` (present on this computer).
    virtual void measure(const std::string& model, Done done) = 0;
    // Ends the measurement in progress early; its `done` is not called.
    virtual void cancel() = 0;
};

// Loads the model through the engine loader and times one live chunk pass
// over speedTestAudio with the threads a recording gives its passes.
class EngineSpeedProbe final : public SpeedProbe {
public:
    // Seconds of audio one live chunk pass decodes, and by how much the
    // recording moves on per chunk: the factor is time taken / advance.
    static constexpr double kChunkSeconds = 30.0;
    static constexpr double kAdvanceSeconds = 25.0;

    EngineSpeedProbe(MainLoop& loop, std::shared_ptr<SpeechEngineLoader> loader, int threads);
    ~EngineSpeedProbe() override;  // cancels and joins

    void measure(const std::string& model, Done done) override;
    void cancel() override;

private:
    MainLoop& loop_;
    std::shared_ptr<SpeechEngineLoader> loader_;
    int threads_;
    std::shared_ptr<std::atomic<bool>> abort_;
    std::uint64_t generation_ = 0;
    Lifetime lifetime_;
    std::unique_ptr<WorkerPool> worker_;  // declared last: joined first
};

class ModelSpeedSurvey {
public:
    struct Options {
        // After launch, before the first measurement: the start-up's own
        // loads go first.
        Duration startDelay = std::chrono::seconds(20);
        // How often a measurement held back by a recording looks again.
        Duration busyPoll = std::chrono::seconds(30);
    };
    // A model on disk: the name the probe loads and the key it is stored under.
    struct Target {
        std::string model;
        std::string key;
        bool operator==(const Target&) const = default;
    };

    struct Services {
        MainLoop& loop;
        SpeedProbe& probe;
        // The models on disk.
        std::function<std::vector<Target>()> presentModels;
        // The stored measurement under a key, and storing one.
        std::function<std::optional<double>(const std::string& key)> measurement;
        std::function<void(const Target&, double realTimeFactor)> record;
        // Whether a recording runs now.
        std::function<bool()> isRecording;
    };

    ModelSpeedSurvey(Services services, Options options);
    explicit ModelSpeedSurvey(Services services) : ModelSpeedSurvey(std::move(services), Options{}) {}
    ~ModelSpeedSurvey();
    ModelSpeedSurvey(const ModelSpeedSurvey&) = delete;
    ModelSpeedSurvey& operator=(const ModelSpeedSurvey&) = delete;

    // Measures, after the start delay, every model on disk without a measurement.
    void start();
    // A model was chosen (or downloaded): measures it when it has no measurement.
    void modelChanged(const std::string& model);
    // A recording started: a measurement in progress stops and is taken again later.
    void recordingStarted();
    // The application quits: nothing more is measured.
    void stop();

    bool isMeasuring() const { return running_.has_value(); }
    // Told on the main loop after each measurement is recorded.
    std::function<void(const Target&)> onMeasured;

private:
    void enqueue(const Target& target);
    void schedule(Duration after);
    void next();

    Services services_;
    Options options_;
    std::deque<Target> queue_;
    std::optional<Target> running_;
    bool stopped_ = false;
    ScopedTimer timer_;
    Lifetime lifetime_;
};

}  // namespace quillmere

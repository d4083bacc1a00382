/*
 * Builds a speech-like test signal, times one final-mode transcription of it on a worker thread,
 * and runs a survey that measures each model on disk lacking a stored speed. EngineSpeedProbe
 * downloads and creates the engine, times the pass on its single worker, and posts the real-time
 * factor back to the main loop, where a generation counter drops answers from cancelled
 * measurements. ModelSpeedSurvey keeps a queue of targets and at most one running target, and
 * advances one target at a time through main-loop timers. It puts a target interrupted by a
 * recording back at the front, and stop ends it for good.
 */
#include "speech/SpeedProbe.h"

#include "platform/Log.h"
#include "platform/WorkerPool.h"

#include <array>
#include <cmath>
#include <numbers>

namespace quillmere {

namespace {

const Logger log("SpeedProbe");

// All generated audio uses this rate, so every length below is seconds times 16000: the 4 s
// pattern is 64000 samples and a 0.22 s syllable is 3520.
constexpr int kSampleRate = 16'000;

struct Vowel {
    double f1, f2, f3;
};

// The three lowest resonances of a few vowels, in Hz.
constexpr std::array<Vowel, 5> kVowels{
    {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {570, 840, 2410}, {300, 870, 2240}}};

// The gain a harmonic at `frequency` gets from resonances at `vowel`.
double resonance(const Vowel& vowel, double frequency) {
    double gain = 0.0;
    for (const double f : {vowel.f1, vowel.f2, vowel.f3}) {
        // Each resonance adds 1/(1+d²), where d is the distance in 90 Hz steps, so a harmonic on a
        // resonance gets 1 from it and one 90 Hz away gets 0.5.
        const double distance = (frequency - f) / 90.0;
        gain += 1.0 / (1.0 + distance * distance);
    }
    return gain;
}

// Four seconds of syllables: 0.22 s voiced, 0.06 s apart, a longer pause
// after every fourth, the pitch gliding as in a sentence.
std::vector<float> speechPattern() {
    constexpr double kSyllable = 0.22;
    constexpr double kGap = 0.06;
    constexpr double kPause = 0.25;
    constexpr int kHarmonics = 28;
    const size_t length = 4 * kSampleRate;
    std::vector<float> out(length, 0.0f);
    // Phases carry on across samples, syllables and pitch changes, so each harmonic's sine stays
    // continuous while its frequency glides.
    std::array<double, kHarmonics> phases{};
    // Elapsed time including the silences, so the 1.7 s pitch glide keeps moving through the
    // pauses.
    double t = 0.0;
    size_t syllable = 0;
    size_t position = 0;
    while (position < length) {
        const Vowel& from = kVowels[syllable % kVowels.size()];
        // Glide targets follow (3s+1) mod 5: syllable 0 glides from vowel 0 to 1, syllable 1 from
        // 1 to 4, and syllable 2 from 2 to 2, which holds still.
        const Vowel& to = kVowels[(syllable * 3 + 1) % kVowels.size()];
        const auto voiced = static_cast<size_t>(kSyllable * kSampleRate);
        for (size_t i = 0; i < voiced && position < length; ++i, ++position) {
            const double progress = static_cast<double>(i) / static_cast<double>(voiced);
            const Vowel vowel{from.f1 + (to.f1 - from.f1) * progress, from.f2 + (to.f2 - from.f2) * progress,
                              from.f3 + (to.f3 - from.f3) * progress};
            // The pitch is 150 Hz swinging ±30 Hz over 1.7 s, minus up to 20 Hz falling across
            // each syllable, so it stays between 100 and 180 Hz.
            const double pitch = 150.0 + 30.0 * std::sin(2.0 * std::numbers::pi * t / 1.7) - 20.0 * progress;
            // Rises from 0 and falls back to 0, so each syllable starts and ends silent.
            const double envelope = std::sin(std::numbers::pi * progress);
            double sample = 0.0;
            for (int h = 0; h < kHarmonics; ++h) {
                const double frequency = pitch * (h + 1);
                if (frequency > 7'000.0) break;
                phases[static_cast<size_t>(h)] += 2.0 * std::numbers::pi * frequency / kSampleRate;
                // Higher harmonics are weaker by 1/(h+1), then shaped by the moving resonances.
                sample += resonance(vowel, frequency) * std::sin(phases[static_cast<size_t>(h)]) / (h + 1);
            }
            out[position] = static_cast<float>(0.3 * envelope * sample);
            t += 1.0 / kSampleRate;
        }
        ++syllable;
        // The count has already been advanced, so the long pause follows syllables 4, 8, …; the
        // skipped samples keep their initial zeros.
        const double silence = syllable % 4 == 0 ? kPause : kGap;
        const auto quiet = static_cast<size_t>(silence * kSampleRate);
        // Position may jump past the end here, which simply ends the loop.
        position += quiet;
        t += silence;
    }
    return out;
}

}  // namespace

std::vector<float> speedTestAudio(double seconds) {
    // Built once on first use and shared by every call.
    static const std::vector<float> pattern = speechPattern();
    // Negative seconds give empty audio; 30 s gives 480000 samples, which is seven whole
    // 64000-sample patterns plus half of an eighth.
    const auto length = static_cast<size_t>(std::max(0.0, seconds) * kSampleRate);
    std::vector<float> out;
    out.reserve(length);
    while (out.size() < length) {
        const size_t take = std::min(pattern.size(), length - out.size());
        out.insert(out.end(), pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return out;
}

DecodingOptions speedProbeOptions(int threads) {
    // Everything else, including word timestamps, stays as a final pass sets it, so the timed pass
    // matches a recording's final pass apart from threads and fallback.
    auto options = decodingOptions(TranscriptionMode::final);
    options.threadCount = threads;
    options.temperatureFallbackCount = 0;
    return options;
}

EngineSpeedProbe::EngineSpeedProbe(MainLoop& loop, std::shared_ptr<SpeechEngineLoader> loader, int threads)
    : loop_(loop),
      loader_(std::move(loader)),
      threads_(threads),
      worker_(std::make_unique<WorkerPool>(1, "speed-probe")) {}

EngineSpeedProbe::~EngineSpeedProbe() {
    // The order matters: the abort flag goes up first so a running pass can return early,
    // lifetime_ ends before the guarded result can reach this object, and only then is the worker
    // destroyed.
    cancel();
    lifetime_.end();
    worker_.reset();
}

void EngineSpeedProbe::cancel() {
    // Raises the flag of the current measurement only and bumps the generation, so a result
    // already posted but not yet run is dropped by the comparison in its callback.
    if (abort_) abort_->store(true);
    abort_.reset();
    ++generation_;
}

void EngineSpeedProbe::measure(const std::string& model, Done done) {
    cancel();
    // Each measurement gets a fresh flag; an earlier job keeps its own copy, so replacing abort_
    // does not revive it.
    auto abort = std::make_shared<std::atomic<bool>>(false);
    abort_ = abort;
    const auto generation = generation_;
    worker_->submit([this, model, abort, generation, threads = threads_, loader = loader_,
                     done = std::move(done)]() mutable {
        auto outcome = [&]() -> Result<double, std::string> {
            auto path = loader->download(model, {}, *abort);
            if (!path) return fail(path.error().description());
            auto engine = loader->createEngine(*path);
            if (!engine) return fail(engine.error().description());
            const auto audio = speedTestAudio(kChunkSeconds);
            const auto options = speedProbeOptions(threads);
            const auto started = std::chrono::steady_clock::now();
            // Only the transcription is timed, not the download or the engine creation.
            auto result = (*engine)->transcribe(audio, options, *abort);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            if (!result) return fail(result.error().description());
            // For example, 7.5 s spent on the 30 s chunk gives 7.5 / 25 = 0.3, below 1 meaning the
            // model keeps up with a recording.
            return took.count() / kAdvanceSeconds;
        }();
        // A cancelled measurement posts nothing, so its done is never called.
        if (abort->load()) return;
        loop_.post(lifetime_.guard([this, generation, outcome = std::move(outcome), done = std::move(done)]() mutable {
            // A measurement cancelled or replaced after posting finds the generation changed and
            // is dropped; only the current one clears abort_.
            if (generation != generation_) return;
            abort_.reset();
            done(std::move(outcome));
        }));
    });
}

ModelSpeedSurvey::ModelSpeedSurvey(Services services, Options options)
    : services_(std::move(services)), options_(options) {}

ModelSpeedSurvey::~ModelSpeedSurvey() { stop(); }

void ModelSpeedSurvey::start() {
    if (stopped_) return;
    for (const auto& target : services_.presentModels()) enqueue(target);
    // Nothing is scheduled when nothing is queued or a measurement already runs; that one's done
    // carries on through next().
    if (!queue_.empty() && !running_) schedule(options_.startDelay);
}

void ModelSpeedSurvey::modelChanged(const std::string& model) {
    if (stopped_) return;
    for (const auto& target : services_.presentModels()) {
        // Only unmeasured targets with the chosen name that are not already running move forward.
        if (target.model != model || services_.measurement(target.key)) continue;
        if (running_ && running_->key == target.key) continue;
        // The chosen model is measured before the others still waiting.
        std::erase(queue_, target);
        // The erase compares both name and key, so the target ends up in the queue exactly once,
        // at the front.
        queue_.push_front(target);
        // Assigning a new timer replaces one still waiting, such as the start delay, so the chosen
        // model goes at once.
        if (!running_) schedule(Duration::zero());
    }
}

void ModelSpeedSurvey::recordingStarted() {
    // With no measurement running there is nothing to stop; next() itself holds back queued
    // targets while recording.
    if (!running_) return;
    services_.probe.cancel();
    log.info("A recording started: measuring {} waits", running_->model);
    queue_.push_front(*running_);
    running_.reset();
    // next() keeps polling at busyPoll until isRecording turns false.
    schedule(options_.busyPoll);
}

void ModelSpeedSurvey::stop() {
    // stopped_ is never cleared, so start, modelChanged and next do nothing afterwards; the
    // destructor also calls this.
    stopped_ = true;
    timer_.reset();
    queue_.clear();
    if (running_) services_.probe.cancel();
    running_.reset();
}

void ModelSpeedSurvey::enqueue(const Target& target) {
    // Duplicates are recognised by key alone, among the stored, running and queued targets.
    if (services_.measurement(target.key)) return;
    if (running_ && running_->key == target.key) return;
    for (const auto& queued : queue_) {
        if (queued.key == target.key) return;
    }
    queue_.push_back(target);
}

void ModelSpeedSurvey::schedule(Duration after) {
    timer_ = ScopedTimer(services_.loop, services_.loop.postDelayed(after, lifetime_.guard([this] {
        // Drops the fired timer's handle before next(), which may install a new one.
        timer_ = ScopedTimer();
        next();
    })));
}

void ModelSpeedSurvey::next() {
    // A timer can fire while a measurement runs, for example after modelChanged; the queued target
    // then waits for that one's done.
    if (stopped_ || running_ || queue_.empty()) return;
    if (services_.isRecording()) {
        schedule(options_.busyPoll);
        return;
    }
    running_ = queue_.front();
    queue_.pop_front();
    services_.probe.measure(running_->model, lifetime_.guard([this](Result<double, std::string> outcome) {
        // An empty running_ means recordingStarted or stop already took the target, so the
        // callback does nothing.
        if (!running_) return;
        const Target target = *running_;
        running_.reset();
        if (outcome) {
            log.info("{} runs at {:.2f}x real time on this computer", target.model, *outcome);
            services_.record(target, *outcome);
            if (onMeasured) onMeasured(target);
        } else {
            // Not tried again before the next launch: a model that does not
            // load says so when it is used.
            log.error("Could not measure the speed of {}: {}", target.model, outcome.error());
        }
        // Success or failure, the next queued target starts without delay.
        next();
    }));
}

}  // namespace quillmere

// A whole recording through the application state and the recording
// coordinator, in virtual time:
//   BM_RecordingHour   60 minutes of microphone and system audio fed in 0.1 s
//                      blocks, as the capture services append them, with an
//                      engine that answers at once. Reports resident memory
//                      (from /proc/self/statm) at 5, 30 and 60 minutes and the
//                      CPU time of the jobs the main loop ran per recorded hour
//                      (timers, chunk loop, segment intake, autosave every 30 s;
//                      mixing and cleaning included, since they run inline here).
// The audio feeding itself (the capture threads' work) is not counted.

#include "../InstantSpeech.h"
#include "app/AppState.h"
#include "app/Navigation.h"
#include "app/RecordingCoordinator.h"
#include "app/SpeechModels.h"
#include "audio/AudioCapture.h"
#include "model/DateFormatters.h"
#include "platform/Log.h"
#include "platform/VirtualMainLoop.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "settings/MeetingConfiguration.h"
#include "speech/TranscriptionService.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "transcription/LiveTranscript.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptStorageService.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// Runs each job at once on the calling thread; it is passed wherever a job runner is expected, so
// work that would otherwise run elsewhere runs inside loop.advance and is counted by
// threadCpuSeconds.
void runNow(std::function<void()> job) { job(); }

using bench::InstantEngine;
using InstantLoader = bench::InstantLoader<>;

// A capture with no device behind it: stop completes at once, interruptions are ignored, and
// buffer() exposes buffer_, which the benchmark fills by hand.
template <class Interface>
class FeedCapture : public Interface {
public:
    void stop(std::function<void()> done) override {
        if (done) done();
    }
    ThreadSafeAudioBuffer& buffer() override { return buffer_; }
    void setInterruptionHandler(CaptureInterruptionHandler) override {}

protected:
    // Only the benchmark loop appends here; the chunk loop and coordinator read it through
    // buffer().
    ThreadSafeAudioBuffer buffer_;
};

class FeedMic final : public FeedCapture<MicAudioCapture> {
public:
    // Reports success straight away and ignores the device, so startRecording goes on without
    // waiting for real hardware.
    void start(std::optional<AudioDeviceId>, CaptureStartCompletion done) override { done({}); }
};

class FeedSystem final : public FeedCapture<SystemAudioCapture> {
public:
    void start(CaptureStartCompletion done) override { done({}); }
};

// Discards every record so an hour of logging adds no output work; it is installed for the whole
// benchmark and the previous sink is restored at the end.
class DroppingLogSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

// The second field of statm is the resident page count; for example 25600 pages of 4096 bytes give
// 100 MB.
double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Counts only this thread's CPU time, which is the main loop's, since runNow keeps its jobs on
// this thread too.
double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Speech-like audio: a tone whose loudness rises and falls every few seconds,
// with pauses, so previews and the speech tracker see both speech and silence.
std::vector<float> block(std::int64_t startSample, size_t count, float amplitude, double frequency) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        // Time is taken from the absolute sample index, so consecutive blocks join without a jump
        // in phase or envelope.
        const double t = static_cast<double>(startSample + static_cast<std::int64_t>(i)) / 16'000.0;
        // Seven-second envelope clipped at zero: 3.5 s of rising and falling tone, then 3.5 s of
        // silence; at t = 1.75 s the envelope is 1, at t = 5 s it is 0.
        const double envelope = std::max(0.0, std::sin(2.0 * std::numbers::pi * t / 7.0));
        samples[i] = static_cast<float>(amplitude * envelope * std::sin(2.0 * std::numbers::pi * frequency * t));
    }
    return samples;
}

void BM_RecordingHour(benchmark::State& state) {
    const auto previousSink = installLogSink(std::make_shared<DroppingLogSink>());
    // mkdtemp rewrites the XXXXXX in place, so the string must be writable and afterwards holds
    // the new folder's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path folder = pattern;

    for (auto _ : state) {
        // The whole object graph is rebuilt for each iteration; later objects take references to
        // earlier ones, so this order is needed and they are destroyed in reverse.
        VirtualMainLoop loop;
        MeetingConfiguration config(
            SettingsLocations{folder / "settings.json", folder / "defaults.json", folder / "transcripts"});
        config.hasCompletedOnboarding.set(true);
        TranscriptionService transcription(loop, std::make_shared<InstantLoader>(), runNow, runNow);
        TranscriptStorageService storage;
        DateFormatters formatters("en_US", "UTC");
        MarkdownExportService exporter(formatters);
        FullTranscriptPipeline pipeline;
        FeedMic mic;
        FeedSystem system;
        ChunkedTranscriptionService chunkLoop(loop, mic.buffer(), system.buffer(), AudioMixingService{}, transcription,
                                              std::make_shared<PostProcessingPipeline>(), nullptr, runNow);
        MeetingLibrary library(MeetingLibrary::Services{loop, config, storage});
        Navigation navigation(Navigation::Services{config, library});
        LiveTranscript transcript(loop);
        AppState app(AppState::Services{loop, library, transcript});
        SpeechModels models(SpeechModels::Services{loop, config, transcription, app, navigation});
        RecordingCoordinator coordinator(RecordingCoordinator::Services{loop,
                                                                        app,
                                                                        transcript,
                                                                        library,
                                                                        models,
                                                                        navigation,
                                                                        mic,
                                                                        system,
                                                                        chunkLoop,
                                                                        storage,
                                                                        exporter,
                                                                        config,
                                                                        pipeline,
                                                                        formatters,
                                                                        runNow,
                                                                        {}});
        // Wired after construction because the coordinator needs app and app needs a pointer back
        // to the coordinator.
        app.setRecordingCoordinator(&coordinator);
        transcript.connectChunkLoop(&chunkLoop);
        // Models load through the instant loader; running the loop until idle lets loading finish
        // before the recording starts, within one virtual minute.
        models.loadModelsProgressively();
        loop.runUntilIdle(1min);

        double loopCpu = 0.0;
        // Only the loop's own work is timed; building and appending the audio blocks stays outside
        // the measurement.
        auto timedAdvance = [&](Duration step) {
            const double before = threadCpuSeconds();
            loop.advance(step);
            loopCpu += threadCpuSeconds() - before;
        };

        coordinator.startRecording("Benchmark", std::nullopt);
        // 1600 samples at 16 kHz are 0.1 s; 600 of them fill one minute, so an hour is 36000
        // advances of 100 ms.
        constexpr size_t kBlock = 1'600;  // 0.1 s
        constexpr int kBlocksPerMinute = 600;
        std::int64_t fed = 0;
        for (int minute = 1; minute <= 60; ++minute) {
            for (int b = 0; b < kBlocksPerMinute; ++b) {
                mic.buffer().append(block(fed, kBlock, 0.3f, 220.0));
                // The system side starts 40000 samples (2.5 s) later in the envelope, so the two
                // sides speak partly overlapping and partly alone, with different loudness and
                // pitch.
                system.buffer().append(block(fed + 40'000, kBlock, 0.2f, 330.0));
                fed += static_cast<std::int64_t>(kBlock);
                timedAdvance(100ms);
            }
            if (minute == 5) state.counters["rss_5min_MB"] = residentMegabytes();
            if (minute == 30) state.counters["rss_30min_MB"] = residentMegabytes();
            if (minute == 60) state.counters["rss_60min_MB"] = residentMegabytes();
        }
        state.counters["loop_cpu_s_per_hour"] = loopCpu;
        state.counters["segments"] = static_cast<double>(transcript.segments().size());
        size_t words = 0;
        // Words are counted as spaces plus one per segment: "a b c" gives 3, and an empty segment
        // still counts 1.
        for (const auto& s : transcript.segments())
            words += static_cast<size_t>(std::count(s.text.begin(), s.text.end(), ' ')) + 1;
        state.counters["words"] = static_cast<double>(words);

        // The stop is measured on its own; running until idle lets the finishing jobs complete,
        // within ten virtual minutes.
        const double beforeStop = threadCpuSeconds();
        coordinator.stopRecording();
        loop.runUntilIdle(10min);
        state.counters["stop_cpu_s"] = threadCpuSeconds() - beforeStop;
        // A recording still not idle after the stop is reported as an error instead of a result.
        if (app.recordingState() != RecordingState::idle) state.SkipWithError("the stop did not finish");
        // Clears the live transcript's link to the chunk loop before the iteration's objects are
        // destroyed.
        transcript.connectChunkLoop(nullptr);
    }

    // Cleanup errors are ignored, and the log sink from before the benchmark is put back.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    installLogSink(previousSink);
}
// One iteration, since it already covers an hour of virtual time.
BENCHMARK(BM_RecordingHour)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quillmere

BENCHMARK_MAIN();

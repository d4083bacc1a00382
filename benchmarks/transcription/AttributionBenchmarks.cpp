// What giving each passage to its side costs in word errors, on real voices
// taking turns (whisper.cpp's jfk sample cut at its pauses, see
// tests/speech/SpeechTestData.h), with the real tiny.en model:
//   BM_AttributionWordErrors  per side, the word error rate of the side's
//                             text as attributed in the two-track transcript
//                             and of the side's own track transcribed alone
//                             (both against what the side said), and the
//                             points attribution adds. Arg 0: the file
//                             transcriber (final passes); arg 1: the live
//                             chunk loop with its previews, fed a quarter
//                             second at a time in virtual time.
// Conversations: short turns with 0.2-1 s gaps and one round said over each
// other; a long turn answered at once, on each side.
// QUILLMERE_ATTRIBUTION_BENCH_TEXT=1 prints every side's texts and segments.
// Skipped when scripts/prepare-test-models.sh has not run. The recording made
// through the test audio server is measured by the end-to-end tests
// (HeadlessEndToEnd.RealVoices...).

#include "audio/AudioFileDecoder.h"
#include "platform/Log.h"
#include "platform/VirtualMainLoop.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "speech/TranscriptionService.h"
#include "speech/WhisperEngine.h"
#include "transcription/ChunkedTranscriptionService.h"
#include "transcription/FileTranscriber.h"
#include "transcription/LiveSegments.h"

#include "audio/WavTestFiles.h"
#include "speech/SpeechTestData.h"
#include "speech/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

void runNow(const std::function<void()>& job) { job(); }

class WhisperLoader final : public SpeechEngineLoader {
public:
    Result<std::filesystem::path, ModelDownloadError> download(const std::string& name, const Progress&,
                                                               const std::atomic<bool>&) override {
        return std::filesystem::path(name);
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) override {
        auto engine = WhisperEngine::create(model);
        if (!engine) return fail(std::move(engine).error());
        return std::shared_ptr<SpeechEngine>(std::move(*engine));
    }
};

struct Sides {
    std::string you;
    std::string others;
    std::vector<TranscriptSegment> segments;
};

Sides sidesOf(const std::vector<TranscriptSegment>& segments) {
    Sides out;
    out.segments = segments;
    for (const auto& segment : segments) {
        if (segment.isPreview) continue;
        (segment.speaker.isYou() ? out.you : out.others) += segment.text + " ";
    }
    return out;
}

// `quillmere transcribe` without the command: the file transcriber on one or two tracks.
Sides transcribeFiles(const std::filesystem::path& model, testing::TempFolder& folder, const std::vector<float>& mic,
                      const std::vector<float>* others) {
    static int counter = 0;
    const auto micFile = folder / ("mic" + std::to_string(++counter) + ".wav");
    const auto othersFile = folder / ("others" + std::to_string(counter) + ".wav");
    testing::writeWav(micFile, mic);
    if (others != nullptr) testing::writeWav(othersFile, *others);
    FileTranscriber transcriber(std::make_shared<WhisperLoader>(), std::make_shared<PostProcessingPipeline>());
    if (!transcriber.loadModel(model.string())) return {};
    auto micSource = AudioFileDecoder::open(micFile);
    if (!micSource) return {};
    std::unique_ptr<AudioFileDecoder> othersSource;
    if (others != nullptr) {
        auto opened = AudioFileDecoder::open(othersFile);
        if (!opened) return {};
        othersSource = std::move(*opened);
    }
    auto result = transcriber.transcribe(**micSource, othersSource.get());
    if (!result) return {};
    return sidesOf(result->segments);
}

// The chunk loop as a recording runs it, previews on, the two tracks fed a
// quarter second per tick of a virtual clock (the recognizer answers at once
// in loop time), then the tail.
Sides transcribeLive(const std::filesystem::path& model, const std::vector<float>& mic,
                     const std::vector<float>* others) {
    VirtualMainLoop loop;
    TranscriptionService transcription(loop, std::make_shared<WhisperLoader>(), runNow, runNow);
    bool loaded = false;
    transcription.loadModels(
        model.string(), model.string(), {},
        [&loaded](const Result<LoadOutcome, ModelLoadError>& result) { loaded = static_cast<bool>(result); });
    loop.runPending();
    if (!loaded) return {};
    transcription.startSession({});
    ThreadSafeAudioBuffer micBuffer;
    ThreadSafeAudioBuffer systemBuffer;
    ChunkedTranscriptionService service(loop, micBuffer, systemBuffer, AudioMixingService{}, transcription,
                                        std::make_shared<PostProcessingPipeline>(), nullptr, runNow,
                                        ChunkedTranscriptionOptions{.livePreviews = true});
    std::vector<TranscriptSegment> kept;
    service.onSegmentTranscribed = [&](const TranscriptSegment& segment) { addTranscribedSegment(kept, segment); };
    service.onSegmentUpdated = [&](const TranscriptSegment& segment) { upsertSegment(kept, segment); };
    service.startLoop();
    constexpr size_t kTick = 4000;
    for (size_t at = 0; at < mic.size(); at += kTick) {
        const size_t end = std::min(mic.size(), at + kTick);
        micBuffer.append(std::vector<float>(mic.begin() + static_cast<long>(at), mic.begin() + static_cast<long>(end)));
        if (others != nullptr) {
            systemBuffer.append(
                std::vector<float>(others->begin() + static_cast<long>(at), others->begin() + static_cast<long>(end)));
        }
        loop.advance(250ms);
    }
    service.stopLoop();
    bool done = false;
    service.processTail([&done] { done = true; });
    while (!done && loop.runNext()) {}
    return sidesOf(kept);
}

void BM_AttributionWordErrors(benchmark::State& state) {
    const bool live = state.range(0) == 1;
    const auto model = testing::realTinyModel();
    const auto wav = testing::testModelsDirectory() / "real-speech" / "jfk.wav";
    if (!model || !std::filesystem::exists(wav)) {
        state.SkipWithError("needs scripts/prepare-test-models.sh (tiny.en and jfk.wav)");
        return;
    }
    const auto speech = testing::readWav16kMono(wav);
    struct Conversation {
        const char* name;
        std::optional<testing::RealConversation> voices;
    };
    const Conversation conversations[] = {{"short turns", testing::realVoicesTakingTurns(speech)},
                                          {"after a long turn", testing::realVoicesAfterALongTurn(speech)}};
    const bool printText = std::getenv("QUILLMERE_ATTRIBUTION_BENCH_TEXT") != nullptr;
    testing::TempFolder folder;
    for (auto _ : state) {
        std::printf("\n%-18s %-7s %10s %8s %7s  (%s)\n", "conversation", "side", "attributed", "alone", "adds",
                    live ? "live chunk loop" : "files");
        for (const auto& conversation : conversations) {
            if (!conversation.voices) {
                state.SkipWithError("jfk.wav no longer has its four phrases between pauses");
                return;
            }
            const auto& voices = *conversation.voices;
            auto run = [&](const std::vector<float>& mic, const std::vector<float>* others) {
                return live ? transcribeLive(*model, mic, others) : transcribeFiles(*model, folder, mic, others);
            };
            const Sides both = run(voices.mic, &voices.others);
            const Sides micAlone = run(voices.mic, nullptr);
            const Sides othersAlone = run(voices.others, nullptr);
            struct Side {
                const char* name;
                const std::string& said;
                const std::string& heard;
                const std::string& alone;
            };
            for (const Side& side :
                 {Side{"You", voices.micSaid, both.you, micAlone.you + micAlone.others},
                  Side{"Others", voices.othersSaid, both.others, othersAlone.you + othersAlone.others}}) {
                const double attributed = 100.0 * testing::wordErrors(side.said, side.heard).rate();
                const double alone = 100.0 * testing::wordErrors(side.said, side.alone).rate();
                std::printf("%-18s %-7s %9.1f%% %7.1f%% %+7.1f\n", conversation.name, side.name, attributed, alone,
                            attributed - alone);
                std::string key = std::string(conversation.name[0] == 's' ? "short_" : "long_") + side.name;
                state.counters[key + "_adds_pts"] = attributed - alone;
                if (printText) {
                    std::printf("  said:       %s\n  attributed: %s\n  alone:      %s\n", side.said.c_str(),
                                side.heard.c_str(), side.alone.c_str());
                }
            }
            if (printText) {
                for (const auto& segment : both.segments) {
                    std::printf("  [%6.2f] %-6s %s\n", segment.timestamp, segment.speaker.isYou() ? "You" : "Others",
                                segment.text.c_str());
                }
            }
        }
    }
    state.SetLabel(live ? "live chunk loop, previews on" : "files, final passes");
}
BENCHMARK(BM_AttributionWordErrors)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quillmere

int main(int argc, char** argv) {
    struct Discard final : quillmere::LogSink {
        void write(const quillmere::LogRecord&) override {}
    };
    quillmere::installLogSink(std::make_shared<Discard>());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Cost of the text pipelines on recognizer-like text, with one ICU replace-all
// of a simple pattern over the same text as the yardstick, and the pathological
// inputs that must finish in bounded time.

#include "platform/Log.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "postprocessing/RegexPatterns.h"
#include "postprocessing/UnicodeText.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <unistd.h>

namespace quillmere {
namespace {

// Meeting-like speech: sentences of 6 to 18 words with the occasional filler,
// stutter, spoken number, self-correction, list marker and product name.
class SpeechGenerator {
public:
    explicit SpeechGenerator(unsigned seed) : random_(seed) {}

    std::string words(int count) {
        static const std::vector<std::string> vocabulary{
            "we",       "should",   "ship",      "the",    "release", "next",   "week",  "and",   "then",     "review",
            "numbers",  "with",     "team",      "I",      "think",   "that",   "is",    "fine",  "but",      "maybe",
            "customer", "feedback", "looks",     "good",   "so",      "far",    "let's", "move",  "on",       "to",
            "budget",   "for",      "marketing", "design", "is",      "almost", "done",  "can",   "you",      "send",
            "me",       "notes",    "after",     "call",   "yes",     "sounds", "right", "about", "timeline", "quarter",
            "plan",     "a",        "of",        "in",     "it",      "this",   "need",  "more",  "time",     "people"};
        std::string text;
        int sentence = 0;
        int sentenceLength = 6 + static_cast<int>(random_() % 13);
        for (int i = 0; i < count; ++i) {
            if (!text.empty()) text += ' ';
            const unsigned roll = random_() % 100;
            std::string word = vocabulary[random_() % vocabulary.size()];
            if (roll < 4) {
                text += "um ";
            } else if (roll < 6) {
                text += "uh, ";
            } else if (roll < 8) {
                text += word + " ";  // stutter
            } else if (roll < 10) {
                word = "five six";
            } else if (roll == 10) {
                word = "quill mere";
            } else if (roll == 11) {
                word = "Tuesday, no, Wednesday";
            } else if (roll == 12) {
                word = "I mean";
            } else if (roll == 13 && random_() % 4 == 0) {
                word = "scratch that";
            } else if (roll == 14 && random_() % 8 == 0) {
                word = "bullet point";
            }
            text += word;
            if (++sentence >= sentenceLength) {
                text += random_() % 5 == 0 ? "?" : ".";
                sentence = 0;
                sentenceLength = 6 + static_cast<int>(random_() % 13);
            } else if (random_() % 12 == 0) {
                text += ",";
            }
        }
        return text;
    }

private:
    std::mt19937 random_;
};

std::string speech(int words) { return SpeechGenerator(42).words(words); }

std::vector<TranscriptSegment> meeting(int segments, int wordsPerSegment) {
    SpeechGenerator generator(7);
    std::mt19937 random(11);
    std::vector<TranscriptSegment> out;
    bool you = true;
    for (int i = 0; i < segments; ++i) {
        if (random() % 100 < 35) you = !you;  // mixed speakers, runs of a few segments
        TranscriptSegment segment;
        segment.speaker = you ? SpeakerLabel::you() : SpeakerLabel::others();
        segment.text = PostProcessingPipeline().process(generator.words(wordsPerSegment));
        out.push_back(std::move(segment));
    }
    return out;
}

// The built-in vocabulary, from a corrections file in a folder removed at exit.
std::shared_ptr<CorrectionService> corrections() {
    struct Folder {
        Folder() : path(std::filesystem::temp_directory_path() / ("quillmere-bench-" + std::to_string(::getpid()))) {}
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    };
    static const Folder folder;
    static auto service = std::make_shared<CorrectionService>(folder.path / "corrections.json");
    return service;
}

void chunkPipeline(benchmark::State& state) {
    const std::string text = speech(static_cast<int>(state.range(0)));
    const PostProcessingPipeline pipeline(corrections());
    for (auto _ : state) benchmark::DoNotOptimize(pipeline.process(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(chunkPipeline)->Name("ChunkPipeline/words")->Arg(80)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The yardstick: one replace-all of a simple pattern over the same text (UTF-16, no conversion).
void replaceAllOnce(benchmark::State& state) {
    const icu::UnicodeString text = fromUtf8(speech(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(replaceAll(RegexPatterns::multiSpace(), text, u" "));
}
BENCHMARK(replaceAllOnce)->Name("OneReplaceAll/words")->Arg(80)->Arg(2000)->Arg(30000)->Unit(benchmark::kMicrosecond);

void eachStage(benchmark::State& state) {
    const PostProcessingPipeline chunk(corrections());
    const FullTranscriptPipeline full;
    std::vector<const PostProcessingStage*> stages;
    for (const auto& stage : chunk.stages()) stages.push_back(stage.get());
    for (const auto& stage : full.stages()) stages.push_back(stage.get());
    const PostProcessingStage& stage = *stages.at(static_cast<size_t>(state.range(0)));
    state.SetLabel(stage.name());
    const icu::UnicodeString text = fromUtf8(speech(2000));
    for (auto _ : state) benchmark::DoNotOptimize(stage.rewrite(text));
}
BENCHMARK(eachStage)->Name("Stage2000Words")->DenseRange(0, 9)->Unit(benchmark::kMicrosecond);

void fullTranscriptPass(benchmark::State& state) {
    const auto segments = meeting(400, 75);
    const FullTranscriptPipeline pipeline;
    size_t bytes = 0;
    for (const auto& segment : segments) bytes += segment.text.size();
    for (auto _ : state) benchmark::DoNotOptimize(pipeline.process(segments));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(fullTranscriptPass)->Name("FullTranscriptPass/3h-400segments-30000words")->Unit(benchmark::kMillisecond);

void fullTranscriptYardstick(benchmark::State& state) {
    icu::UnicodeString text;
    for (const auto& segment : meeting(400, 75)) text.append(fromUtf8(segment.text)).append(kSegmentDelimiter);
    for (auto _ : state) benchmark::DoNotOptimize(replaceAll(RegexPatterns::multiSpace(), text, u" "));
}
BENCHMARK(fullTranscriptYardstick)->Name("OneReplaceAll/3h-transcript")->Unit(benchmark::kMillisecond);

std::string repeated(const std::string& piece, int times) {
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string pathological(int64_t which) {
    switch (which) {
    case 0: return repeated("word ", 100000);
    case 1: return repeated("um ", 10000);
    case 2: return std::string(1 << 20, 'a');
    case 3: return repeated("a,", 1 << 19);
    case 4: return "a" + std::string(100000, ' ') + "no" + std::string(100000, ' ') + ".";
    default: return repeated("word ", 30000) + "never mind";
    }
}

const char* pathologicalName(int64_t which) {
    static const char* names[] = {"100000 repeated words", "10000 ums",     "1 MB without spaces",
                                  "1 MB of \"a,\"",        "200000 spaces", "30000 words, no sentence end"};
    return names[which];
}

void pathologicalChunk(benchmark::State& state) {
    const std::string text = pathological(state.range(0));
    state.SetLabel(pathologicalName(state.range(0)));
    const PostProcessingPipeline pipeline(corrections());
    for (auto _ : state) benchmark::DoNotOptimize(pipeline.process(text));
}
BENCHMARK(pathologicalChunk)
    ->Name("Pathological/chunk")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void pathologicalFull(benchmark::State& state) {
    const std::string text = pathological(state.range(0));
    state.SetLabel(pathologicalName(state.range(0)));
    const FullTranscriptPipeline pipeline;
    for (auto _ : state) benchmark::DoNotOptimize(pipeline.processRun({text}));
}
BENCHMARK(pathologicalFull)->Name("Pathological/full")->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

// Runs whose self-correction removes a delimiter log one line each; keep them
// out of the figures.
class DiscardingLogSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

}  // namespace
}  // namespace quillmere

int main(int argc, char** argv) {
    quillmere::installLogSink(std::make_shared<quillmere::DiscardingLogSink>());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

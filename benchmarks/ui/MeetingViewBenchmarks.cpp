// The meeting views with long meetings, on the offscreen platform:
//
//   - opening the detail view of a three-hour meeting (reading and parsing
//     its file, building and laying out the transcript, the first paint);
//   - one chunk of a live recording reaching the live transcript (its preview
//     appended, updated, then replaced by the final text), repainted, after
//     0, 60 and 180 minutes of transcript: the time must not grow.
//
// Both a conversation (turns every few sentences) and a monologue (one
// speaker for three hours, one ever-growing block) are measured.

#include "app/AppTestHarness.h"
#include "ui/meeting/MarkdownContentView.h"
#include "ui/meeting/MeetingDetailView.h"
#include "ui/meeting/TranscriptView.h"

#include <QApplication>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace quillmere;
using namespace quillmere::testing;
using namespace std::chrono_literals;

namespace {

// About 25 words: ten seconds of speech.
std::string sentence(int index) {
    static const char* const words[] = {"the",   "budget", "for",    "next",     "quarter",  "looks",
                                        "fine",  "but",    "we",     "should",   "check",    "travel",
                                        "costs", "again",  "before", "Thursday", "because",  "Marco",
                                        "sends", "a",      "new",    "quote",    "tomorrow", "morning"};
    std::string text = "Number " + std::to_string(index);
    for (int i = 0; i < 24; ++i) {
        text += ' ';
        text += words[(index * 7 + i * 3) % 24];
    }
    return text + ".";
}

// `minutes` of transcript as the chunk loop leaves it: one final segment per
// 30-second chunk (three sentences), the speaker changing every other chunk
// in a conversation and never in a monologue.
std::vector<TranscriptSegment> chunks(int minutes, bool monologue, double start = 0) {
    std::vector<TranscriptSegment> segments;
    for (int chunk = 0; chunk < minutes * 2; ++chunk) {
        const bool you = monologue || (chunk / 2) % 2 == 0;
        std::string text = sentence(chunk * 3) + " " + sentence(chunk * 3 + 1) + " " + sentence(chunk * 3 + 2);
        segments.push_back(AppHarness::segment(std::move(text), you ? SpeakerLabel::you() : SpeakerLabel::others(),
                                               false, start + chunk * 30.0));
    }
    return segments;
}

// A three-hour meeting written as a recording writes it.
Meeting threeHourMeeting(AppHarness& harness, bool monologue) {
    Meeting meeting;
    meeting.title = "Three hours";
    meeting.startTime = harness.loop.wallNow() - 4h;
    meeting.endTime = meeting.startTime + 3h;
    // Turns of one sentence (ten seconds) in a conversation.
    for (int i = 0; i < 3 * 360; ++i) {
        const bool you = monologue || i % 2 == 0;
        meeting.segments.push_back(
            AppHarness::segment(sentence(i), you ? SpeakerLabel::you() : SpeakerLabel::others(), false, i * 10.0));
    }
    meeting.notes = "Some notes\nover two lines";
    const auto path = harness.exporter.exportMeeting(meeting, harness.transcripts());
    meeting.outputPath = path.value();
    meeting.segments.clear();
    return meeting;
}

void OpenThreeHourMeeting(benchmark::State& state) {
    AppHarness harness;
    const Meeting meeting = threeHourMeeting(harness, state.range(0) == 1);
    state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(*meeting.outputPath)) / 1024.0;
    // As in the window: the detail area is shown already; the view is put in.
    QWidget area;
    auto* layout = new QVBoxLayout(&area);
    layout->setContentsMargins(0, 0, 0, 0);
    area.resize(640, 600);
    area.show();
    QApplication::processEvents();
    for (auto _ : state) {
        auto* view = new MeetingDetailView(
            MeetingDetailView::Services{harness.app, harness.library, harness.models, harness.loop, harness.formatters},
            meeting, &area);
        layout->addWidget(view);
        QApplication::processEvents();
        benchmark::DoNotOptimize(area.grab());
        state.PauseTiming();
        delete view;
        state.ResumeTiming();
    }
}
BENCHMARK(OpenThreeHourMeeting)->Arg(0)->Arg(1)->ArgName("monologue")->Unit(benchmark::kMillisecond)->UseRealTime();

// Its parts: reading the file (on the file worker in the application) ...
void ReadThreeHourMeeting(benchmark::State& state) {
    AppHarness harness;
    const Meeting meeting = threeHourMeeting(harness, false);
    for (auto _ : state) benchmark::DoNotOptimize(harness.storage.readMeetingContent(*meeting.outputPath));
}
BENCHMARK(ReadThreeHourMeeting)->Unit(benchmark::kMillisecond);

// ... and building and laying out its transcript (on the main loop).
void LayOutThreeHourTranscript(benchmark::State& state) {
    AppHarness harness;
    const Meeting meeting = threeHourMeeting(harness, false);
    const QString markdown =
        QString::fromStdString(harness.storage.readMeetingContent(*meeting.outputPath)->transcript);
    for (auto _ : state) {
        MarkdownContentView view;
        view.showMarkdown(markdown);
        benchmark::DoNotOptimize(view.heightForWidth(590));
    }
}
BENCHMARK(LayOutThreeHourTranscript)->Unit(benchmark::kMillisecond);

void LiveChunkAfterMinutes(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const bool monologue = state.range(1) == 1;
    AppHarness harness;
    harness.transcript.setSegments(chunks(minutes, monologue));
    TranscriptView view(harness.app, harness.transcript);
    view.resize(640, 420);
    view.show();
    QApplication::processEvents();
    double time = minutes * 60.0;
    int chunk = minutes * 2;
    for (auto _ : state) {
        const SpeakerLabel speaker = monologue || (chunk / 2) % 2 == 0 ? SpeakerLabel::you() : SpeakerLabel::others();
        auto preview = AppHarness::segment(sentence(chunk), speaker, true, time);
        harness.transcript.handleSegmentTranscribed(preview);
        QApplication::processEvents();
        preview.text += " " + sentence(chunk + 1);
        harness.transcript.handleSegmentUpdated(preview);
        QApplication::processEvents();
        auto final = preview;
        final.isPreview = false;
        final.text = sentence(chunk) + " " + sentence(chunk + 1) + " " + sentence(chunk + 2);
        harness.transcript.handleSegmentUpdated(final);
        QApplication::processEvents();
        // The next chunk; the preview throttle's ticks are not part of it.
        state.PauseTiming();
        harness.loop.advance(1s);
        time += 30;
        ++chunk;
        state.ResumeTiming();
    }
    state.counters["blocks"] = static_cast<double>(view.blockCount());
    state.counters["changes_per_iteration"] = 3;
}
BENCHMARK(LiveChunkAfterMinutes)
    ->ArgsProduct({{0, 60, 180}, {0, 1}})
    ->ArgNames({"minutes", "monologue"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TZ", "UTC", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

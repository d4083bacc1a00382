// Transcript folder costs: the recent-meeting listing and the listing of every
// meeting (start-up) of a folder with 10 000 meeting files next to a bare
// enumeration with modification times of the same folder, the listing again
// after one file changed, and export and re-read of a three-hour meeting.

#include "library/MeetingListing.h"
#include "model/DateFormatters.h"
#include "platform/Log.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptMarkdown.h"
#include "transcripts/TranscriptStorageService.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

// The vocabulary for generated text; with a fixed seed the same words come out on every run, so
// every run writes identical meeting files.
const char* const kWords[] = {"we",     "should",  "look", "at",     "the",       "budget", "numbers", "for",
                              "next",   "quarter", "and",  "decide", "whether",   "hiring", "makes",   "sense",
                              "before", "launch",  "I",    "think",  "customers", "asked",  "about",   "that"};

// Picks `words` words, each by random() modulo the vocabulary size of 24, joined by single spaces
// and ending in a period; zero words yields just ".".
std::string sentence(std::mt19937& random, size_t words) {
    std::string text;
    for (size_t i = 0; i < words; ++i) {
        if (i > 0) text += ' ';
        text += kWords[random() % std::size(kWords)];
    }
    text += '.';
    return text;
}

// A meeting of `minutes` with about 130 spoken words a minute.
Meeting makeMeeting(std::mt19937& random, int index, int minutes, size_t segmentCount) {
    Meeting meeting;
    meeting.title = "Team meeting " + std::to_string(index);
    // Start times one hour apart per index keep each meeting's time distinct.
    meeting.startTime = DateTime(std::chrono::seconds(1'700'000'000 + index * 3600));
    meeting.endTime = meeting.startTime + std::chrono::minutes(minutes);
    // Words per segment come from 130 words a minute spread over the segments, e.g. 180 minutes in
    // 400 segments: 23 400 / 400 = 58 (integer division); the max guards against dividing by zero
    // segments.
    const size_t words = static_cast<size_t>(minutes) * 130 / std::max<size_t>(segmentCount, 1);
    for (size_t i = 0; i < segmentCount; ++i) {
        TranscriptSegment segment;
        // Segments are spaced evenly over the meeting: 180 minutes in 400 segments puts one every
        // 27 seconds.
        segment.timestamp = static_cast<double>(i) * minutes * 60.0 / static_cast<double>(segmentCount);
        segment.speaker = i % 2 == 0 ? SpeakerLabel::you() : SpeakerLabel::others();
        // At least three words per segment, even when many segments share few minutes.
        segment.text = sentence(random, std::max<size_t>(words, 3));
        meeting.segments.push_back(std::move(segment));
    }
    meeting.notes = "Action items:\n- " + sentence(random, 8) + "\n- " + sentence(random, 6);
    return meeting;
}

// One folder for the whole run: 10 000 files of 5 to 90 minutes each (about
// 3 to 60 KB), modification times spread over two years, plus a few files the
// listing skips.
const fs::path& meetingFolder() {
    // A function-local static, so the 10 000 files are written once, on the first call, before
    // that benchmark's timed loop begins.
    static const fs::path folder = [] {
        // The process id keeps concurrent runs apart; anything left under the same name is removed
        // first.
        fs::path dir = fs::temp_directory_path() / ("quillmere-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::mt19937 random(42);
        for (int i = 0; i < 10'000; ++i) {
            // 5 + random() % 86 gives 5 to 90 minutes; two segments a minute means one segment per
            // 30 seconds, about 65 words each.
            const int minutes = 5 + static_cast<int>(random() % 86);
            const Meeting meeting = makeMeeting(random, i, minutes, static_cast<size_t>(minutes) * 2);
            // BM_RelistAfterOneChange touches a file by this exact name pattern, so the two must
            // stay in step.
            const fs::path file = dir / ("Team meeting " + std::to_string(i) + " \u2014 file.md");
            std::ofstream(file, std::ios::binary) << buildMarkdown(meeting);
            // Access and modification times are both set to a point within two years of a fixed
            // base, spreading the folder's modification times.
            const long modified = 1'640'000'000 + static_cast<long>(random() % (2 * 365 * 86400));
            timespec times[2] = {{modified, 0}, {modified, 0}};
            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
        // These four files are skipped by the listing, which is why the listing benchmarks expect
        // exactly 10 000 meetings.
        for (const char* other : {".quillmere-autosave.json", "notes.txt", ".hidden.md", "Archive.MD"}) {
            std::ofstream(dir / other) << "x";
        }
        // The lambda cannot capture `dir` and still convert to the function pointer atexit needs,
        // so it rebuilds the path from the process id.
        std::atexit(
            [] { fs::remove_all(fs::temp_directory_path() / ("quillmere-bench-" + std::to_string(::getpid()))); });
        return dir;
    }();
    return folder;
}

// The floor: every entry of the folder with its modification time, nothing else.
void BM_BareListingWithModificationTimes(benchmark::State& state) {
    // readdir also returns "." and "..", so with the four extra files the entries counter reads 10
    // 006.
    const fs::path& folder = meetingFolder();
    for (auto _ : state) {
        std::vector<std::pair<std::string, timespec>> entries;
        DIR* directory = ::opendir(folder.c_str());
        const int fd = ::dirfd(directory);
        while (const dirent* entry = ::readdir(directory)) {
            struct stat info {};
            // fstatat relative to the open directory avoids building a full path for each of the
            // ten thousand entries.
            if (::fstatat(fd, entry->d_name, &info, 0) == 0) entries.emplace_back(entry->d_name, info.st_mtim);
        }
        ::closedir(directory);
        benchmark::DoNotOptimize(entries.data());
        state.counters["entries"] = static_cast<double>(entries.size());
    }
}
BENCHMARK(BM_BareListingWithModificationTimes)->Unit(benchmark::kMillisecond);

void BM_LoadRecentMeetings(benchmark::State& state) {
    const fs::path& folder = meetingFolder();
    TranscriptStorageService service;
    for (auto _ : state) {
        auto meetings = service.loadRecentMeetings(folder);
        // The recent listing is expected to return exactly 20 meetings out of the 10 000.
        if (meetings.size() != 20) state.SkipWithError("expected 20 meetings");
        benchmark::DoNotOptimize(meetings.data());
    }
}
BENCHMARK(BM_LoadRecentMeetings)->Unit(benchmark::kMillisecond);

// Start-up: every meeting in the folder, front matter only.
void BM_LoadEveryMeeting(benchmark::State& state) {
    const fs::path& folder = meetingFolder();
    TranscriptStorageService service;
    for (auto _ : state) {
        auto meetings = service.loadMeetings(folder);
        if (meetings.size() != 10'000) state.SkipWithError("expected 10 000 meetings");
        benchmark::DoNotOptimize(meetings.data());
    }
}
BENCHMARK(BM_LoadEveryMeeting)->Unit(benchmark::kMillisecond);

// A change another program made: the folder listed again, one file read anew.
void BM_RelistAfterOneChange(benchmark::State& state) {
    const fs::path& folder = meetingFolder();
    TranscriptStorageService service;
    MeetingListing listing(service);
    (void)listing.list(folder);
    const fs::path changed = folder / "Team meeting 17 \u2014 file.md";
    long modified = 1'700'000'000;
    for (auto _ : state) {
        state.PauseTiming();
        // Access time stays put while the modification time rises by one second per iteration, so
        // the file differs from the previous pass every time; pausing keeps the touch out of the
        // measurement.
        timespec times[2] = {{modified, 0}, {++modified, 0}};
        ::utimensat(AT_FDCWD, changed.c_str(), times, 0);
        state.ResumeTiming();
        auto meetings = listing.list(folder);
        if (meetings.size() != 10'000) state.SkipWithError("expected 10 000 meetings");
        benchmark::DoNotOptimize(meetings.data());
    }
}
BENCHMARK(BM_RelistAfterOneChange)->Unit(benchmark::kMillisecond);

const Meeting& threeHourMeeting() {
    // Seed 7 gives the same 400-segment, three-hour meeting to every benchmark that uses it.
    static const Meeting meeting = [] {
        std::mt19937 random(7);
        return makeMeeting(random, 1, 180, 400);
    }();
    return meeting;
}

void BM_BuildMarkdownThreeHours(benchmark::State& state) {
    const Meeting& meeting = threeHourMeeting();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = buildMarkdown(meeting);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["fileBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildMarkdownThreeHours)->Unit(benchmark::kMicrosecond);

// Includes the atomic write's flush to disk.
void BM_ExportThreeHours(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("quillmere-bench-export-" + std::to_string(::getpid()));
    const DateFormatters formatters("en_US", "UTC");
    const MarkdownExportService exporter(formatters);
    for (auto _ : state) {
        // Each iteration exports the same meeting into the same folder, so every pass writes one
        // file's worth of output.
        auto written = exporter.exportMeeting(threeHourMeeting(), folder);
        if (!written) state.SkipWithError("export failed");
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_ExportThreeHours)->Unit(benchmark::kMillisecond);

void BM_LoadMeetingWithSegmentsThreeHours(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("quillmere-bench-read-" + std::to_string(::getpid()));
    const DateFormatters formatters("en_US", "UTC");
    // Exported once before the loop, so the loop times only reading and parsing the file back.
    const auto file = MarkdownExportService(formatters).exportMeeting(threeHourMeeting(), folder);
    TranscriptStorageService service;
    for (auto _ : state) {
        auto meeting = service.loadMeetingWithSegments(*file);
        // 400 matches the segment count threeHourMeeting was built with; any other count means the
        // round trip lost or split segments.
        if (!meeting || meeting->segments.size() != 400) state.SkipWithError("read back failed");
        benchmark::DoNotOptimize(meeting);
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_LoadMeetingWithSegmentsThreeHours)->Unit(benchmark::kMillisecond);

// Keeps the export's log lines out of the report.
class DiscardingSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    // Installed before any benchmark runs, so log lines written while building the folder or
    // exporting are dropped too.
    installLogSink(std::make_shared<DiscardingSink>());
    benchmark::Initialize(&argc, argv);
    // Arguments the benchmark library does not recognise end the run with status 1 instead of
    // being ignored.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

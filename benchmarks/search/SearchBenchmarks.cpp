// The full-text index on a folder of 10 000 one-hour meetings (about 60 KB
// each; QUILLMERE_BENCH_MEETINGS sets another number, the folder is kept in
// QUILLMERE_BENCH_SEARCH_DIR or /tmp/quillmere-search-bench): the first
// build, the start-up check of an unchanged folder, one changed file until
// it is found, and query latency (p50, p99) for words, phrases and prefixes,
// with the memory each adds.

#include "platform/Log.h"
#include "search/MeetingFolderGenerator.h"
#include "search/SearchIndex.h"
#include "search/SearchReader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

// Reads the variable on each call: unset gives 10 000, "500" gives 500, and text that is not a
// number parses as 0.
size_t meetingCount() {
    const char* value = std::getenv("QUILLMERE_BENCH_MEETINGS");
    return value != nullptr ? static_cast<size_t>(std::strtoul(value, nullptr, 10)) : 10'000;
}

// Both the generated folder and the index file live under this root, so both survive between runs.
fs::path benchRoot() {
    const char* value = std::getenv("QUILLMERE_BENCH_SEARCH_DIR");
    return value != nullptr ? fs::path(value) : fs::path("/tmp/quillmere-search-bench");
}

// Resident memory in MB.
double residentMegabytes() {
    // Works only where /proc exists; elsewhere the loop finds nothing and every rss counter reads
    // 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // A line such as "VmRSS:  20480 kB": stod skips the spaces and stops at " kB", and 20480 /
        // 1024 gives 20 MB.
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// One instance per process, shared by every benchmark; its generator also supplies the query
// words, so queries use the same vocabulary as the meetings.
struct Fixture {
    bench::MeetingFolderGenerator generator;
    fs::path folder;
    fs::path indexFile;

    static Fixture& get() {
        // Built on the first get(), so the first benchmark to run pays for generating or checking
        // the folder.
        static Fixture fixture = [] {
            Fixture made;
            made.folder = made.generator.folder(benchRoot(), meetingCount());
            // The meeting count is in the file name, so indexes for different folder sizes never
            // share a file.
            made.indexFile = benchRoot() / ("index-" + std::to_string(meetingCount()) + ".sqlite");
            return made;
        }();
        return fixture;
    }

    // Lets a benchmark run alone or after BM_FirstIndexBuild and still find an index matching the
    // folder; the report is not needed here.
    void ensureIndex() {
        SearchIndex index(indexFile);
        (void)index.reconcile(folder);
    }
};

void removeIndex(const fs::path& file) {
    // Deletes the database together with its -wal and -shm companion files, so the next open
    // starts from nothing.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

void BM_FirstIndexBuild(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    for (auto _ : state) {
        // Removing the old index and reading memory are left out of the timing; only opening the
        // index and reconcile are measured.
        state.PauseTiming();
        removeIndex(fixture.indexFile);
        const double before = residentMegabytes();
        state.ResumeTiming();
        SearchIndex index(fixture.indexFile);
        auto report = index.reconcile(fixture.folder);
        state.PauseTiming();
        // The report must count every meeting as indexed; fewer means some file was not taken in.
        if (!report || report->indexed != meetingCount()) state.SkipWithError("the build failed");
        // Read while the index is still open, so the figure includes what it holds in memory.
        state.counters["rss_added_MB"] = residentMegabytes() - before;
        state.counters["index_MB"] = static_cast<double>(fs::file_size(fixture.indexFile)) / 1e6;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstIndexBuild)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_StartupCheckUnchanged(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    // Each timed reconcile then finds every file unchanged, and any other count aborts the
    // benchmark.
    fixture.ensureIndex();
    for (auto _ : state) {
        SearchIndex index(fixture.indexFile);
        auto report = index.reconcile(fixture.folder);
        if (!report || report->unchanged != meetingCount()) state.SkipWithError("not unchanged");
    }
}
BENCHMARK(BM_StartupCheckUnchanged)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A file rewritten by another program, told to the index, until a query finds it.
void BM_ChangedFileSearchable(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    fixture.ensureIndex();
    // The writer and the reader stay open across iterations, so each round measures the update and
    // then a reader seeing it.
    SearchIndex index(fixture.indexFile);
    (void)index.open();
    SearchReader reader(fixture.indexFile);
    // This file exists only when the folder holds more than 17 meetings.
    const fs::path file = fixture.folder / "Meeting 17.md";
    std::string original;
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        original = text.str();
    }
    int round = 0;
    for (auto _ : state) {
        // A new marker each round, so exactly one hit shows this round's update, not an earlier
        // one's.
        const std::string marker = "zzchanged" + std::to_string(round++);
        state.PauseTiming();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << original << "\n## Notes\n\n" << marker << "\n";
        state.ResumeTiming();
        (void)index.update(file);
        auto hits = reader.search(marker, 5);
        if (!hits || hits->size() != 1) state.SkipWithError("the change was not found");
    }
    // Puts the original text back and re-indexes it, so later benchmarks and runs see the folder
    // as generated.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
    (void)index.update(file);
}
BENCHMARK(BM_ChangedFileSearchable)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

enum class QueryKind { word, phrase, prefix, commonWord };

// Queries as users type them: words of the vocabulary's long middle, three
// words said together in some meeting, the start of a word with "*".
std::vector<std::string> queries(QueryKind kind, size_t count) {
    Fixture& fixture = Fixture::get();
    std::mt19937 random(99);
    std::vector<std::string> result;
    while (result.size() < count) {
        // Ranks 50 to 19 999 skip the 50 most frequent words; commonWord queries use ranks 0 to 4
        // instead.
        const size_t rank = 50 + random() % (bench::MeetingFolderGenerator::kVocabulary - 50);
        switch (kind) {
        case QueryKind::word: result.push_back(fixture.generator.word(rank)); break;
        case QueryKind::commonWord: result.push_back(fixture.generator.word(random() % 5)); break;
        case QueryKind::prefix: {
            const std::string& word = fixture.generator.word(rank);
            // From rank 50 up, words have at least 7 letters (rank 50: 2 + floor(log2 52) = 7), so
            // this check keeps every prefix.
            if (word.size() >= 5) result.push_back(word.substr(0, 4) + "*");
            break;
        }
        case QueryKind::phrase: {
            std::ifstream in(fixture.folder / ("Meeting " + std::to_string(random() % meetingCount()) + ".md"));
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) {
                // Keeps long lines that do not start with a heading or list marker.
                if (line.size() > 40 && line[0] != '*' && line[0] != '-' && line[0] != '#') lines.push_back(line);
            }
            // A file or line without enough words adds nothing, and the loop draws again; the
            // fixed seed gives the same queries every run.
            if (lines.empty()) break;
            std::istringstream words(lines[random() % lines.size()]);
            std::vector<std::string> split{std::istream_iterator<std::string>(words), {}};
            if (split.size() < 4) break;
            // With n words, at lies in 0 to n - 4, so the three quoted words always exist.
            const size_t at = random() % (split.size() - 3);
            std::string phrase = "\"" + split[at] + " " + split[at + 1] + " " + split[at + 2] + "\"";
            // Full stops are removed so a sentence end does not sit inside the quoted phrase.
            phrase.erase(std::remove(phrase.begin(), phrase.end(), '.'), phrase.end());
            result.push_back(phrase);
            break;
        }
        }
    }
    return result;
}

void BM_Query(benchmark::State& state, QueryKind kind) {
    Fixture& fixture = Fixture::get();
    fixture.ensureIndex();
    // Iterations(1) means each query runs once, so latencies holds one entry per query: 500, or 20
    // for common words.
    const auto asked = queries(kind, kind == QueryKind::commonWord ? 20 : 500);
    // Taken before the reader opens, so rss_added_MB covers the reader and every query it ran.
    const double before = residentMegabytes();
    SearchReader reader(fixture.indexFile);
    std::vector<double> latencies;
    size_t hits = 0;
    for (auto _ : state) {
        for (const auto& query : asked) {
            const auto start = std::chrono::steady_clock::now();
            auto found = reader.search(query, 20);
            latencies.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!found) state.SkipWithError("a query failed");
            hits += found ? found->size() : 0;
        }
    }
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        // The index is p times the count, capped at the last entry: with 500 queries p99 is entry
        // 495; with 20 it is entry 19, the same as max_ms.
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<size_t>(p * static_cast<double>(latencies.size())))];
    };
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["max_ms"] = latencies.back();
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(latencies.size());
    state.counters["rss_added_MB"] = residentMegabytes() - before;
}
BENCHMARK_CAPTURE(BM_Query, word, QueryKind::word)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Query, phrase, QueryKind::phrase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Query, prefix, QueryKind::prefix)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Query, common_word, QueryKind::commonWord)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Drops every log record, so nothing the index logs is printed among the benchmark results.
class DiscardingSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    // Installed before any benchmark runs, which is why this file has its own main.
    installLogSink(std::make_shared<DiscardingSink>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The sidebar with 10 000 meetings, on the offscreen platform: the list model
// set from the library's list (grouping by day, the rows), and the first
// paint of the window's sidebar after a new list.

#include "app/AppTestHarness.h"
#include "ui/sidebar/SidebarListModel.h"
#include "ui/sidebar/SidebarView.h"

#include <QApplication>
#include <QListView>

#include <benchmark/benchmark.h>

using namespace quillmere;
using namespace quillmere::testing;
using namespace std::chrono_literals;

namespace {

// 10 000 meetings over two years, newest first, a few attendees each.
std::vector<Meeting> tenThousandMeetings(DateTime now) {
    std::vector<Meeting> meetings;
    meetings.reserve(10'000);
    for (int i = 0; i < 10'000; ++i) {
        Meeting meeting;
        meeting.title = "Team meeting " + std::to_string(i);
        meeting.startTime = now - std::chrono::minutes(105 * i);
        meeting.endTime = meeting.startTime + 45min;
        meeting.attendees = {"Anna Lee", "Marco Rossi"};
        meeting.outputPath = "/meetings/Team meeting " + std::to_string(i) + ".md";
        meetings.push_back(std::move(meeting));
    }
    return meetings;
}

// A new list reaching the sidebar: the model's rows made and set (the view
// hidden, so no layout or paint).
void SidebarModelPopulation(benchmark::State& state) {
    AppHarness harness;
    SidebarView sidebar({harness.app, harness.navigation, harness.library, harness.loop, harness.formatters, {}, {}});
    const auto meetings = tenThousandMeetings(harness.loop.wallNow());
    for (auto _ : state) {
        harness.library.setMeetings(meetings);
        benchmark::DoNotOptimize(sidebar.model()->rowCount());
    }
    state.counters["rows"] = sidebar.model()->rowCount();
}
BENCHMARK(SidebarModelPopulation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the sidebar on screen, until it has painted its first rows.
void SidebarFirstPaint(benchmark::State& state) {
    AppHarness harness;
    SidebarView sidebar({harness.app, harness.navigation, harness.library, harness.loop, harness.formatters, {}, {}});
    sidebar.resize(SidebarView::kDefaultWidth, 800);
    sidebar.show();
    QApplication::processEvents();
    const auto meetings = tenThousandMeetings(harness.loop.wallNow());
    for (auto _ : state) {
        harness.library.setMeetings(meetings);
        sidebar.list()->viewport()->repaint();
        QApplication::processEvents();
    }
    state.counters["rows"] = sidebar.model()->rowCount();
}
BENCHMARK(SidebarFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

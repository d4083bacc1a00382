#pragma once

// A scripted application for the HTTP API tests, and a main loop running on a
// thread of its own.

#include "api/HTTPAPIHost.h"
#include "platform/PlainMainLoop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmere::testing {

class FakeAPIHost final : public HTTPAPIHost {
public:
    RecordingState state = RecordingState::idle;
    bool modelLoaded = true;
    std::optional<std::string> notice;
    std::optional<double> improving;
    std::optional<Meeting> meeting;
    std::string elapsed = "0:00";
    std::vector<Meeting> listed;  // every meeting, newest first
    // A move to the trash answers this reason (none: done, and the meeting is no longer listed).
    std::optional<std::string> trashRefusal;
    std::vector<TranscriptSegment> segments;
    std::string notes;
    std::vector<std::string> calls;  // "start:TITLE", "stop", ...
    std::vector<std::string> warningList;
    std::optional<std::string> error;
    std::optional<RecordingOutcome> outcome;
    // The summary queue: its answer to a meeting queued (a place, or why
    // not), and what the status shows.
    Result<size_t, std::string> summaryAnswer = size_t{1};
    std::optional<SummaryActivity> summaries;
    // What search answers, and each query asked with its limit.
    Result<std::vector<SearchHit>, SearchError> searchAnswer = std::vector<SearchHit>{};
    std::vector<std::pair<std::string, size_t>> searches;
    // Runs after a stop was recorded (a test settles the recording there).
    std::function<void()> onStop;

    RecordingState recordingState() const override { return state; }
    bool isModelLoaded() const override { return modelLoaded; }
    std::optional<std::string> modelNotice() const override { return notice; }
    std::optional<double> transcriptImprovement() const override { return improving; }
    std::optional<SummaryActivity> summaryActivity() const override { return summaries; }
    Result<size_t, std::string> summarizeMeeting(const Meeting& summarized) override {
        calls.push_back("summarize:" + summarized.outputPath->filename().string());
        return summaryAnswer;
    }
    std::optional<Meeting> currentMeeting() const override { return meeting; }
    std::string formattedElapsedTime() const override { return elapsed; }
    std::vector<Meeting> recentMeetings() const override {
        return {listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(listed.size(), 20))};
    }
    std::vector<Meeting> meetings() const override { return listed; }
    std::optional<std::string> moveMeetingToTrash(const Meeting& trashed) override {
        calls.push_back("trash:" + trashed.outputPath->filename().string());
        if (trashRefusal) return trashRefusal;
        std::erase_if(listed, [&](const Meeting& m) { return m.outputPath == trashed.outputPath; });
        return std::nullopt;
    }
    std::vector<TranscriptSegment> liveSegments() const override { return segments; }
    Result<std::vector<SearchHit>, SearchError> search(const std::string& query, size_t limit) override {
        searches.emplace_back(query, limit);
        return searchAnswer;
    }
    std::string meetingNotes() const override { return notes; }
    std::vector<std::string> warnings() const override { return warningList; }
    std::optional<std::string> lastError() const override { return error; }
    std::optional<RecordingOutcome> lastRecordingOutcome() const override { return outcome; }
    void startRecording(const std::string& title) override { calls.push_back("start:" + title); }
    void startRecordingInLanguage(const std::string& title, const std::string& language) override {
        calls.push_back("start:" + title + " in " + language);
    }
    void stopRecording() override {
        calls.push_back("stop");
        if (onStop) onStop();
    }
    void pauseRecording() override { calls.push_back("pause"); }
    void resumeRecording() override { calls.push_back("resume"); }
    void setMeetingNotes(const std::string& text) override { notes = text; }
    std::optional<bool> toggleWindow() override {
        if (!windowVisible) return std::nullopt;
        *windowVisible = !*windowVisible;
        return windowVisible;
    }
    bool showWindow() override {
        if (!windowVisible) return false;
        windowVisible = true;
        return true;
    }
    std::optional<bool> windowVisible;  // none: no window (headless)
};

// A PlainMainLoop running on its own thread until destroyed.
class LoopThread {
public:
    LoopThread() : thread_([this] { loop_.run(); }) {}
    ~LoopThread() {
        loop_.quit();
        thread_.join();
    }
    PlainMainLoop& loop() { return loop_; }

private:
    PlainMainLoop loop_;
    std::thread thread_;
};

inline DateTime utc(std::int64_t secondsSinceEpoch) { return DateTime(std::chrono::seconds(secondsSinceEpoch)); }

}  // namespace quillmere::testing

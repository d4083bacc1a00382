// The chunk loop in virtual time: audio is appended a quarter second at a
// time while the virtual clock moves on, and a scripted engine stands in for
// the recognizer.

#include "transcription/ChunkedTranscriptionService.h"

#include "platform/FakeMemoryPressureSource.h"
#include "platform/Log.h"
#include "platform/VirtualMainLoop.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "speech/FakeSpeechEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace quillmere {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

constexpr std::int64_t kSamplesPerStep = 4000;  // one poll interval
constexpr float kSpeech = 0.05f;                // level 0.5: speech
// Speech too quiet for the live text to preview it (below level 0.06), that
// the chunks still decode.
constexpr float kMurmur = 0.003f;
constexpr float kPausedAudio = 0.3f;            // recognisable in a mix

enum class Pass { preview, final };

struct EngineCall {
    Pass pass;
    size_t sampleCount;
    float peak;  // largest magnitude in the mix
};

// Answers each pass from a script; by default with words no other call uses,
// so that nothing is deduplicated by accident.
class Script {
public:
    using Answer = Result<std::vector<RecognizedSegment>, TranscriptionError>;

    Answer answer(Pass pass, std::span<const float> samples) {
        std::lock_guard lock(mutex_);
        float peak = 0.0f;
        for (float sample : samples) peak = std::max(peak, std::abs(sample));
        calls_.push_back({pass, samples.size(), peak});
        const size_t index =
            std::count_if(calls_.begin(), calls_.end(), [&](const EngineCall& c) { return c.pass == pass; });
        auto& queue = pass == Pass::preview ? previews_ : finals_;
        if (!queue.empty()) {
            Answer next = std::move(queue.front());
            queue.pop_front();
            return next;
        }
        if (pass == Pass::preview && previewDefault_) return *previewDefault_;
        const std::string tag = (pass == Pass::preview ? "p" : "f") + std::to_string(index);
        return std::vector<RecognizedSegment>{tag + "a " + tag + "b " + tag + "c"};
    }

    // The next answers of one pass, in order; afterwards the default resumes.
    void then(Pass pass, Answer answer) {
        std::lock_guard lock(mutex_);
        (pass == Pass::preview ? previews_ : finals_).push_back(std::move(answer));
    }
    void thenText(Pass pass, std::string text) { then(pass, std::vector<RecognizedSegment>{std::move(text)}); }
    // What preview passes answer once their queue is empty.
    void previewsAnswer(Answer answer) {
        std::lock_guard lock(mutex_);
        previewDefault_ = std::move(answer);
    }

    std::vector<EngineCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<size_t> sampleCounts(Pass pass) const {
        std::vector<size_t> out;
        for (const auto& call : calls()) {
            if (call.pass == pass) out.push_back(call.sampleCount);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<EngineCall> calls_;
    std::deque<Answer> previews_;
    std::deque<Answer> finals_;
    std::optional<Answer> previewDefault_;
};

class ScriptedEngine final : public SpeechEngine {
public:
    ScriptedEngine(Script& script, Pass pass) : script_(script), pass_(pass) {}
    Result<std::vector<RecognizedSegment>, TranscriptionError> transcribe(std::span<const float> samples,
                                                                          const DecodingOptions&,
                                                                          const std::atomic<bool>&) override {
        return script_.answer(pass_, samples);
    }

private:
    Script& script_;
    Pass pass_;
};

// "preview-model" and "final-model"; "missing-model" cannot be downloaded.
class ScriptedLoader final : public SpeechEngineLoader {
public:
    explicit ScriptedLoader(Script& script) : script_(script) {}
    Result<std::filesystem::path, ModelDownloadError> download(const std::string& name, const Progress&,
                                                               const std::atomic<bool>&) override {
        if (name == "missing-model")
            return fail(ModelDownloadError{ModelDownloadError::Kind::network, name, {}, {}, {}});
        return std::filesystem::path("/models") / name;
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) override {
        const Pass pass = model.filename() == "preview-model" ? Pass::preview : Pass::final;
        return std::shared_ptr<SpeechEngine>(std::make_shared<ScriptedEngine>(script_, pass));
    }

private:
    Script& script_;
};

struct Delivery {
    bool isUpdate;
    TranscriptSegment segment;
};

PostProcessingStages noStages() { return {}; }

class ChunkLoopTest : public ::testing::Test {
protected:
    void SetUp() override { build(); }

    // Synchronous executors make every step happen within the poll that
    // starts it; `manualTranscription` queues transcriptions for the test to run.
    void build(bool manualTranscription = false, bool livePreviews = true,
               const LiveTranscriptWatch* liveWatch = nullptr, bool fileWindows = false) {
        service.reset();
        transcription.reset();
        auto inline_ = [](std::function<void()> job) { job(); };
        transcription = manualTranscription
                            ? std::make_unique<TranscriptionService>(loop, loader, inline_, queue.submitter())
                            : std::make_unique<TranscriptionService>(loop, loader, inline_, inline_);
        service = std::make_unique<ChunkedTranscriptionService>(
            loop, mic, system, AudioMixingService{}, *transcription, pipeline, memory, inline_,
            ChunkedTranscriptionOptions{livePreviews, liveWatch, fileWindows});
        service->onSegmentTranscribed = [this](const TranscriptSegment& s) { deliveries.push_back({false, s}); };
        service->onSegmentUpdated = [this](const TranscriptSegment& s) { deliveries.push_back({true, s}); };
        service->onStateChanged = [this] {
            if (progress.empty() || progress.back() != service->processingProgress()) {
                progress.push_back(service->processingProgress());
            }
        };
    }

    void loadModels(bool withPreview) {
        transcription->loadModels(withPreview ? "preview-model" : "missing-model", "final-model", {}, {});
        loop.runPending();
        ASSERT_TRUE(transcription->isModelLoaded());
        ASSERT_EQ(transcription->isPreviewModelLoaded(), withPreview);
    }

    // Appends `seconds` of audio at `amplitude` a poll's worth at a time,
    // letting the loop run after each piece, as live capture would.
    void feed(double seconds, float amplitude, float systemAmplitude = 0.0f) {
        const auto steps = static_cast<int>(std::lround(seconds / 0.25));
        for (int i = 0; i < steps; ++i) {
            mic.append(syllables(amplitude));
            system.append(syllables(systemAmplitude));
            loop.advance(250ms);
        }
    }

    // A poll's worth of a tone at `amplitude` that falls silent between
    // syllables, as speech does.
    static std::vector<float> syllables(float amplitude) {
        std::vector<float> out(kSamplesPerStep);
        for (size_t k = 0; k < out.size(); ++k) {
            out[k] = k < 1'120 ? 0.0f : (k / 8) % 2 == 0 ? amplitude : -amplitude;
        }
        return out;
    }

    // Appends `seconds` of audio whose two channels' amplitudes at recording
    // time t (from the first sample fed this way) are who(t), a poll's worth
    // at a time.
    void feedConversation(double seconds, const std::function<std::pair<float, float>(double)>& who) {
        const auto steps = static_cast<int>(std::lround(seconds / 0.25));
        for (int i = 0; i < steps; ++i) {
            std::vector<float> micPiece(kSamplesPerStep);
            std::vector<float> systemPiece(kSamplesPerStep);
            for (size_t k = 0; k < static_cast<size_t>(kSamplesPerStep); ++k) {
                const auto [micLevel, systemLevel] = who(conversationSeconds + static_cast<double>(k) / 16000.0);
                // A tone that falls silent between syllables, as speech does.
                const float sign = k < 1'120 ? 0.0f : (k / 8) % 2 == 0 ? 1.0f : -1.0f;
                micPiece[k] = micLevel * sign;
                systemPiece[k] = systemLevel * sign;
            }
            conversationSeconds += 0.25;
            mic.append(micPiece);
            system.append(systemPiece);
            loop.advance(250ms);
        }
    }

    std::vector<TranscriptSegment> finals() const {
        std::vector<TranscriptSegment> out;
        for (const auto& d : deliveries) {
            if (!d.segment.isPreview) out.push_back(d.segment);
        }
        return out;
    }
    static std::vector<double> timestamps(const std::vector<TranscriptSegment>& segments) {
        std::vector<double> out;
        for (const auto& s : segments) out.push_back(s.timestamp);
        return out;
    }
    static std::vector<std::string> texts(const std::vector<TranscriptSegment>& segments) {
        std::vector<std::string> out;
        for (const auto& s : segments) out.push_back(s.text);
        return out;
    }

    ScopedLogCapture quietLog;  // keeps the loop's log out of the test output
    VirtualMainLoop loop;
    ThreadSafeAudioBuffer mic;
    ThreadSafeAudioBuffer system;
    Script script;
    std::shared_ptr<ScriptedLoader> loader = std::make_shared<ScriptedLoader>(script);
    testing::ManualQueue queue;
    LiveTranscriptWatch watch{loop};
    std::shared_ptr<FakeMemoryPressureSource> pressure = std::make_shared<FakeMemoryPressureSource>();
    std::shared_ptr<MemoryDiagnostics> memory = std::make_shared<MemoryDiagnostics>(pressure, [] { return 0L; });
    std::shared_ptr<const PostProcessingPipeline> pipeline = std::make_shared<PostProcessingPipeline>(noStages());
    std::unique_ptr<TranscriptionService> transcription;
    std::unique_ptr<ChunkedTranscriptionService> service;
    std::vector<Delivery> deliveries;
    std::vector<double> progress;
    double conversationSeconds = 0.0;
};

// A timed segment from "word@start-end" pieces, in seconds from its pass's first sample.
RecognizedSegment timed(std::initializer_list<const char*> pieces) {
    RecognizedSegment out;
    for (std::string piece : pieces) {
        const auto at = piece.find('@');
        const auto dash = piece.find('-', at);
        out.words.push_back(
            {piece.substr(0, at), {std::stod(piece.substr(at + 1, dash - at - 1)), std::stod(piece.substr(dash + 1))}});
        out.text += " " + out.words.back().text;
    }
    out.span = TimeSpan{out.words.front().span.start, out.words.back().span.end};
    return out;
}

// You speak 0.5-3.5 s, the others 5-10 s, you again from 12 s.
std::pair<float, float> twoTurns(double t) {
    const bool you = (t >= 0.5 && t < 3.5) || t >= 12.0;
    const bool others = t >= 5.0 && t < 10.0;
    return {you ? kSpeech : 0.0f, others ? kSpeech : 0.0f};
}

TEST(SpeechActivityTrackerTest, HoldsSpeechForNinetenthsOfASecondAfterTheLevelDrops) {
    struct Step {
        double time;
        float level;
        bool active;
    };
    const Step steps[] = {
        {0.25, 0.0f, false},                        // nothing heard yet
        {0.50, 0.06f, true},                        // the threshold itself counts
        {0.75, 0.01f, true},                        // held
        {1.25, 0.01f, true},   {1.40, 0.0f, true},  // 0.9 s after the last speech: still held
        {1.50, 0.0f, false},                        // more than 0.9 s
        {1.75, 0.059f, false}, {2.00, 1.0f, true},
    };
    SpeechActivityTracker tracker;
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << "t=" << step.time);
        EXPECT_EQ(tracker.update(step.level, step.time), step.active);
        EXPECT_EQ(tracker.isSpeechActive, step.active);
    }
}

TEST(ChunkTextTest, LoggedPrefixes) {
    EXPECT_EQ(utf8Prefix("short", 60), "short");
    EXPECT_EQ(utf8Prefix("Grüße aus Köln", 4), "Grüß");
    EXPECT_EQ(utf8Prefix("日本語のテキスト", 3), "日本語");
    EXPECT_EQ(utf8Prefix(std::string(100, 'x'), 60), std::string(60, 'x'));
}

TEST_F(ChunkLoopTest, ConstantSpeechIsCutIntoOverlappingChunksAndDrained) {
    loadModels(false);
    service->startLoop();
    EXPECT_TRUE(service->isRunning());

    feed(9.75, kSpeech);
    EXPECT_THAT(script.calls(), IsEmpty()) << "no chunk before its audio is complete";
    feed(0.25, kSpeech);
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160000u));
    EXPECT_EQ(mic.drainedSampleCount(), 0) << "nothing before the first chunk";
    EXPECT_EQ(service->transcribedThroughSeconds(), 10.0);
    // Each later chunk keeps from its own start, which the next chunk reads again.
    feed(25.0, kSpeech);  // 5-35 s
    EXPECT_EQ(mic.drainedSampleCount(), 80000);
    EXPECT_EQ(service->transcribedThroughSeconds(), 35.0);
    feed(25.0, kSpeech);  // 30-60 s
    EXPECT_EQ(mic.drainedSampleCount(), 480000);
    EXPECT_EQ(service->transcribedThroughSeconds(), 60.0);
    feed(5.0, kSpeech);

    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160000u, 480000u, 480000u));
    EXPECT_THAT(script.sampleCounts(Pass::preview), IsEmpty());
    for (const auto& call : script.calls()) EXPECT_FLOAT_EQ(call.peak, kSpeech / 2) << "both sides mixed";

    // Without a preview model every segment is new and final.
    ASSERT_EQ(deliveries.size(), 3u);
    for (const auto& d : deliveries) {
        EXPECT_FALSE(d.isUpdate);
        EXPECT_FALSE(d.segment.isPreview);
        EXPECT_TRUE(d.segment.speaker.isYou());
        EXPECT_EQ(d.segment.channel, AudioChannel::mic);
    }
    EXPECT_THAT(timestamps(finals()), ElementsAre(0.0, 5.0, 30.0));
    EXPECT_THAT(texts(finals()), ElementsAre("f1a f1b f1c", "f2a f2b f2c", "f3a f3b f3c"));
    // Memory stays bounded: at most the retained overlap plus the chunk in progress.
    EXPECT_LE(mic.sampleCount(), 880000);
    EXPECT_EQ(mic.sampleCount(), system.sampleCount());
    EXPECT_EQ(mic.drainedSampleCount(), 480000);
    EXPECT_FALSE(service->isProcessing());
    EXPECT_EQ(service->queuedChunks(), 0);
}

TEST_F(ChunkLoopTest, SystemAudioThatDominatesIsAttributedToOthers) {
    loadModels(false);
    service->startLoop();
    feed(10.0, 0.004f, 0.05f);
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_TRUE(finals()[0].speaker.isOthers());
    EXPECT_EQ(finals()[0].channel, AudioChannel::system);
}

TEST_F(ChunkLoopTest, AChunkWhereBothSidesSpeakYieldsBlocksForBothInTheOrderSpoken) {
    loadModels(false);
    // 0-10 s: "me" ends within the chunk's last 2 s, so it is left to the next chunk.
    script.then(Pass::final,
                std::vector<RecognizedSegment>{timed({"We@0.5-0.9", "ship@1.0-1.5", "it@1.6-2.0", "today.@2.1-3.4"}),
                                               timed({"Sounds@5.2-5.7", "good@5.8-6.3", "to@6.4-6.6", "me.@7.9-8.6"})});
    // 5-35 s, from 5 s: it reads the others' turn again and goes on.
    script.then(Pass::final, std::vector<RecognizedSegment>{timed({"Sounds@0.2-0.7", "good@0.8-1.3", "to@1.4-1.6",
                                                                   "me.@2.9-3.6", "Let's@3.8-4.1", "go.@4.1-4.6"}),
                                                            timed({"Great@7.1-7.6", "news.@7.6-8.5"})});
    service->startLoop();
    feedConversation(10.0, twoTurns);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_FALSE(deliveries[0].isUpdate);
    EXPECT_FALSE(deliveries[1].isUpdate);
    EXPECT_NE(deliveries[0].segment.id, deliveries[1].segment.id);
    EXPECT_EQ(deliveries[0].segment.text, "We ship it today.");
    EXPECT_TRUE(deliveries[0].segment.speaker.isYou());
    EXPECT_EQ(deliveries[0].segment.channel, AudioChannel::mic);
    EXPECT_EQ(deliveries[0].segment.timestamp, 0.5);
    EXPECT_EQ(deliveries[1].segment.text, "Sounds good to");
    EXPECT_TRUE(deliveries[1].segment.speaker.isOthers());
    EXPECT_EQ(deliveries[1].segment.timestamp, 5.2);

    feedConversation(25.0, twoTurns);
    ASSERT_EQ(finals().size(), 4u);
    EXPECT_EQ(finals()[2].text, "me. Let's go.") << "nothing repeated, nothing lost at the seam";
    EXPECT_TRUE(finals()[2].speaker.isOthers());
    EXPECT_EQ(finals()[2].timestamp, 7.9);
    EXPECT_EQ(finals()[3].text, "Great news.");
    EXPECT_TRUE(finals()[3].speaker.isYou());
    EXPECT_EQ(finals()[3].timestamp, 12.1);
}

TEST_F(ChunkLoopTest, WordsLeftToTheNextChunkAreDeliveredByTheTailWhenTheRecordingStops) {
    loadModels(false);
    script.then(Pass::final,
                std::vector<RecognizedSegment>{timed({"We@0.5-0.9", "ship@1.0-1.5", "it@1.6-2.0", "today.@2.1-3.4"}),
                                               timed({"Sounds@5.2-5.7", "good@5.8-6.3", "to@6.4-6.6", "me.@7.9-8.6"})});
    script.then(Pass::final,
                std::vector<RecognizedSegment>{timed({"Sounds@0.2-0.7", "good@0.8-1.3", "to@1.4-1.6", "me.@2.9-3.6"})});
    service->startLoop();
    feedConversation(10.0, twoTurns);
    service->stopLoop();  // stopped right at the chunk's end
    bool done = false;
    service->processTail([&] { done = true; });
    loop.runUntilIdle();
    ASSERT_TRUE(done);
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160000u, 80000u)) << "the tail reads 5-10 s again";
    EXPECT_THAT(texts(finals()), ElementsAre("We ship it today.", "Sounds good to", "me."));
    EXPECT_EQ(finals()[2].timestamp, 7.9);
}

TEST_F(ChunkLoopTest, AWordThatGoesOnPastTheSeamKeepsItsCapitalOnlyWhenTheMeetingNamedIt) {
    // The chunk's last word, left to the tail, whose window starts with it:
    // the recognizer capitalizes it there.
    struct Case {
        const char* inChunk;
        const char* inTail;
        std::string delivered;
    };
    const std::vector<Case> cases{{"John.@7.9-8.6", "John.@2.9-3.6", "John."},
                                  {"Bell.@7.9-8.6", "Bell.@2.9-3.6", "bell."},
                                  {"Times.@7.9-8.6", "Times.@2.9-3.6", "times."}};
    loadModels(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inTail);
        // A new recording each time.
        mic.clear();
        system.clear();
        deliveries.clear();
        conversationSeconds = 0.0;
        script.then(Pass::final, std::vector<RecognizedSegment>{
                                     timed({"We@0.5-0.9", "told@1.0-1.5", "John@1.6-2.0", "today.@2.1-3.4"}),
                                     timed({"Sounds@5.2-5.7", "good@5.8-6.3", "to@6.4-6.6", c.inChunk})});
        script.then(Pass::final,
                    std::vector<RecognizedSegment>{timed({"Sounds@0.2-0.7", "good@0.8-1.3", "to@1.4-1.6", c.inTail})});
        service->startLoop();
        feedConversation(10.0, twoTurns);
        service->stopLoop();
        service->processTail([] {});
        loop.runUntilIdle();
        EXPECT_THAT(texts(finals()), ElementsAre("We told John today.", "Sounds good to", c.delivered));
    }
}

TEST_F(ChunkLoopTest, AWordThatGoesOnPastTheSeamKeepsItsCapitalWhenAnAttendeeHasThatName) {
    struct Case {
        std::vector<std::string> attendees;
        std::string delivered;
    };
    const std::vector<Case> cases{{{"Ada Bell"}, "Bell."}, {{"ada bell", "x@example.com"}, "Bell."}, {{}, "bell."}};
    loadModels(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delivered);
        mic.clear();
        system.clear();
        deliveries.clear();
        conversationSeconds = 0.0;
        service->setKnownNames(attendeeNames(c.attendees));
        script.then(Pass::final, std::vector<RecognizedSegment>{
                                     timed({"We@0.5-0.9", "ship@1.0-1.5", "it@1.6-2.0", "today.@2.1-3.4"}),
                                     timed({"Sounds@5.2-5.7", "good@5.8-6.3", "to@6.4-6.6", "Bell.@7.9-8.6"})});
        script.then(Pass::final, std::vector<RecognizedSegment>{
                                     timed({"Sounds@0.2-0.7", "good@0.8-1.3", "to@1.4-1.6", "Bell.@2.9-3.6"})});
        service->startLoop();
        feedConversation(10.0, twoTurns);
        service->stopLoop();
        service->processTail([] {});
        loop.runUntilIdle();
        EXPECT_THAT(texts(finals()), ElementsAre("We ship it today.", "Sounds good to", c.delivered));
    }
}

TEST_F(ChunkLoopTest, APreviewIsOneSegmentThatTheFinalSplitsBySide) {
    loadModels(true);
    const std::vector<RecognizedSegment> chunk{timed({"We@0.5-0.9", "ship@1.0-1.5", "it@1.6-2.0", "today.@2.1-3.4"}),
                                               timed({"Sounds@5.2-5.7", "good.@5.8-6.3"})};
    // The intermediate previews hear what was said so far; the chunk's own
    // preview and final hear both turns.
    script.previewsAnswer(std::vector<RecognizedSegment>{timed({"We@0.5-0.9"})});
    service->startLoop();
    feedConversation(9.75, twoTurns);
    script.previewsAnswer(chunk);
    script.then(Pass::final, chunk);
    feedConversation(0.25, twoTurns);
    ASSERT_FALSE(finals().empty());
    const auto firstFinal =
        std::find_if(deliveries.begin(), deliveries.end(), [](const Delivery& d) { return !d.segment.isPreview; });
    const Delivery& preview = *(firstFinal - 1);
    EXPECT_TRUE(preview.segment.isPreview);
    EXPECT_EQ(preview.segment.text, "We ship it today. Sounds good.");
    EXPECT_TRUE(preview.segment.speaker.isYou()) << "shown as the side that says most of it";
    ASSERT_EQ(deliveries.end() - firstFinal, 2);
    EXPECT_TRUE(firstFinal->isUpdate);
    EXPECT_EQ(firstFinal->segment.id, preview.segment.id);
    EXPECT_EQ(firstFinal->segment.text, "We ship it today.");
    EXPECT_FALSE((firstFinal + 1)->isUpdate);
    EXPECT_NE((firstFinal + 1)->segment.id, preview.segment.id);
    EXPECT_EQ((firstFinal + 1)->segment.text, "Sounds good.");
    EXPECT_TRUE((firstFinal + 1)->segment.speaker.isOthers());
}

TEST_F(ChunkLoopTest, IntermediatePreviewsAreReplacedInPlaceAndTheChunkKeepsTheirId) {
    loadModels(true);
    service->startLoop();
    feed(1.0, kSpeech);
    EXPECT_THAT(deliveries, IsEmpty()) << "needs 1.2 s of pending speech";
    feed(0.25, kSpeech);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_FALSE(deliveries[0].isUpdate);
    EXPECT_TRUE(deliveries[0].segment.isPreview);
    EXPECT_EQ(deliveries[0].segment.timestamp, 0.0);
    EXPECT_EQ(service->liveTranscriptionState(), LiveTranscriptionState::previewing);
    const Uuid firstId = deliveries[0].segment.id;

    feed(0.5, kSpeech);
    EXPECT_EQ(deliveries.size(), 1u) << "needs 0.75 s of new audio";
    feed(0.25, kSpeech);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(deliveries[1].isUpdate);
    EXPECT_EQ(deliveries[1].segment.id, firstId);

    feed(8.0, kSpeech);  // to 10 s: the first chunk
    const auto chunkStart =
        std::find_if(deliveries.begin(), deliveries.end(), [](const Delivery& d) { return !d.segment.isPreview; });
    ASSERT_NE(chunkStart, deliveries.end());
    // The chunk's preview pass and its final pass both replace the intermediate preview.
    const auto& chunkPreview = *(chunkStart - 1);
    EXPECT_TRUE(chunkPreview.isUpdate);
    EXPECT_TRUE(chunkPreview.segment.isPreview);
    EXPECT_EQ(chunkPreview.segment.id, firstId);
    EXPECT_TRUE(chunkStart->isUpdate);
    EXPECT_EQ(chunkStart->segment.id, firstId);
    EXPECT_EQ(chunkStart->segment.text, "f1a f1b f1c");
    EXPECT_EQ(service->liveTranscriptionState(), LiveTranscriptionState::speechDetected);

    const size_t afterChunk = deliveries.size();
    feed(1.25, kSpeech);
    ASSERT_GT(deliveries.size(), afterChunk);
    EXPECT_FALSE(deliveries[afterChunk].isUpdate);
    EXPECT_NE(deliveries[afterChunk].segment.id, firstId);
    EXPECT_EQ(deliveries[afterChunk].segment.timestamp, 5.0);
    EXPECT_EQ(service->liveTranscriptionState(), LiveTranscriptionState::previewing);
}

TEST_F(ChunkLoopTest, SilenceStaysListeningAndIsNeverDecoded) {
    loadModels(true);
    service->startLoop();
    for (int second = 0; second < 40; ++second) {
        feed(1.0, 0.0f);
        ASSERT_EQ(service->liveTranscriptionState(), LiveTranscriptionState::listening) << second;
    }
    // The chunks 0-10 s and 5-35 s were cut, and neither pass ran on them.
    EXPECT_THAT(script.sampleCounts(Pass::preview), IsEmpty());
    EXPECT_THAT(script.sampleCounts(Pass::final), IsEmpty());
    EXPECT_EQ(service->silentChunks(), 2);
    EXPECT_THAT(deliveries, IsEmpty());
    EXPECT_EQ(service->failedChunks(), 0);

    // Quiet speech after the silence is decoded, from the overlap on.
    feed(25.0, kMurmur);
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(480000u));
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].timestamp, 30.0);
    EXPECT_EQ(service->silentChunks(), 2);
}

TEST_F(ChunkLoopTest, AfterSpeechEndsAPreviewWaitsForTwoSecondsOfAudio) {
    loadModels(true);
    service->startLoop();
    feed(0.25, kSpeech);  // heard at 0.25 s, held until 1.15 s
    feed(1.5, 0.0f);      // 1.75 s pending: below the 2.0 s a preview needs once speech has stopped
    EXPECT_THAT(deliveries, IsEmpty());
    EXPECT_EQ(service->liveTranscriptionState(), LiveTranscriptionState::speechDetected);
    feed(0.25, 0.0f);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(deliveries[0].segment.isPreview);
    EXPECT_EQ(service->liveTranscriptionState(), LiveTranscriptionState::previewing);
}

TEST_F(ChunkLoopTest, QuietSpeechIsNotPreviewedButStillAdvancesThePreviewPosition) {
    loadModels(true);
    service->startLoop();
    // Level 0.08 counts as speech, but the mix (half the microphone) has an RMS of 0.004.
    feed(2.0, 0.008f);
    EXPECT_THAT(script.sampleCounts(Pass::preview), IsEmpty());
    EXPECT_THAT(deliveries, IsEmpty());
    EXPECT_EQ(service->quietPreviewsSkipped(), 2) << "one attempt per 0.75 s of new audio, at 1.25 s and 2 s";
}

TEST_F(ChunkLoopTest, TailOfSeventySecondsIsProcessedInOverlappingPiecesWithProgress) {
    loadModels(false);
    service->startLoop();
    for (int step = 0; step < 70 * 4; ++step) {
        mic.append(syllables(kSpeech));
        system.append(syllables(0.0f));
    }
    service->stopLoop();

    bool done = false;
    progress.clear();
    service->processTail([&] { done = true; });
    loop.runUntilIdle();
    ASSERT_TRUE(done);
    // 0-30 s, 25-55 s, 50-70 s: each piece reads the last 5 s of the one
    // before again, as the loop's chunks do, so no word is cut in two.
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(480000u, 480000u, 320000u));
    EXPECT_THAT(progress, ElementsAre(0.0, 30.0 / 70.0, 55.0 / 70.0, 1.0));
    EXPECT_THAT(timestamps(finals()), ElementsAre(0.0, 25.0, 50.0));
    EXPECT_EQ(mic.sampleCount(), 70 * 16000) << "the tail does not drain";
}

// A file is cut into full windows that overlap by 5 s, each decoded once: the
// loop cuts a window only once the file goes on past it, and the tail decodes
// the rest, so the windows are those ChunkPositions::pieces cuts from the
// whole file.
TEST_F(ChunkLoopTest, AFileIsDecodedOnceInFullWindowsThatOverlapAtTheSeams) {
    struct Case {
        double seconds;
        std::vector<size_t> windows;  // samples of each decoded window, in order
    };
    const Case cases[] = {
        {0.25, {4'000}},
        {11.0, {176'000}},                              // shorter than one window
        {30.0, {480'000}},                              // exactly one window: the tail's, not held back
        {30.25, {480'000, 84'000}},                     // 0-30 s, 25-30.25 s
        {55.0, {480'000, 480'000}},                     // 0-30 s, 25-55 s
        {70.0, {480'000, 480'000, 320'000}},            // the last window short: 50-70 s
        {105.0, {480'000, 480'000, 480'000, 480'000}},  // 75-105 s ends exactly at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.seconds << " s");
        mic.clear();
        system.clear();
        deliveries.clear();
        build(false, false, nullptr, true);
        loadModels(false);
        const size_t before = script.sampleCounts(Pass::final).size();
        service->startLoop();
        feed(c.seconds, kSpeech);
        service->stopLoop();
        bool done = false;
        service->processTail([&] { done = true; });
        loop.runUntilIdle();
        ASSERT_TRUE(done);
        const auto counts = script.sampleCounts(Pass::final);
        EXPECT_THAT(std::vector<size_t>(counts.begin() + static_cast<long>(before), counts.end()),
                    ElementsAreArray(c.windows));
        // Every window read new audio and delivered its own words.
        EXPECT_EQ(finals().size(), c.windows.size());
        const auto pieces = ChunkPositions::pieces({{0, static_cast<std::int64_t>(c.seconds * 16'000)}});
        ASSERT_EQ(pieces.size(), c.windows.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(static_cast<size_t>(pieces[i].end - pieces[i].start), c.windows[i]) << "window " << i;
        }
    }
}

TEST_F(ChunkLoopTest, TailAfterChunksStartsAtTheOverlapAndSkipsAudioAlreadyCovered) {
    struct Case {
        double recorded;  // seconds of speech before the stop
        std::vector<size_t> tailChunks;
        double tailTimestamp;
    };
    const Case cases[] = {
        {7.0, {112000}, 0.0},   // shorter than the first chunk: one tail chunk from 0
        {12.0, {112000}, 5.0},  // after the first chunk: from its overlap (5 s) to the end
        {35.0, {}, 0.0},        // the second chunk ended exactly at the stop: nothing new
        {36.0, {96000}, 30.0},  // 30-36 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.recorded << " s");
        mic.clear();
        system.clear();
        build();
        loadModels(false);
        service->startLoop();
        feed(c.recorded, kSpeech);
        service->stopLoop();
        const size_t before = script.sampleCounts(Pass::final).size();
        const size_t deliveredBefore = deliveries.size();
        bool done = false;
        service->processTail([&] { done = true; });
        loop.runUntilIdle();
        ASSERT_TRUE(done);
        auto counts = script.sampleCounts(Pass::final);
        EXPECT_THAT(std::vector<size_t>(counts.begin() + static_cast<long>(before), counts.end()),
                    ElementsAreArray(c.tailChunks));
        if (c.tailChunks.empty()) {
            EXPECT_EQ(deliveries.size(), deliveredBefore);
            EXPECT_EQ(service->processingProgress(), 1.0);
        } else {
            ASSERT_GT(deliveries.size(), deliveredBefore);
            EXPECT_EQ(deliveries.back().segment.timestamp, c.tailTimestamp);
        }
        deliveries.clear();
    }
}

TEST_F(ChunkLoopTest, FailingFinalPassKeepsThePreviewAndDeduplicatesAgainstIt) {
    loadModels(true);
    script.thenText(Pass::preview, "we should ship it next week");
    script.then(Pass::final, fail(TranscriptionError::transcriptionFailed("decoder crashed")));
    service->startLoop();
    feed(10.0, kMurmur);  // too quiet for intermediate previews: only the chunk's passes
    ASSERT_EQ(service->failedChunks(), 1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(deliveries[0].segment.isPreview) << "the preview stays as the chunk's only segment";
    EXPECT_EQ(deliveries[0].segment.text, "we should ship it next week");

    // The next chunk is deduplicated against the preview that stayed on screen.
    script.thenText(Pass::preview, "");
    script.thenText(Pass::final, "ship it next week and then review");
    feed(25.0, kMurmur);
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].text, "and then review");
    EXPECT_EQ(finals()[0].timestamp, 5.0);
}

TEST_F(ChunkLoopTest, TextCleanedToNothingDeliversNoSegment) {
    pipeline = std::make_shared<PostProcessingPipeline>();  // the real cleaning stages
    build();
    loadModels(true);
    script.thenText(Pass::preview, "alpha beta gamma delta");
    script.thenText(Pass::final, "alpha beta gamma delta");
    script.thenText(Pass::preview, "um");   // cleaned away: no preview segment
    script.thenText(Pass::final, "uh um");  // cleaned to nothing
    service->startLoop();
    feed(35.0, kMurmur);
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].text, "Alpha beta gamma delta");  // cleaned: capitalized
    EXPECT_EQ(deliveries.size(), 2u) << "the first chunk's preview and final text, nothing of the second";
    EXPECT_EQ(service->failedChunks(), 0);

    // The second chunk kept no text, so the third is not compared with the
    // first chunk's words any more: nothing of it is removed.
    script.thenText(Pass::final, "alpha beta gamma delta epsilon");
    feed(25.0, kMurmur);
    ASSERT_EQ(finals().size(), 2u);
    EXPECT_EQ(finals()[1].text, "Alpha beta gamma delta epsilon");
}

// Under memory pressure a chunk is shortened, and the next one starts where
// the shortened one ended (less the overlap): every second of the recording
// reaches the recognizer, during the loop or in the tail.
TEST_F(ChunkLoopTest, MemoryPressureShortensChunksButSkipsNothing) {
    struct Case {
        const char* name;
        double pressureFrom, pressureUntil;  // seconds of recording
        std::vector<double> loopChunkStarts;
        std::int64_t shortened;  // the chunks cut to 10 s
    };
    const Case cases[] = {
        {"one chunk under pressure", 10.0, 35.0, {0.0, 5.0, 10.0}, 1},
        {"pressure throughout", 0.0, 60.0, {0.0, 5.0, 10.0, 15.0, 20.0, 25.0, 30.0}, 6},
        {"no pressure", 0.0, 0.0, {0.0, 5.0, 30.0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mic.clear();
        system.clear();
        deliveries.clear();
        build();
        loadModels(false);
        const size_t callsBefore = script.sampleCounts(Pass::final).size();
        service->startLoop();
        for (double second = 0.0; second < 60.0; second += 0.25) {
            if (second == c.pressureFrom && c.pressureUntil > c.pressureFrom)
                pressure->deliver(MemoryPressureEvent::warning);
            if (second == c.pressureUntil) pressure->deliver(MemoryPressureEvent::normal);
            feed(0.25, kSpeech);
        }
        pressure->deliver(MemoryPressureEvent::normal);
        EXPECT_THAT(timestamps(finals()), ElementsAreArray(c.loopChunkStarts));
        service->stopLoop();
        bool done = false;
        service->processTail([&] { done = true; });
        loop.runUntilIdle();
        ASSERT_TRUE(done);

        // Each final pass covers [timestamp, timestamp + its length); together
        // they leave no gap up to the end of the recording.
        const auto counts = script.sampleCounts(Pass::final);
        const auto segments = finals();
        ASSERT_EQ(segments.size(), counts.size() - callsBefore);
        double coveredUntil = 0.0;
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_LE(segments[i].timestamp, coveredUntil) << "a gap before " << segments[i].timestamp << " s";
            coveredUntil =
                std::max(coveredUntil, segments[i].timestamp + static_cast<double>(counts[callsBefore + i]) / 16000.0);
        }
        EXPECT_EQ(coveredUntil, 60.0);
        EXPECT_EQ(service->skippedChunks(), c.shortened);
    }
}

// Audio captured while paused never reaches the recognizer, whatever the
// order of pauses, resumes, the stop and the loop's own start. Each row is a
// script; the transcription queue is run only at the `settle` steps, so a
// pause can arrive while a resume still transcribes the audio before it.
TEST_F(ChunkLoopTest, PausedAudioNeverReachesTheRecognizer) {
    enum class Step { speech, paused, pause, resume, settle, stop };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t speechPieces;  // how many `speech` steps must show up in some final pass
    };
    using S = Step;
    const Case cases[] = {
        {"pause while the resume transcribes the audio before the last pause, then resume",
         {S::speech, S::settle, S::pause, S::paused, S::resume, S::pause, S::paused, S::settle, S::resume, S::speech,
          S::settle, S::stop},
         2},
        {"pause while the resume transcribes the audio before the last pause, then stop",
         {S::speech, S::settle, S::pause, S::paused, S::resume, S::speech, S::pause, S::paused, S::settle, S::stop},
         2},
        {"pause during the loop's start-up, then resume",
         {S::pause, S::paused, S::resume, S::speech, S::settle, S::stop},
         1},
        {"pause during the loop's start-up, then stop", {S::pause, S::paused, S::stop}, 0},
        {"pause, resume and pause again before the loop ran",
         {S::pause, S::paused, S::resume, S::pause, S::paused, S::resume, S::speech, S::settle, S::stop},
         1},
        {"pause, resume, pause in a row, then stop",
         {S::speech, S::settle, S::pause, S::paused, S::resume, S::pause, S::paused, S::stop},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mic.clear();
        system.clear();
        build(/*manualTranscription=*/true);
        loadModels(false);
        const size_t callsBefore = script.calls().size();
        auto settle = [&] {
            while (queue.runOne() || loop.runPending() > 0) {}
        };
        // Distinct speech levels, so each piece can be found in the passes.
        std::vector<float> speechLevels;
        bool started = false;
        for (Step step : c.steps) {
            switch (step) {
            case Step::speech:
                speechLevels.push_back(0.02f + 0.02f * static_cast<float>(speechLevels.size()));
                feed(12.0, speechLevels.back());
                break;
            case Step::paused: feed(8.0, kPausedAudio); break;
            case Step::pause: service->stopLoop(); break;
            case Step::resume: service->startLoop(); break;
            case Step::settle: settle(); break;
            case Step::stop: {
                service->stopLoop();
                bool done = false;
                service->processTail([&] { done = true; });
                for (int i = 0; i < 100 && !done; ++i) {
                    settle();
                    loop.advance(250ms);
                }
                EXPECT_TRUE(done);
                break;
            }
            }
            if (step == Step::speech && !started) {
                // Speech begins the recording in these scripts: the loop runs.
                started = true;
            }
        }
        const auto calls = script.calls();
        std::vector<bool> heard(speechLevels.size(), false);
        for (size_t i = callsBefore; i < calls.size(); ++i) {
            EXPECT_LT(calls[i].peak, kPausedAudio / 2) << "audio from a pause reached the recognizer";
            for (size_t k = 0; k < speechLevels.size(); ++k) {
                if (std::abs(calls[i].peak - speechLevels[k] / 2) < 1e-4f) heard[k] = true;
            }
        }
        EXPECT_EQ(static_cast<size_t>(std::count(heard.begin(), heard.end(), true)), c.speechPieces);
    }
}

// The tail of a recording whose loop never started (a stop or a pause during
// the capture start-up) covers that recording's own audio from its start,
// never positions left by the previous recording.
TEST_F(ChunkLoopTest, TheTailAfterClearedBuffersStartsFromTheNewRecordingsStart) {
    struct Case {
        const char* name;
        bool pausedBeforeTheStop;
        std::vector<size_t> tailChunks;
    };
    const Case cases[] = {
        {"stop during the start-up", false, {48000}},
        {"pause, then stop, during the start-up", true, {16000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mic.clear();
        system.clear();
        deliveries.clear();
        build();
        loadModels(false);
        // An earlier recording ran its loop and its tail.
        service->startLoop();
        feed(40.0, kSpeech);
        service->stopLoop();
        service->processTail({});
        loop.runUntilIdle();
        deliveries.clear();

        // The next one clears the buffers and is stopped before its loop starts.
        mic.clear();
        system.clear();
        feed(1.0, 0.04f);
        if (c.pausedBeforeTheStop) {
            service->stopLoop();
            feed(2.0, kPausedAudio);
        } else {
            feed(2.0, 0.04f);
        }
        service->stopLoop();
        const size_t before = script.calls().size();
        bool done = false;
        service->processTail([&] { done = true; });
        loop.runUntilIdle();
        ASSERT_TRUE(done);
        const auto calls = script.calls();
        std::vector<size_t> tail;
        for (size_t i = before; i < calls.size(); ++i) {
            tail.push_back(calls[i].sampleCount);
            EXPECT_LT(calls[i].peak, kPausedAudio / 2);
        }
        EXPECT_THAT(tail, ElementsAreArray(c.tailChunks));
        ASSERT_EQ(finals().size(), 1u);
        EXPECT_EQ(finals()[0].timestamp, 0.0);
    }
}

// One capture alone still gets transcribed: chunks are cut on whichever side
// is live, the silent side counts as silence, and both buffers are drained.
TEST_F(ChunkLoopTest, EitherSideAloneIsTranscribed) {
    struct Case {
        const char* name;
        double micUntil;     // seconds the microphone captured
        double systemUntil;  // seconds the system audio captured
        SpeakerLabel lastSpeaker;
    };
    const Case cases[] = {
        {"no microphone at all", 0.0, 70.0, SpeakerLabel::others()},
        {"the microphone dies after 12 s", 12.0, 70.0, SpeakerLabel::others()},
        {"no system audio", 70.0, 0.0, SpeakerLabel::you()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mic.clear();
        system.clear();
        deliveries.clear();
        build();
        loadModels(false);
        service->startLoop();
        for (double second = 0.0; second < 70.0; second += 0.25) {
            if (second < c.micUntil) mic.append(syllables(kSpeech));
            if (second < c.systemUntil) system.append(syllables(kSpeech));
            loop.advance(250ms);
        }
        EXPECT_THAT(timestamps(finals()), ElementsAre(0.0, 5.0, 30.0));
        EXPECT_LE(std::max(mic.sampleCount(), system.sampleCount()), 880000) << "the live side is drained";
        service->stopLoop();
        bool done = false;
        service->processTail([&] { done = true; });
        loop.runUntilIdle();
        ASSERT_TRUE(done);
        ASSERT_EQ(finals().size(), 4u) << "the tail: 55-70 s";
        EXPECT_EQ(finals().back().timestamp, 55.0);
        EXPECT_EQ(finals().back().speaker, c.lastSpeaker);
    }
}

TEST_F(ChunkLoopTest, PauseTranscribesWhatCameBeforeAndSkipsWhatWasCapturedWhilePaused) {
    loadModels(false);
    script.thenText(Pass::final, "we agreed to move the launch");
    script.thenText(Pass::final, "move the launch to Friday");
    service->startLoop();
    feed(12.0, kSpeech);  // first chunk 0-10 s
    service->stopLoop();  // pause at 12 s
    EXPECT_EQ(service->liveTranscriptionState(), LiveTranscriptionState::listening);
    feed(8.0, kPausedAudio);  // captured while paused: never transcribed
    EXPECT_EQ(script.calls().size(), 1u);

    service->startLoop();  // resume at 20 s
    feed(0.25, kSpeech);
    // First the audio before the pause, 5-12 s, deduplicated against the first chunk.
    ASSERT_EQ(finals().size(), 2u);
    EXPECT_EQ(finals()[1].text, "to Friday");
    EXPECT_EQ(finals()[1].timestamp, 5.0);
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160000u, 112000u));

    feed(9.75, kSpeech);  // a new first chunk: 20-30 s of recording time
    ASSERT_EQ(finals().size(), 3u);
    EXPECT_EQ(finals()[2].timestamp, 20.0);
    feed(2.0, kSpeech);
    service->stopLoop();
    bool done = false;
    service->processTail([&] { done = true; });
    loop.runUntilIdle();
    ASSERT_TRUE(done);
    EXPECT_EQ(finals().back().timestamp, 25.0);
    for (const auto& call : script.calls()) {
        EXPECT_LT(call.peak, kPausedAudio / 2) << "audio from the pause reached the recognizer";
    }
}

TEST_F(ChunkLoopTest, StoppingWhilePausedLeavesThePausedAudioOutOfTheTail) {
    loadModels(false);
    service->startLoop();
    feed(4.0, kSpeech);
    service->stopLoop();  // pause
    feed(6.0, kPausedAudio);
    service->stopLoop();  // the stop of a paused recording: already stopped
    bool done = false;
    service->processTail([&] { done = true; });
    loop.runUntilIdle();
    ASSERT_TRUE(done);
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(64000u));
}

TEST_F(ChunkLoopTest, ANewRecordingOnClearedBuffersStartsFromScratch) {
    loadModels(false);
    script.thenText(Pass::final, "one two three four");
    service->startLoop();
    feed(10.0, kSpeech);
    service->stopLoop();
    mic.clear();
    system.clear();
    script.thenText(Pass::final, "two three four five");
    service->startLoop();
    feed(10.0, kSpeech);
    ASSERT_EQ(finals().size(), 2u);
    EXPECT_EQ(finals()[1].text, "two three four five") << "no deduplication across recordings";
    EXPECT_EQ(finals()[1].timestamp, 0.0);
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160000u, 160000u));
}

TEST_F(ChunkLoopTest, StartWhileRunningAndStopWhileIdleChangeNothingElse) {
    loadModels(false);
    service->stopLoop();  // idle: nothing to pause, so nothing is skipped later
    EXPECT_FALSE(service->isRunning());
    script.then(Pass::final, fail(TranscriptionError::transcriptionFailed("decoder crashed")));
    service->startLoop();
    feed(12.0, kSpeech);
    ASSERT_EQ(service->failedChunks(), 1);

    // A second start must neither reset the counters nor begin again with a
    // short first chunk or a resume from a pause that never happened.
    service->startLoop();
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(service->failedChunks(), 1);
    feed(23.0, kSpeech);  // to 35 s: the second chunk, 5-35 s
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160000u, 480000u));
    EXPECT_THAT(timestamps(finals()), ElementsAre(5.0));
}

TEST_F(ChunkLoopTest, ProcessTailWaitsForTheChunkInProgress) {
    build(/*manualTranscription=*/true);
    loadModels(false);
    service->startLoop();
    feed(12.0, kSpeech);
    ASSERT_EQ(queue.size(), 1u) << "the first chunk waits for its transcription";
    EXPECT_TRUE(service->isProcessing());
    EXPECT_EQ(service->queuedChunks(), 1);
    service->stopLoop();
    bool done = false;
    service->processTail([&] { done = true; });
    loop.runPending();
    EXPECT_FALSE(done);
    EXPECT_EQ(queue.size(), 1u) << "the tail started before the chunk in progress finished";

    // The chunk finishes, moves the position to its overlap; the tail continues from there.
    while (queue.runOne() || loop.runPending() > 0) {}
    ASSERT_TRUE(done);
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160000u, 112000u));
    EXPECT_THAT(timestamps(finals()), ElementsAre(0.0, 5.0));
    EXPECT_FALSE(service->isProcessing());
}

TEST_F(ChunkLoopTest, ABacklogSkipsPreviewsIsReportedAndClearsWhenTheLoopCatchesUp) {
    build(/*manualTranscription=*/true);
    loadModels(true);
    service->startLoop();
    feed(10.0, kSpeech);
    while (queue.runOne() || loop.runPending() > 0) {}  // the intermediate previews so far
    // The first chunk's transcription is slow: 70 s of audio pile up meanwhile.
    feed(0.25, kSpeech);
    ASSERT_GE(queue.size(), 1u);
    feed(70.0, kSpeech);
    EXPECT_EQ(service->backlogSeconds(), 0.0);
    while (queue.runOne() || loop.runPending() > 0) {}
    feed(0.25, kSpeech);
    EXPECT_EQ(service->backlogSeconds(), 75.5) << "80.5 s recorded, the next chunk from 5 s";
    // The chunk cut while behind runs its final pass only.
    const size_t previewsBefore = script.sampleCounts(Pass::preview).size();
    const size_t finalsBefore = script.sampleCounts(Pass::final).size();
    while (queue.runOne() || loop.runPending() > 0) {}
    EXPECT_EQ(script.sampleCounts(Pass::final).size(), finalsBefore + 1);
    EXPECT_EQ(script.sampleCounts(Pass::preview).size(), previewsBefore);

    feed(0.25, kSpeech);  // the drain brought it under two chunks
    EXPECT_EQ(service->backlogSeconds(), 0.0);
}

TEST_F(ChunkLoopTest, DestroyingTheServiceWithATranscriptionInFlightIsSafe) {
    build(/*manualTranscription=*/true);
    loadModels(false);
    service->startLoop();
    feed(10.0, kSpeech);
    ASSERT_EQ(queue.size(), 1u);
    service.reset();
    queue.runAll();
    loop.runUntilIdle();
    EXPECT_THAT(deliveries, IsEmpty());
}

TEST_F(ChunkLoopTest, FilePreviewsCanBeSwitchedOff) {
    build(/*manualTranscription=*/false, /*livePreviews=*/false);
    loadModels(true);
    service->startLoop();
    feed(35.0, kSpeech);
    EXPECT_THAT(script.sampleCounts(Pass::preview), IsEmpty());
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160000u, 480000u));
}

TEST_F(ChunkLoopTest, PreviewsRunOnlyWhileSomeoneWatchesTheLiveTranscript) {
    build(/*manualTranscription=*/false, /*livePreviews=*/true, &watch);
    loadModels(true);
    service->startLoop();
    feed(5.0, kSpeech);
    EXPECT_THAT(script.sampleCounts(Pass::preview), IsEmpty()) << "nobody watches";
    EXPECT_THAT(deliveries, IsEmpty());

    // The panel appears: what is pending is previewed at the next poll.
    watch.setPanelShown(true);
    feed(0.25, kSpeech);
    EXPECT_THAT(script.sampleCounts(Pass::preview), ElementsAre(84'000u));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(deliveries[0].segment.isPreview);

    // Hidden again: the first chunk (at 10 s) gets its final pass only.
    watch.setPanelShown(false);
    feed(4.75, kSpeech);
    EXPECT_THAT(script.sampleCounts(Pass::preview), ElementsAre(84'000u));
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160'000u));
    EXPECT_FALSE(deliveries.back().segment.isPreview);

    // A client of the API asks: a preview at once, and more while it keeps
    // asking; none once it has not asked for the attention span.
    feed(1.0, kSpeech);
    EXPECT_EQ(script.sampleCounts(Pass::preview).size(), 1u);
    watch.clientAsked();
    feed(0.25, kSpeech);
    EXPECT_THAT(script.sampleCounts(Pass::preview), ElementsAre(84'000u, 100'000u));
    feed(10.0, kSpeech);
    const size_t whileAsked = script.sampleCounts(Pass::preview).size();
    EXPECT_GT(whileAsked, 5u);
    feed(10.0, kSpeech);  // 20 s after the ask
    const size_t afterAttention = script.sampleCounts(Pass::preview).size();
    EXPECT_LE(afterAttention, whileAsked + 6) << "previews stop 15 s after the last ask";
    feed(5.0, kSpeech);
    EXPECT_EQ(script.sampleCounts(Pass::preview).size(), afterAttention);
    // The final passes kept their schedule throughout: 0-10 s and 5-35 s.
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160'000u, 480'000u));
}

TEST_F(ChunkLoopTest, OneModelForBothPassesRunsNoSeparateChunkPreviewPass) {
    transcription->loadModels("final-model", "final-model", {}, {});
    loop.runPending();
    ASSERT_TRUE(transcription->isPreviewModelLoaded());
    service->startLoop();
    feed(10.0, kSpeech);
    // Intermediate previews still show; the chunk itself is decoded once.
    const auto counts = script.sampleCounts(Pass::final);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 160'000u), 1);
    EXPECT_GT(counts.size(), 5u);
    ASSERT_FALSE(deliveries.empty());
    EXPECT_FALSE(deliveries.back().segment.isPreview);
    EXPECT_TRUE(deliveries.back().isUpdate) << "the final text replaces the intermediate preview";
}

TEST_F(ChunkLoopTest, NoPreviewStartsThatWouldStillRunWhenTheChunkIsDue) {
    build(/*manualTranscription=*/true);
    loadModels(true);
    service->startLoop();
    auto feedAnswering = [&](double seconds) {
        for (int step = 0; step < static_cast<int>(std::lround(seconds / 0.25)); ++step) {
            feed(0.25, kSpeech);
            while (queue.runOne() || loop.runPending() > 0) {}
        }
    };
    feed(1.25, kSpeech);
    ASSERT_EQ(queue.size(), 1u) << "the first preview waits for the recognizer";
    // It takes 2.5 s for 1.25 s of audio: 2 s per second of pending audio.
    feed(2.5, kSpeech);
    while (queue.runOne() || loop.runPending() > 0) {}
    ASSERT_THAT(script.sampleCounts(Pass::preview), ElementsAre(20'000u));
    // From now on a preview of the pending audio would end after 10 s, when
    // the first chunk is due: none starts, and the chunk starts on time.
    feedAnswering(6.25);
    EXPECT_THAT(script.sampleCounts(Pass::preview), ElementsAre(20'000u, 160'000u));
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160'000u));
    // Skipped by that rule at every poll from 4 s, when the chunk is due in
    // 6 s and a preview would take 8 s, to the chunk at 10 s.
    EXPECT_EQ(service->previewsSkippedForChunk(), 24);
}

TEST_F(ChunkLoopTest, PreviewsTakeAFifthOfACoreOnAverage) {
    build(/*manualTranscription=*/true);
    loadModels(true);
    service->startLoop();
    auto answerAll = [&] {
        while (queue.runOne() || loop.runPending() > 0) {}
    };
    // Previews started so far: answered, or waiting for the recognizer.
    auto previewsAfter = [&](double seconds) {
        for (int step = 0; step < static_cast<int>(std::lround(seconds / 0.25)); ++step) feed(0.25, kSpeech);
        return script.sampleCounts(Pass::preview).size() + queue.size();
    };
    // Answered at once, previews follow the speech every 0.75 s.
    feed(1.25, kSpeech);
    answerAll();
    EXPECT_EQ(previewsAfter(0.75), 2u);
    // That one takes 0.5 s (it started at 2.0 s): the next waits until 4.5 s,
    // though new speech arrives all the while.
    feed(0.5, kSpeech);
    answerAll();
    EXPECT_EQ(previewsAfter(1.75), 2u);
    EXPECT_EQ(previewsAfter(0.25), 3u);
}

TEST_F(ChunkLoopTest, APreviewKeepsTheSettledWordsAndDecodesOnlyWhatMayStillChange) {
    loadModels(true);
    // Previews at 1.25, 2.0, 2.75 and 3.5 s decode everything pending.
    for (int i = 0; i < 4; ++i)
        script.then(Pass::preview, std::vector{timed({"we@0.1-0.4", "met@0.5-0.9", "on@1.2-1.5"})});
    // At 4.25 s the words that ended 3 s before the last preview's end ("we")
    // stay; decoding starts where they end, at 0.4 s.
    script.then(Pass::preview, std::vector{timed({"met@0.1-0.5", "on@0.8-1.1", "monday@1.2-1.8", "morning@2.0-2.6"})});
    // At 5.0 s "we met" have settled: from 0.9 s.
    script.then(Pass::preview,
                std::vector{timed({"on@0.3-0.6", "monday@0.7-1.3", "morning@1.5-2.1", "at@2.6-2.8", "nine@3.0-3.5"})});
    service->startLoop();
    feed(5.0, kSpeech);
    EXPECT_THAT(script.sampleCounts(Pass::preview),
                ElementsAre(20'000u, 32'000u, 44'000u, 56'000u, 68'000u - 6'400u, 80'000u - 14'400u));
    ASSERT_EQ(deliveries.size(), 6u);
    EXPECT_EQ(deliveries[4].segment.text, "we met on monday morning");
    EXPECT_EQ(deliveries[5].segment.text, "we met on monday morning at nine");
    EXPECT_EQ(deliveries[5].segment.timestamp, 0.1);
    EXPECT_EQ(deliveries[5].segment.id, deliveries[0].segment.id);

    // The chunk's final pass decodes the whole chunk, and the preview after
    // it starts afresh from the chunk's overlap.
    feed(6.0, kSpeech);
    EXPECT_THAT(script.sampleCounts(Pass::final), ElementsAre(160'000u));
    EXPECT_EQ(script.sampleCounts(Pass::preview).back(), 172'000u - 80'000u);
}

}  // namespace
}  // namespace quillmere

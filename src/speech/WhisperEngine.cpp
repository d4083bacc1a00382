#include "speech/WhisperEngine.h"

#include "platform/Log.h"
#include "samples/AudioRMS.h"
#include "speech/GgmlModelFile.h"
#include "speech/ModelLibrary.h"
#include "speech/TranscriptText.h"

#if defined(QUILLMERE_GGML_X86_BASELINE)
#include <cpuid.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <mutex>
#include <string_view>

namespace quillmere {
namespace {

const Logger log("Transcription");

void forwardWhisperLog(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
    std::string message = trimWhitespace(text);
    if (!message.empty()) log.error("whisper.cpp: {}", message);
}

bool abortRequested(void* data) { return static_cast<const std::atomic<bool>*>(data)->load(); }

// The instruction sets ggml was built for that this processor lacks, so an
// old processor gets a message instead of an illegal-instruction crash.
std::string missingProcessorFeatures() {
    std::string missing;
#if defined(QUILLMERE_GGML_X86_BASELINE)
    __builtin_cpu_init();
    auto need = [&missing](bool present, const char* name) {
        if (!present) missing += (missing.empty() ? "" : ", ") + std::string(name);
    };
    need(__builtin_cpu_supports("avx"), "AVX");
    need(__builtin_cpu_supports("avx2"), "AVX2");
    need(__builtin_cpu_supports("fma"), "FMA");
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    need(__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0, "F16C");
#endif
    return missing;
}

TranscriptionError cannotLoad(const std::filesystem::path& model, const std::string& reason) {
    return TranscriptionError::transcriptionFailed("Could not load the speech model file " + model.string() + ": " +
                                                   reason);
}

}  // namespace

void installWhisperLogging() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(forwardWhisperLog, nullptr); });
}

whisper_full_params makeWhisperParams(const DecodingOptions& options) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    if (options.threadCount > 0) params.n_threads = options.threadCount;
    params.translate = options.translate;
    params.language = options.language.c_str();
    params.detect_language = options.detectLanguage;
    // Each call stands alone: no text carried over from an earlier call.
    params.no_context = true;
    params.single_segment = false;
    params.no_timestamps = options.withoutTimestamps;
    params.token_timestamps = options.wordTimestamps && !options.withoutTimestamps;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.offset_ms = 0;
    params.duration_ms = 0;
    params.suppress_blank = options.suppressBlank;
    params.temperature = options.temperature;
    params.temperature_inc = options.temperatureFallbackCount > 0 ? options.temperatureIncrementOnFallback : 0.0f;
    params.greedy.best_of = std::max(1, options.topK);
    params.entropy_thold = options.compressionRatioThreshold;
    params.logprob_thold = options.logProbThreshold;
    params.no_speech_thold = options.noSpeechThreshold;
    params.initial_prompt = nullptr;
    params.prompt_tokens = nullptr;
    params.prompt_n_tokens = 0;
    params.suppress_regex = nullptr;
    params.vad = false;
    return params;
}

Result<std::shared_ptr<WhisperEngine>, TranscriptionError> WhisperEngine::create(const std::filesystem::path& model,
                                                                                 Options options) {
    if (const std::string missing = missingProcessorFeatures(); !missing.empty()) {
        return fail(
            TranscriptionError::transcriptionFailed("This processor lacks " + missing +
                                                    ", which this build of the speech engine needs; build Quillmere "
                                                    "with -DQUILLMERE_GGML_NATIVE=ON on this computer"));
    }
    auto inspected = inspectGgmlModelFile(model);
    if (!inspected) return fail(cannotLoad(model, inspected.error()));

    installWhisperLogging();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = options.flashAttention;
    whisper_context* context = whisper_init_from_file_with_params(model.c_str(), params);
    if (context == nullptr) return fail(cannotLoad(model, "whisper.cpp rejected it (see the log for details)"));
    return std::shared_ptr<WhisperEngine>(new WhisperEngine(context));
}

WhisperEngine::~WhisperEngine() { whisper_free(context_); }

Result<std::vector<RecognizedSegment>, TranscriptionError> WhisperEngine::transcribe(std::span<const float> samples,
                                                                                     const DecodingOptions& options,
                                                                                     const std::atomic<bool>& abort) {
    if (samples.size() > static_cast<size_t>(INT_MAX)) {
        return fail(TranscriptionError::transcriptionFailed("the audio is too long to transcribe in one pass"));
    }
    // NaN or infinite samples would poison the spectrogram; treat them as silence.
    std::vector<float> cleaned;
    std::span<const float> input = samples;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i])) {
            cleaned.assign(samples.begin(), samples.end());
            for (auto& sample : cleaned) {
                if (!std::isfinite(sample)) sample = 0.0f;
            }
            input = cleaned;
            break;
        }
    }

    whisper_full_params params = makeWhisperParams(options);
    params.abort_callback = abortRequested;
    params.abort_callback_user_data = const_cast<std::atomic<bool>*>(&abort);

    std::lock_guard lock(mutex_);
    const bool multilingual = whisper_is_multilingual(context_) != 0;
    if (!multilingual) {
        // An English-only model has no language to detect and nothing to translate.
        params.language = "en";
        params.translate = false;
    }
    auto first = decode(params, options.fitEncoderToAudio, input, 0, abort);
    if (!first) return first;
    // What the first decode was in: detected there when asked to, and kept
    // for the passes that follow, so one call never mixes languages.
    const char* decodedIn = multilingual ? whisper_lang_str(whisper_full_lang_id(context_)) : "en";
    std::string language = decodedIn != nullptr ? std::string(decodedIn) : options.language;
    params.language = language.c_str();
    params.detect_language = false;
    auto labelled = [&language](std::vector<RecognizedSegment> found) {
        for (auto& segment : found) segment.language = language;
        return found;
    };
    if (options.withoutTimestamps) return labelled(std::move(*first));
    // The recognizer sometimes stops early: it takes leading silence for
    // music and returns nothing, or it ends after one sentence and jumps to
    // the end of the window, so the turn that follows is never decoded. Such
    // a pass is decoded again from the speech it left out, a few times at
    // most, as long as each pass adds words.
    std::vector<RecognizedSegment> segments = labelled(std::move(*first));
    constexpr int kMaxRedecodes = 3;
    for (int redecode = 0; redecode < kMaxRedecodes; ++redecode) {
        const auto from = uncoveredSpeech(input, segments);
        if (!from) break;
        auto more = decode(params, options.fitEncoderToAudio, input.subspan(*from), *from, abort);
        if (!more) return more;
        *more = labelled(std::move(*more));
        const auto added = transcriptOf(*more);
        if (added.empty()) break;
        log.info("Speech after the decoded words in {} samples; decoded again from sample {}",
                 static_cast<std::int64_t>(input.size()), static_cast<std::int64_t>(*from));
        segments.insert(segments.end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
    }
    // It can also jump over speech at the start and decode only what comes
    // later: the skipped stretch is decoded on its own, up to the first word.
    if (const auto skipped = uncoveredLeadingSpeech(input, segments)) {
        const auto [from, to] = *skipped;
        auto more = decode(params, options.fitEncoderToAudio, input.subspan(from, to - from), from, abort);
        if (!more) return more;
        *more = labelled(std::move(*more));
        if (!transcriptOf(*more).empty()) {
            log.info("Speech before the decoded words in {} samples; decoded samples {} to {} on their own",
                     static_cast<std::int64_t>(input.size()), static_cast<std::int64_t>(from),
                     static_cast<std::int64_t>(to));
            segments.insert(segments.begin(), std::make_move_iterator(more->begin()),
                            std::make_move_iterator(more->end()));
        }
    }
    return segments;
}

namespace {

// Whisper's times are in hundredths of a second.
double whisperSeconds(std::int64_t centiseconds) { return static_cast<double>(centiseconds) / 100.0; }

}  // namespace

int fittedAudioContext(size_t samples, int modelContext) {
    constexpr size_t kSamplesPerPosition = 320;  // two 10 ms mel frames
    const auto room = static_cast<size_t>(kEncoderRoomSeconds * 16'000.0);
    const size_t positions = (samples + room + kSamplesPerPosition - 1) / kSamplesPerPosition;
    return static_cast<int>(std::min<size_t>(positions, static_cast<size_t>(std::max(0, modelContext))));
}

Result<std::vector<RecognizedSegment>, TranscriptionError> WhisperEngine::decode(const whisper_full_params& options,
                                                                                 bool fitEncoder,
                                                                                 std::span<const float> input,
                                                                                 size_t offset,
                                                                                 const std::atomic<bool>& abort) {
    whisper_full_params params = options;
    if (fitEncoder) {
        const int full = whisper_model_n_audio_ctx(context_);
        const int fitted = fittedAudioContext(input.size(), full);
        // A window fitted to the whole model context is the default one.
        params.audio_ctx = fitted < full ? fitted : 0;
    }
    const int status = whisper_full(context_, params, input.data(), static_cast<int>(input.size()));
    if (abort.load()) return fail(TranscriptionError::transcriptionFailed("the transcription was cancelled"));
    if (status != 0) {
        return fail(
            TranscriptionError::transcriptionFailed("whisper.cpp failed with status " + std::to_string(status)));
    }
    const double shift = static_cast<double>(offset) / 16'000.0;
    const whisper_token firstSpecial = whisper_token_eot(context_);
    std::vector<RecognizedSegment> segments;
    const int count = whisper_full_n_segments(context_);
    segments.reserve(static_cast<size_t>(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        const char* text = whisper_full_get_segment_text(context_, i);
        const TimeSpan span{shift + whisperSeconds(whisper_full_get_segment_t0(context_, i)),
                            shift + whisperSeconds(whisper_full_get_segment_t1(context_, i))};
        std::vector<RecognizedWord> words;
        if (params.token_timestamps) {
            // A token that starts with a space starts a word; the others (the
            // rest of a long word, punctuation) belong to the word before.
            const int tokens = whisper_full_n_tokens(context_, i);
            for (int j = 0; j < tokens; ++j) {
                if (whisper_full_get_token_id(context_, i, j) >= firstSpecial) continue;
                const char* piece = whisper_full_get_token_text(context_, i, j);
                if (piece == nullptr || *piece == '\0') continue;
                const whisper_token_data data = whisper_full_get_token_data(context_, i, j);
                const double start = std::clamp(shift + whisperSeconds(data.t0), span.start, span.end);
                const double end = std::clamp(shift + whisperSeconds(data.t1), start, span.end);
                std::string_view token(piece);
                if (words.empty() || token.front() == ' ') {
                    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
                    words.push_back({std::string(token), {start, end}});
                } else {
                    words.back().text += token;
                    words.back().span.end = std::max(words.back().span.end, end);
                }
            }
            std::erase_if(words, [](const RecognizedWord& word) { return word.text.empty(); });
        }
        segments.emplace_back(text != nullptr ? text : "", span, std::move(words));
    }
    return segments;
}

std::optional<size_t> speechOnset(std::span<const float> samples) {
    // Half a second in all of 0.1 s frames at the level the chunk loop takes
    // for speech; a click or a breath is not enough. The start keeps 0.3 s
    // before the first loud frame, for a soft first syllable.
    constexpr size_t kFrame = 1'600;
    constexpr size_t kFramesNeeded = 5;
    constexpr size_t kLeadIn = 4'800;
    constexpr float kSpeechRMS = 0.006f;
    std::optional<size_t> first;
    size_t loud = 0;
    for (size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
        if (audioRMS(samples.subspan(at, kFrame)) < kSpeechRMS) continue;
        if (!first) first = at;
        if (++loud >= kFramesNeeded) return *first > kLeadIn ? *first - kLeadIn : 0;
    }
    return std::nullopt;
}

std::optional<size_t> uncoveredSpeech(std::span<const float> samples, const std::vector<RecognizedSegment>& segments) {
    const Transcript words = transcriptOf(segments);
    if (words.empty()) {
        const auto speech = speechOnset(samples);
        if (!speech || *speech == 0) return std::nullopt;
        return speech;
    }
    // Where the words end: the last word's end, or the segment's for a
    // segment without word times. A segment's own end is not trusted when it
    // has words: after jumping over speech the recognizer often stretches
    // the segment to the end of the window.
    // A word's time is capped too: a stretched word can span seconds of
    // speech that was never decoded.
    double covered = 0.0;
    for (const auto& segment : words.segments) {
        if (segment.words.empty() && segment.span) covered = std::max(covered, segment.span->end);
        for (const auto& word : segment.words) {
            covered = std::max(covered, std::min(word.span.end, word.span.start + kLongestWordSeconds));
        }
    }
    const auto coveredSample = std::min(samples.size(), static_cast<size_t>(std::llround(covered * 16'000.0)));
    const auto rest = samples.subspan(coveredSample);
    const auto speech = speechOnset(rest);
    if (!speech) return std::nullopt;
    // How long speech goes on after the words: up to the end of its last loud frame.
    constexpr size_t kFrame = 1'600;
    constexpr float kSpeechRMS = 0.006f;
    size_t lastLoudEnd = 0;
    for (size_t at = 0; at + kFrame <= rest.size(); at += kFrame) {
        if (audioRMS(rest.subspan(at, kFrame)) >= kSpeechRMS) lastLoudEnd = at + kFrame;
    }
    if (static_cast<double>(lastLoudEnd) / 16'000.0 <= kUncoveredSpeechSeconds) return std::nullopt;
    return coveredSample + *speech;
}

std::optional<std::pair<size_t, size_t>> uncoveredLeadingSpeech(std::span<const float> samples,
                                                                const std::vector<RecognizedSegment>& segments) {
    // Where the first word starts; only word times say where speech was
    // heard, and annotations such as "[Music]" are no words.
    std::optional<double> firstWord;
    for (const auto& segment : transcriptOf(segments).segments) {
        for (const auto& word : segment.words) {
            if (!firstWord || word.span.start < *firstWord) firstWord = word.span.start;
        }
    }
    if (!firstWord) return std::nullopt;
    const auto firstSample = std::min(samples.size(), static_cast<size_t>(std::llround(*firstWord * 16'000.0)));
    const auto before = samples.subspan(0, firstSample);
    const auto speech = speechOnset(before);
    if (!speech) return std::nullopt;
    // Speech that ends well before the first word: the recognizer skipped it.
    constexpr size_t kFrame = 1'600;
    constexpr float kSpeechRMS = 0.006f;
    size_t loud = 0;
    for (size_t at = *speech; at + kFrame <= before.size(); at += kFrame) {
        if (audioRMS(before.subspan(at, kFrame)) >= kSpeechRMS) loud += kFrame;
    }
    if (static_cast<double>(loud) / 16'000.0 <= kSkippedLeadingSpeechSeconds) return std::nullopt;
    return std::pair{*speech, firstSample};
}

Result<std::filesystem::path, ModelDownloadError> WhisperEngineLoader::download(const std::string& variantName,
                                                                                const Progress& progress,
                                                                                const std::atomic<bool>& cancel) {
    return locateModel(downloader_, variantName, progress, &cancel);
}

Result<std::shared_ptr<SpeechEngine>, TranscriptionError> WhisperEngineLoader::createEngine(
    const std::filesystem::path& model) {
    auto engine = WhisperEngine::create(model, options_);
    if (!engine) return fail(std::move(engine).error());
    return std::shared_ptr<SpeechEngine>(std::move(*engine));
}

}  // namespace quillmere

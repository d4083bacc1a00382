// Runs every text stage, both pipelines and the overlap deduplication on
// arbitrary bytes: no crash, no hang, valid UTF-8 out, one output segment per
// input segment. Where a stage takes a shortcut over plain text it must agree
// with the general form.

#include "platform/Log.h"
#include "postprocessing/CleanupStages.h"
#include "postprocessing/CorrectionService.h"
#include "postprocessing/ListFormattingStage.h"
#include "postprocessing/OverlapDeduplication.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "postprocessing/SelfCorrectionStage.h"
#include "postprocessing/UnicodeText.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace quillmere {
namespace {

class DiscardingLogSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

void check(bool condition, const char* what, std::string_view input) {
    if (condition) return;
    std::fprintf(stderr, "check failed: %s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            value = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF))) return false;
        if (value >= 0xD800 && value <= 0xDFFF) return false;
        i += length;
    }
    return true;
}

struct Fixture {
    Fixture() {
        installLogSink(std::make_shared<DiscardingLogSink>());
        const auto folder = std::filesystem::temp_directory_path() / ("quillmere-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        service = std::make_shared<CorrectionService>(folder / "corrections.json");
        userService = std::make_shared<CorrectionService>(folder / "user-corrections.json");
        std::filesystem::remove_all(folder);
        chunk = std::make_unique<PostProcessingPipeline>(service);
    }
    std::shared_ptr<CorrectionService> service;
    std::shared_ptr<CorrectionService> userService;  // holds a correction made from each input
    std::unique_ptr<PostProcessingPipeline> chunk;
    FullTranscriptPipeline full;
    FillerRemovalStage filler;
    StutterRemovalStage stutter;
    NumberFormattingStage numbers;
    CapitalizationStage capitalization;
    WhitespaceCleanupStage whitespace;
    SelfCorrectionStage selfCorrection;
    ListFormattingStage lists;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

}  // namespace
}  // namespace quillmere

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmere;
    Fixture& f = fixture();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    for (const PostProcessingStage* stage : std::initializer_list<const PostProcessingStage*>{
             &f.filler, &f.stutter, &f.numbers, &f.capitalization, &f.whitespace, &f.selfCorrection, &f.lists}) {
        check(isValidUtf8(stage->process(input)), stage->name().c_str(), input);
    }
    check(isValidUtf8(f.chunk->process(input)), "per-chunk pipeline", input);

    // Segments separated by 0x1E, the first byte of each choosing the speaker.
    std::vector<TranscriptSegment> segments;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\x1E', start);
        if (end == std::string_view::npos) end = input.size();
        TranscriptSegment segment;
        std::string_view piece = input.substr(start, end - start);
        if (!piece.empty() && (static_cast<unsigned char>(piece[0]) & 1)) segment.speaker = SpeakerLabel::others();
        segment.text = std::string(piece);
        segments.push_back(std::move(segment));
        start = end + 1;
    }
    const auto cleaned = f.full.process(segments);
    check(cleaned.size() == segments.size(), "full pass keeps the segment count", input);
    for (size_t i = 0; i < cleaned.size(); ++i) {
        check(isValidUtf8(cleaned[i].text), "full pass output", input);
        check(cleaned[i].id == segments[i].id && cleaned[i].speaker == segments[i].speaker, "full pass keeps fields",
              input);
    }

    // Overlap deduplication: the first line is the previous suffix.
    const size_t newline = input.find('\n');
    if (newline != std::string_view::npos) {
        const auto result = deduplicateOverlap(input.substr(0, newline), input.substr(newline + 1));
        check(result.wordsRemoved >= 0, "words removed", input);
    }

    // A user correction made from the input must compile or be skipped, never crash.
    if (size > 0 && size <= 64) {
        WordCorrection correction;
        correction.original = std::string(input.substr(0, size / 2));
        correction.replacement = std::string(input.substr(size / 2));
        correction.caseSensitive = (data[0] & 1) != 0;
        f.userService->setCorrections({correction});
        check(isValidUtf8(VocabularyCorrectionStage(f.userService).process(input)), "vocabulary stage", input);
    }

    // Shortcuts agree with the general forms (those backtrack, so short inputs only).
    if (size <= 512) {
        const icu::UnicodeString text = fromUtf8(input);
        check(f.stutter.rewrite(text) == detail::removeStuttersByPattern(text), "stutter shortcut", input);
        check(f.capitalization.rewrite(text) == detail::capitalizeGraphemeClusters(text), "capitalization shortcut",
              input);
    }
    return 0;
}

/*
 * Parses the arguments of the local summarize command, chooses a model file, then runs
 * quillmere-summarizer through SummarizerProcess over the meeting file with summarizeMeetingFile.
 * Progress, errors and the final counts go to the error stream, and only the meeting's path goes
 * to standard output. The model is taken in this order: --model, then the model chosen in the
 * settings (the command fails if that one is missing), then whatever findSummaryModel finds in the
 * models folder.
 */
#include "cli/SummarizeCommand.h"

#include "summary/MeetingFileSummary.h"
#include "summary/SummarizerProcess.h"
#include "summary/SummaryModels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>

namespace quillmere {

namespace {

constexpr std::string_view kUsage = "usage: quillmere summarize MEETING --local [--model FILE.gguf]\n";

}  // namespace

// --local may appear anywhere in the arguments; the parsing below skips it.
bool wantsLocalSummary(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--local") != arguments.end();
}

int runLocalSummarizeCommand(const std::vector<std::string>& arguments, const CommandStreams& streams,
                             const SummarizeCommandEnvironment& environment) {
    std::optional<std::filesystem::path> meetingFile;
    std::optional<std::filesystem::path> model;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--local") continue;
        if (argument == "--model") {
            if (i + 1 >= arguments.size()) {
                streams.err << "summarize: --model needs a GGUF file\n" << kUsage;
                return 2;
            }
            model = arguments[++i];
        } else if (argument.starts_with("-") || meetingFile) {
            streams.err << "summarize: unexpected argument " << argument << "\n" << kUsage;
            return 2;
        } else {
            meetingFile = argument;
        }
    }
    if (!meetingFile) {
        streams.err << kUsage;
        return 2;
    }
    // A chosen model that cannot be found stops the command with exit code 1 instead of falling
    // back to another model file.
    if (!model && !environment.chosenModel.empty()) {
        // What was chosen, or nothing: a summary never comes silently from another model.
        model = chosenSummaryModelFile(environment.modelsDir, environment.chosenModel);
        if (!model) {
            streams.err << "summarize: " << missingSummaryModelHint(environment.chosenModel)
                        << ", or give a model with --model FILE.gguf\n";
            return 1;
        }
    }
    if (!model) model = findSummaryModel(environment.modelsDir);
    if (!model) {
        streams.err << "summarize: no summary model; put a GGUF model into " << environment.modelsDir.string()
                    << " or give one with --model FILE.gguf\n";
        return 1;
    }
    // Checked after the model, so a missing model is reported before a missing summarizer.
    if (!environment.summarizer) {
        streams.err << "summarize: quillmere-summarizer is not installed next to quillmere\n";
        return 1;
    }

    SummarizerProcess generator(
        environment.runner,
        SummarizerSetup{*environment.summarizer, *model, environment.contextTokens, environment.answerTokens, 0});
    const SummaryLimits limits{pieceBytesForContext(environment.contextTokens, environment.answerTokens)};
    const auto started = std::chrono::steady_clock::now();
    // Progress is printed only when the meeting was split into more than one part.
    auto summary = summarizeMeetingFile(*meetingFile, generator, limits, [&](size_t done, size_t total) {
        if (total > 1) streams.err << "summarize: " << done << " of " << total << " parts\n";
    });
    if (!summary) {
        streams.err << "summarize: " << summary.error().description << "\n";
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Standard output gets only the path of the file that was written, so a script can read it
    // apart from the messages.
    streams.out << meetingFile->string() << "\n";
    streams.err << "summarize: wrote the summary (" << summary->decisions.size() << " decisions, "
                << summary->actionItems.size() << " action items) in " << std::lround(seconds) << " s\n";
    return 0;
}

}  // namespace quillmere

/*
 * Implements the clean command. It checks its switches, then reads all of standard input into one
 * string. That string goes through the per-chunk post-processing pipeline, with the user's
 * vocabulary corrections loaded from the corrections file. With --full, the result then passes
 * once more through the whole-transcript pass as a run of one segment. The command writes the
 * result followed by a newline, and reports a failed read or write with exit status 1.
 */
#include "cli/CleanCommand.h"

#include "platform/UserPaths.h"
#include "postprocessing/PostProcessingPipeline.h"

#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace quillmere {

namespace {

constexpr std::string_view kUsage =
    "Usage: quillmere clean [--full]\n"
    "Reads text on standard input and writes it cleaned to standard output:\n"
    "fillers and stutters removed, vocabulary corrections applied, spoken numbers\n"
    "as digits, sentences capitalized, spacing normalized.\n"
    "\n"
    "  --full   also apply spoken self-corrections and spoken lists, as at the\n"
    "           end of a recording\n"
    "  --help   print this help and exit\n";

}  // namespace

int runCleanCommand(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err) {
    bool full = false;
    // Arguments are checked in order, so a bad argument before --help ends with 2 and a --help
    // before it prints the usage with 0, both before any input is read.
    for (std::string_view argument : args) {
        if (argument == "--full") {
            full = true;
        } else if (argument == "--help" || argument == "-h") {
            out << kUsage;
            return 0;
        } else {
            err << "quillmere clean: unknown argument '" << argument << "'\n" << kUsage;
            return 2;
        }
    }

    std::ostringstream buffer;
    buffer << in.rdbuf();
    // Only bad() counts as a failure, because reaching end of file is the normal end of the input.
    if (in.bad()) {
        err << "quillmere clean: could not read standard input\n";
        return 1;
    }
    const std::string input = buffer.str();

    auto corrections = std::make_shared<CorrectionService>(UserPaths::fromEnvironment().correctionsFile());
    const PostProcessingPipeline pipeline(corrections);
    std::string text = pipeline.process(input);
    if (full) {
        std::vector<std::string> run;
        run.push_back(std::move(text));
        // processRun works on a run of segments; the single pushed segment's result is taken back
        // with front().
        text = std::move(FullTranscriptPipeline().processRun(std::move(run)).front());
    }

    // Empty output writes nothing, not even the newline.
    if (!text.empty()) out << text << '\n';
    out.flush();
    if (!out) {
        err << "quillmere clean: could not write standard output\n";
        return 1;
    }
    return 0;
}

}  // namespace quillmere

/*
 * Marks onboarding completed in the meeting settings, saves them, and removes any stored
 * onboarding step from the user defaults. It then prints where the settings and transcripts live,
 * the selected speech model, and whether meeting detection is on. The settings are saved before
 * the step is removed, so when the save fails (exit 1) the step stays in place. The second
 * overload only supplies the user's folders from the environment.
 */
#include "cli/SetupCommand.h"

#include "app/Onboarding.h"
#include "model/WhisperModel.h"
#include "settings/MeetingConfiguration.h"
#include "settings/UserDefaults.h"

#include <ostream>

namespace quillmere {
namespace {

void printUsage(std::ostream& out) {
    out << "Usage: quillmere setup\n"
           "Completes onboarding: meeting detection then starts with Quillmere (when it is\n"
           "on in the settings). Restart a running Quillmere for it to take effect.\n";
}

}  // namespace

int runSetupCommand(const std::vector<std::string>& arguments, const UserPaths& paths, std::ostream& out,
                    std::ostream& err) {
    // The loop returns on its first argument, so setup takes no arguments apart from the help
    // flags.
    for (const auto& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            printUsage(out);
            return 0;
        }
        err << "quillmere setup: unknown argument '" << argument << "'\n";
        printUsage(err);
        return 2;
    }
    MeetingConfiguration config(paths);
    // Read before it is set, so the message can tell a first completion from a repeat; the save
    // happens either way.
    const bool already = config.hasCompletedOnboarding.get();
    config.hasCompletedOnboarding.set(true);
    if (!config.save()) {
        err << "quillmere setup: cannot write " << config.storageURL().string() << "\n";
        return 1;
    }
    UserDefaults defaults(paths.userDefaultsFile());
    // The key is removed only when present, so the defaults are not changed when no step was
    // stored.
    if (defaults.contains(Onboarding::kStepKey)) defaults.remove({Onboarding::kStepKey});

    out << (already ? "Onboarding was already completed.\n" : "Onboarding completed.\n");
    out << "  settings:          " << config.storageURL().string() << "\n";
    out << "  transcript folder: " << config.outputDirectory.get().string() << "\n";
    out << "  speech model:      " << displayName(config.selectedModel.get()) << " ("
        << rawValue(config.selectedModel.get()) << ")\n";
    out << "  meeting detection: "
        << (config.autoDetectMeetings.get() ? "on — starts with Quillmere"
                                            : "off (\"autoDetectMeetings\" in the settings)")
        << "\n";
    if (!already) out << "Restart a running Quillmere for this to take effect.\n";
    return 0;
}

int runSetupCommand(const std::vector<std::string>& arguments, const CommandStreams& streams) {
    return runSetupCommand(arguments, UserPaths::fromEnvironment(), streams.out, streams.err);
}

}  // namespace quillmere
